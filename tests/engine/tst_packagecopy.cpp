// The package a station run reads once: what it refuses before any board is
// touched (with the reasons a flash would give), what it keeps (size, board
// id, description, SHA-256 of the whole file), that the file on disk can
// change or vanish afterwards without changing what is flashed, that the
// copy itself cannot be changed, and that boards reading it at the same time
// each read it from its start.
#include <QCryptographicHash>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "../support/testpackage.h"
#include "dfu/engine/packagecopy.h"

Q_DECLARE_METATYPE(FlashJob::Refusal)

class TestPackageCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void load();
    void refused_data();
    void refused();
    void fileChangesAfterLoad_data();
    void fileChangesAfterLoad();
    void copyCannotBeWritten();
    void readersHaveTheirOwnPosition();

private:
    QString write(const QString &name, const QByteArray &bytes);
    QTemporaryDir m_dir;
};

void TestPackageCopy::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString TestPackageCopy::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    return testpkg::write(path, bytes) ? path : QString();
}

void TestPackageCopy::load()
{
    const QByteArray image = testpkg::image(3000, 3);
    const QByteArray bytes = testpkg::build(0x42, "IO firmware 3", image);
    const QString path = write(QStringLiteral("fw.dfu"), bytes);
    QVERIFY(!path.isEmpty());

    PackageCopy copy;
    FlashJob::Refusal reason = FlashJob::Refusal::None;
    QStringList args;
    QVERIFY(copy.load(path, &reason, &args));
    QVERIFY(copy.isLoaded());
    QCOMPARE(copy.path(), path);
    QCOMPARE(copy.fileName(), QStringLiteral("fw.dfu"));
    QCOMPARE(copy.size(), qint64(bytes.size()));
    QCOMPARE(copy.hardwareId(), 0x42u);
    QCOMPARE(copy.description(), QStringLiteral("IO firmware 3"));
    QCOMPARE(copy.imageLength(), qint64(image.size()));
    QCOMPARE(
        copy.sha256(),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));

    QFile file;
    QVERIFY(copy.open(file));
    QCOMPARE(file.size(), qint64(bytes.size()));
    QCOMPARE(file.readAll(), bytes);
}

void TestPackageCopy::refused_data()
{
    QTest::addColumn<QByteArray>("bytes"); // empty: no file at all
    QTest::addColumn<FlashJob::Refusal>("reason");
    QTest::addColumn<int>("args"); // how many values the reason gives

    const QByteArray image = testpkg::image(100);
    QTest::newRow("missing file") << QByteArray() << FlashJob::Refusal::CannotOpenFile << 2;
    QTest::newRow("wrong magic") << testpkg::build(0x42, "x", image, 0x12345678)
                                 << FlashJob::Refusal::NotAPackage << 1;
    QTest::newRow("shorter than a header")
        << QByteArray("\xF0\x10\x42\x42", 4) << FlashJob::Refusal::PackageInvalid << 0;
    QTest::newRow("no image") << testpkg::build(0x42, "firmware", QByteArray())
                              << FlashJob::Refusal::PackageInvalid << 0;
    // The description claims more bytes than the file has.
    QTest::newRow("description past the end")
        << testpkg::raw(testpkg::Magic, 0x42, 5000, "abcd", 0, image)
        << FlashJob::Refusal::PackageInvalid << 0;
}

void TestPackageCopy::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(FlashJob::Refusal, reason);
    QFETCH(int, args);

    const QString path = bytes.isEmpty() ? m_dir.filePath(QStringLiteral("none.dfu"))
                                         : write(QStringLiteral("bad.dfu"), bytes);
    QVERIFY(!path.isEmpty());
    PackageCopy copy;
    FlashJob::Refusal got = FlashJob::Refusal::None;
    QStringList values;
    QVERIFY(!copy.load(path, &got, &values));
    QCOMPARE(got, reason);
    QCOMPARE(values.size(), args);
    if (reason == FlashJob::Refusal::CannotOpenFile)
        QCOMPARE(values.first(), path);
    if (reason == FlashJob::Refusal::NotAPackage)
        QCOMPARE(values.first(), QStringLiteral("bad.dfu"));
    QVERIFY(!copy.isLoaded());
    QFile file;
    QVERIFY(!copy.open(file));
}

void TestPackageCopy::fileChangesAfterLoad_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("replaced by another build") << 0;
    QTest::newRow("rewritten in place") << 1;
    QTest::newRow("deleted") << 2;
}

void TestPackageCopy::fileChangesAfterLoad()
{
    QFETCH(int, change);
    const QByteArray first = testpkg::build(0x42, "build 1", testpkg::image(2000, 1));
    const QByteArray second = testpkg::build(0x42, "build 2", testpkg::image(2400, 2));
    const QString path = write(QStringLiteral("shift.dfu"), first);
    QVERIFY(!path.isEmpty());

    PackageCopy copy;
    FlashJob::Refusal reason = FlashJob::Refusal::None;
    QStringList args;
    QVERIFY(copy.load(path, &reason, &args));
    const QString sha = copy.sha256();

    switch (change) {
    case 0: {
        const QString next = write(QStringLiteral("next.dfu"), second);
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(next, path));
        break;
    }
    case 1: {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.write(second) == second.size());
        break;
    }
    case 2:
        QVERIFY(QFile::remove(path));
        break;
    }

    QFile file;
    QVERIFY(copy.open(file));
    QCOMPARE(file.readAll(), first);
    QCOMPARE(copy.sha256(), sha);
    QCOMPARE(copy.size(), qint64(first.size()));
}

void TestPackageCopy::copyCannotBeWritten()
{
    const QByteArray bytes = testpkg::build(0x42, "sealed", testpkg::image(500));
    const QString path = write(QStringLiteral("sealed.dfu"), bytes);
    PackageCopy copy;
    FlashJob::Refusal reason = FlashJob::Refusal::None;
    QStringList args;
    QVERIFY(copy.load(path, &reason, &args));

    // Even a descriptor of this process opened for writing cannot change it.
    QFile reader;
    QVERIFY(copy.open(reader));
    const int fd = ::open(QFile::encodeName(reader.fileName()).constData(), O_RDWR);
    QVERIFY2(fd >= 0, std::strerror(errno));
    errno = 0;
    const ssize_t written = ::write(fd, "XXXX", 4);
    const int writeError = errno;
    const int truncated = ::ftruncate(fd, 0);
    ::close(fd);
    QCOMPARE(written, ssize_t(-1));
    QCOMPARE(writeError, EPERM);
    QCOMPARE(truncated, -1);
    QFile again;
    QVERIFY(copy.open(again));
    QCOMPARE(again.readAll(), bytes);
}

void TestPackageCopy::readersHaveTheirOwnPosition()
{
    const QByteArray bytes = testpkg::build(0x42, "twice", testpkg::image(4096, 9));
    const QString path = write(QStringLiteral("twice.dfu"), bytes);
    PackageCopy copy;
    FlashJob::Refusal reason = FlashJob::Refusal::None;
    QStringList args;
    QVERIFY(copy.load(path, &reason, &args));

    // Two boards flashing at once: each reads the whole package in blocks,
    // in turns, from its own start.
    QFile a, b;
    QVERIFY(copy.open(a));
    QVERIFY(copy.open(b));
    QByteArray readA, readB;
    while (!a.atEnd() || !b.atEnd()) {
        readA += a.read(56);
        readB += b.read(512);
    }
    QCOMPARE(readA, bytes);
    QCOMPARE(readB, bytes);
    QVERIFY(a.seek(12));
    QCOMPARE(b.pos(), qint64(bytes.size()));
    QCOMPARE(a.read(4), bytes.mid(12, 4));
}

QTEST_GUILESS_MAIN(TestPackageCopy)
#include "tst_packagecopy.moc"
