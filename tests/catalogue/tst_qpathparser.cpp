// The path helper behind --file and the catalogue's files: "~/" expanded,
// "." and ".." resolved against what exists, links followed, a missing file
// refused, and a relative path taken from the working directory.
#include "catalogue/qpathparser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestPathParser : public QObject
{
    Q_OBJECT

private slots:
    void canonicalFilePath();
};

void TestPathParser::canonicalFilePath()
{
    QTemporaryDir dir(QDir::homePath() + QStringLiteral("/pathXXXXXX"));
    QVERIFY(dir.isValid());
    const QString name = QDir(QDir::homePath()).relativeFilePath(dir.path());
    QFile file(dir.filePath(QStringLiteral("fw.dfu")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString canonical = QFileInfo(file.fileName()).canonicalFilePath();

    QCOMPARE(
        QPathParser::canonicalFilePath(QStringLiteral("~/") + name + QStringLiteral("/fw.dfu")),
        canonical);
    QCOMPARE(QPathParser::canonicalFilePath(dir.path() + QStringLiteral("/./sub/../fw.dfu")),
             QString());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QCOMPARE(QPathParser::canonicalFilePath(dir.path() + QStringLiteral("/./sub/../fw.dfu")),
             canonical);
    QVERIFY(QFile::link(file.fileName(), dir.filePath(QStringLiteral("link.dfu"))));
    QCOMPARE(QPathParser::canonicalFilePath(dir.filePath(QStringLiteral("link.dfu"))), canonical);

    QCOMPARE(QPathParser::canonicalFilePath(QStringLiteral("~/") + name
                                            + QStringLiteral("/missing.dfu")),
             QString());
    QCOMPARE(QPathParser::canonicalFilePath(QString()), QString());
    // Relative to the working directory.
    QVERIFY(QDir::setCurrent(dir.path()));
    QCOMPARE(QPathParser::canonicalFilePath(QStringLiteral("fw.dfu")), canonical);
}

QTEST_GUILESS_MAIN(TestPathParser)
#include "tst_qpathparser.moc"
