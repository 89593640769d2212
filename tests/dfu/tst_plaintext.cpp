// Outside text stays text, on the paths that need no device: the panel's log
// lines and the texts of its error boxes (worker reports), a dropped file's
// name in the drop area, the main window's messages, the update prompt with
// its changelog, a failed update check's reason, and the self-update tool's
// error line. Each is fed every row
// of markuprows.h and must show it literally; a box or label must not turn it
// into markup or links. The panel's device texts and the package description
// are in tst_plaintext_device.cpp.
#include "dfu/droparea.h"
#include "dfu/hiddfu.h"
#include "mainwindow/yrhiddfumain.h"
#include "markuprows.h"
#include "resources/resources.h"
#include "support/modalanswerer.h"
#include "updater/appupdater.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <QtTest>
#include <memory>

namespace {
const QString PressLaunch = QStringLiteral(".\nPress 'Launch' to start using new firmware");

QString shown(const QLabel *label, QStringList *links = nullptr)
{
    return ModalAnswerer::rendered(label->text(), label->textFormat(), links);
}
} // namespace

class TestPlainText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void logLines_data() { markup::addRows(); }
    void logLines();
    void errorBoxes_data() { markup::addRows(); }
    void errorBoxes();
    void droppedFileName_data() { markup::addRows(); }
    void droppedFileName();
    void mainWindowMessage_data() { markup::addRows(); }
    void mainWindowMessage();
    void updatePrompt_data() { markup::addRows(); }
    void updatePrompt();
    void updateCheckFailure_data() { markup::addRows(); }
    void updateCheckFailure();
    void selfUpdateError_data() { markup::addRows(); }
    void selfUpdateError();

private:
    QTemporaryDir m_dir;
};

void TestPlainText::initTestCase()
{
    yr::initResources();
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_plaintext"));
    QVERIFY(m_dir.isValid());
}

void TestPlainText::init()
{
    // The main window never checks for updates by itself here, and its
    // feed address answers nobody.
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("Updates/Auto"), false);
    settings.setValue(QStringLiteral("Update/URL"), QStringLiteral("http://127.0.0.1:9/feed.json"));
}

void TestPlainText::logLines()
{
    QFETCH(QString, markup);
    HIDDfu panel;
    auto *log = panel.findChild<QTextBrowser *>(QStringLiteral("dfuLog"));
    QVERIFY(log);
    ModalAnswerer answerer;

    // A worker's log line, then its end with the worker's own words: the
    // application's line break after them stays a line break.
    panel.thread_error({ WorkerError::Log, markup });
    QCOMPARE(log->toPlainText(), markup);
    panel.thread_error({ WorkerError::Done, markup });
    QCOMPARE(log->toPlainText(), markup + QLatin1Char('\n') + markup + PressLaunch);
    QVERIFY2(!log->toHtml().contains(QLatin1String("<a ")), qPrintable(log->toHtml()));
    QVERIFY(!log->toHtml().contains(QLatin1String("<img")));
    QVERIFY(!log->openLinks());
    QCOMPARE(answerer.count(), 0);
}

void TestPlainText::errorBoxes()
{
    QFETCH(QString, markup);
    const QString expected = QStringLiteral("Communication error: ") + markup;
    for (const bool accept : { false, true }) {
        HIDDfu panel;
        panel.setAccept(accept);
        ModalAnswerer answerer;
        panel.thread_error({ WorkerError::CommFailed, markup });
        QCOMPARE(answerer.count(), 1);
        const ModalRecord box = answerer.last();
        QCOMPARE(box.className,
                 accept ? QStringLiteral("QAutoCloseMessageBox") : QStringLiteral("QMessageBox"));
        QCOMPARE(box.textFormat, Qt::PlainText);
        QCOMPARE(box.shownText, expected);
        QCOMPARE(box.text, expected);
    }
}

void TestPlainText::droppedFileName()
{
    QFETCH(QString, markup);
    const QString name = markup::fileName(markup);
    const QString path = m_dir.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    DropArea area;
    QSignalSpy changed(&area, &DropArea::changed);
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&area, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&area, &drop);
    QCOMPARE(changed.count(), 1);

    QStringList links;
    QCOMPARE(shown(&area, &links), name);
    QVERIFY(links.isEmpty());
    QVERIFY(!area.openExternalLinks());
    // The area's own prompt is still rich text afterwards.
    area.clear();
    QCOMPARE(shown(&area), QStringLiteral("Drop firmware file\nhere"));
}

void TestPlainText::mainWindowMessage()
{
    QFETCH(QString, markup);
    // A directory given as the firmware file is refused with its name.
    const QString path = m_dir.filePath(markup::fileName(markup) + QStringLiteral(".d"));
    QVERIFY(QDir().mkpath(path));

    ModalAnswerer answerer;
    HidDFUParams params;
    params.file = path;
    YRHidDFUMain window(params);
    window.show();
    QTRY_COMPARE(answerer.count(), 1);
    const ModalRecord box = answerer.last();
    const QString expected
        = QStringLiteral("Cannot read firmware file %1: not a regular file").arg(path);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.shownText, expected);
}

void TestPlainText::updatePrompt()
{
    QFETCH(QString, markup);
    YRHidDFUMain window { HidDFUParams() };
    window.show();
    auto *updater = window.findChild<AppUpdater *>();
    QVERIFY(updater);
    ModalAnswerer answerer;

    // A feed's version, changelog and a download address that is no web
    // address: no link at all.
    emit updater->updateInfoAvailable(true, markup, markup, QStringLiteral("file:///etc/passwd"));
    QCOMPARE(answerer.count(), 1);
    ModalRecord prompt = answerer.last();
    QVERIFY2(prompt.shownText.startsWith(QStringLiteral("An update to version ") + markup
                                         + QStringLiteral(" is availale")),
             qPrintable(prompt.shownText));
    QCOMPARE(prompt.links, QStringList());
    QCOMPARE(prompt.detailedText, QStringLiteral("Changelog:\n") + markup);
    QCOMPARE(prompt.shownDetailedText, QStringLiteral("Changelog:\n") + markup);

    // A web address is the one link, made by the application.
    const QString web = QStringLiteral("https://example.com/yr.AppImage");
    emit updater->updateInfoAvailable(true, markup, markup, web);
    QCOMPARE(answerer.count(), 2);
    prompt = answerer.last();
    QVERIFY2(prompt.shownText.startsWith(QStringLiteral("An update to version ") + markup
                                         + QStringLiteral(" is availale")),
             qPrintable(prompt.shownText));
    QCOMPARE(prompt.links, QStringList { web });
}

void TestPlainText::updateCheckFailure()
{
    QFETCH(QString, markup);
    YRHidDFUMain window { HidDFUParams() };
    window.show();
    auto *updater = window.findChild<AppUpdater *>();
    auto *check = window.findChild<QAction *>(QStringLiteral("actionUpdApplication"));
    QVERIFY(updater && check);
    ModalAnswerer answerer;

    // A manual check whose failure (say, a server's reason phrase) arrives
    // before the real one: the box names it.
    check->trigger();
    emit updater->checkFailed(markup);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().textFormat, Qt::PlainText);
    QCOMPARE(answerer.last().shownText, QStringLiteral("Could not check for updates: ") + markup);
}

void TestPlainText::selfUpdateError()
{
    QFETCH(QString, markup);
    const QStringList system = { QStringLiteral("/usr/bin"), QStringLiteral("/bin") };
    if (QStandardPaths::findExecutable(QStringLiteral("which"), system).isEmpty())
        QSKIP("no `which` to find the stand-in update tools");
    if (!QStandardPaths::findExecutable(QStringLiteral("appimageupdate"), system).isEmpty())
        QSKIP("the real AppImage update tools are installed");

    // Stand-in tools: the update tool prints an error line holding the row.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    QFile message(bin.filePath(QStringLiteral("message")));
    QVERIFY(message.open(QIODevice::WriteOnly));
    message.write("#----- 10%\nERROR: " + markup.toUtf8() + "\nAborted.\n");
    message.close();
    const QByteArray tool
        = "#!/bin/sh\ncat '" + QFile::encodeName(message.fileName()) + "'\nexit 1\n";
    for (const QString &name : { QStringLiteral("zsync_curl"), QStringLiteral("appimageupdate") }) {
        QFile f(bin.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(tool);
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
    qputenv("APPIMAGE", QFile::encodeName(bin.filePath(QStringLiteral("YRHidDFU.AppImage"))));

    ModalAnswerer answerer;
    const bool updated = AppUpdater::doSelfUpdate();
    qputenv("PATH", savedPath);
    qunsetenv("APPIMAGE");

    QVERIFY(!updated);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().textFormat, Qt::PlainText);
    QCOMPARE(answerer.last().shownText, QStringLiteral("Error: ") + markup);
}

QTEST_MAIN(TestPlainText)
#include "tst_plaintext.moc"
