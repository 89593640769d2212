// The AppImage self-update against stand-in update tools: shell scripts named
// zsync_curl and appimageupdate in a temporary directory at the front of the
// search path (the real tools must not be installed). Every message box is
// recorded and answered.
#include "support/modalanswerer.h"
#include "updater/appupdater.h"

#include <QApplication>
#include <QFile>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// The texts here are compared in full with the recorded boxes, line breaks included, so a reworded
// message in the updater has to be changed here as well.
const QString zsyncMissing
    = QStringLiteral("AppImage is corrupted - zsync_curl is missing.\nAboriting update");
const QString updaterMissing
    = QStringLiteral("AppImage is corrupted - updater script is missing.\nAboriting update");
const QString appImageUnset = QStringLiteral(
    "AppImage is corrupted - root directory variable is not set.\nAboriting update");
const QString updated = QStringLiteral("Application has been updated and will now be closed.");

// Samples the progress dialog while the update runs.
class ProgressWatcher : public QObject
{
public:
    // The timer fires only while the event loop runs. Samples taken during doSelfUpdate()
    // therefore also show that it keeps processing events while the tool works.
    ProgressWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // The dialog is created inside doSelfUpdate(), which hands out no pointer to it, so it
            // is looked for among the top-level windows.
            const auto windows = QApplication::topLevelWidgets();
            for (QWidget *w : windows) {
                auto *dialog = qobject_cast<QProgressDialog *>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                labels.append(dialog->labelText());
                // Repeated values are dropped, so samples of 12, 12, 42, 42 leave 12, 42. Labels
                // are kept for every sample.
                if (values.isEmpty() || values.last() != dialog->value())
                    values.append(dialog->value());
            }
        });
        m_timer.start(20);
    }
    QStringList labels;
    QList<int> values;

private:
    QTimer m_timer;
};

} // namespace

// Each row gets its own empty tool directory from init(), and a tool counts as missing simply
// because the row did not write it. cleanup() puts the environment back after each row.
class TestSelfUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void selfUpdate_data();
    void selfUpdate();
    void appImagePathIsOneArgument();
    void showsProgress();
    void canSelfUpdate();

private:
    void writeTool(const QString &name, const QByteArray &body);

    QScopedPointer<QTemporaryDir> m_bin;
    QByteArray m_savedPath;
};

void TestSelfUpdate::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("YRHidDFU"));
    const QStringList system = { QStringLiteral("/usr/bin"), QStringLiteral("/bin") };
    // These directories stay on the search path in init(), so a real tool found there would make
    // the rows with a missing tool impossible. Skipping in initTestCase() skips all the tests.
    if (!QStandardPaths::findExecutable(QStringLiteral("zsync_curl"), system).isEmpty()
        || !QStandardPaths::findExecutable(QStringLiteral("appimageupdate"), system).isEmpty())
        QSKIP("the real AppImage update tools are installed");
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("which"), system).isEmpty());
    m_savedPath = qgetenv("PATH");
}

void TestSelfUpdate::init()
{
    // Replacing the QTemporaryDir deletes the old one, which removes its directory together with
    // the scripts of the previous row.
    m_bin.reset(new QTemporaryDir);
    QVERIFY(m_bin->isValid());
    // The system directories stay behind the temporary one because the scripts use commands such
    // as sleep and dirname. Other directories of the user's path are left out.
    qputenv("PATH", QFile::encodeName(m_bin->path()) + ":/usr/bin:/bin");
    qputenv("APPIMAGE", QFile::encodeName(m_bin->filePath(QStringLiteral("YRHidDFU.AppImage"))));
}

void TestSelfUpdate::cleanup()
{
    qputenv("PATH", m_savedPath);
    qunsetenv("APPIMAGE");
}

void TestSelfUpdate::writeTool(const QString &name, const QByteArray &body)
{
    QFile f(m_bin->filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    // Without the execute permission the script would not be found as a program on the search
    // path.
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestSelfUpdate::selfUpdate_data()
{
    QTest::addColumn<bool>("zsync");
    QTest::addColumn<QByteArray>("tool"); // empty: no appimageupdate
    QTest::addColumn<bool>("appImageSet");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("messages");

    const QByteArray ok = "echo 'Checking for updates...'\nexit 0";
    QTest::newRow("zsync_curl missing")
        << false << ok << true << false << QStringList { zsyncMissing };
    QTest::newRow("appimageupdate missing")
        << true << QByteArray() << true << false << QStringList { updaterMissing };
    // One message and not two: zsync_curl is looked for first, and its absence ends the update.
    QTest::newRow("both missing") << false << QByteArray() << true << false
                                  << QStringList { zsyncMissing };
    QTest::newRow("APPIMAGE unset")
        << true << ok << false << false << QStringList { appImageUnset };
    // The shell's printf turns %% into a single percent sign. Of the three lines printed, the box
    // shows the text after the "ERROR:" marker, and the "Aborted." line after it is not included.
    QTest::newRow("error line, failure")
        << true
        << QByteArray("printf '#-----  42.7%%\\nERROR: no space left\\nAborted.\\n'\nexit 1")
        << true << false << QStringList { QStringLiteral("Error: no space left") };
    QTest::newRow("error on stderr")
        << true << QByteArray("echo 'ERROR: no space left' >&2\nexit 2") << true << false
        << QStringList { QStringLiteral("Error: no space left") };
    // The update still returns false, but without a marker there is no text to show and no box
    // appears.
    QTest::newRow("failure without error line")
        << true << QByteArray("echo 'something went wrong'\nexit 1") << true << false
        << QStringList();
    // The marker only counts with a failed exit.
    QTest::newRow("error line, success") << true << QByteArray("echo 'ERROR: harmless'\nexit 0")
                                         << true << true << QStringList { updated };
    // The shell kills itself by its own process id, so there is no regular exit code to go by and
    // the way the process ended has to count.
    QTest::newRow("crash is no success")
        << true << QByteArray("kill -KILL $$") << true << false << QStringList();
    QTest::newRow("success") << true << ok << true << true << QStringList { updated };
}

void TestSelfUpdate::selfUpdate()
{
    QFETCH(bool, zsync);
    QFETCH(QByteArray, tool);
    QFETCH(bool, appImageSet);
    QFETCH(bool, result);
    QFETCH(QStringList, messages);

    if (zsync)
        writeTool(QStringLiteral("zsync_curl"), "exit 0");
    if (!tool.isEmpty())
        writeTool(QStringLiteral("appimageupdate"), tool);
    if (!appImageSet)
        qunsetenv("APPIMAGE");

    // Must exist before the call: a modal box waits for a click, and without the answerer
    // doSelfUpdate() would not return.
    ModalAnswerer answerer;
    QCOMPARE(AppUpdater::doSelfUpdate(), result);
    QStringList shown;
    for (const ModalRecord &r : answerer.records()) {
        shown << r.text;
        QCOMPARE(r.kind, QStringLiteral("message"));
        QCOMPARE(r.icon, QMessageBox::Warning);
        QCOMPARE(r.title, QStringLiteral("YRHidDFU Update"));
        QCOMPARE(r.buttons.size(), 1);
    }
    // Comparing the lists checks the number and order of the boxes too; an empty list means that
    // none may appear.
    QCOMPARE(shown, messages);
}

void TestSelfUpdate::appImagePathIsOneArgument()
{
    // A path with spaces and shell syntax reaches the tool unchanged, as one
    // argument, and runs nothing.
    const QString appImage
        = m_bin->filePath(QStringLiteral("my app $(touch pwned); `touch pwned2`.AppImage"));
    qputenv("APPIMAGE", QFile::encodeName(appImage));
    writeTool(QStringLiteral("zsync_curl"), "exit 0");
    // The script records its argument count and first argument next to itself. printf '%s' adds no
    // line break, so the files can be compared byte for byte.
    writeTool(QStringLiteral("appimageupdate"),
              "printf '%s' \"$#\" > \"$(dirname \"$0\")/argc\"\n"
              "printf '%s' \"$1\" > \"$(dirname \"$0\")/argv1\"\nexit 0");

    ModalAnswerer answerer;
    QVERIFY(AppUpdater::doSelfUpdate());
    QFile argc(m_bin->filePath(QStringLiteral("argc")));
    QFile argv1(m_bin->filePath(QStringLiteral("argv1")));
    QVERIFY(argc.open(QIODevice::ReadOnly));
    QVERIFY(argv1.open(QIODevice::ReadOnly));
    QCOMPARE(argc.readAll(), QByteArray("1"));
    QCOMPARE(QFile::decodeName(argv1.readAll()), appImage);
    // A shell that expanded the name would create the files in its working directory, so pwned is
    // looked for both beside the tools and in the test's own directory.
    QVERIFY(!QFile::exists(m_bin->filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
    QVERIFY(!QFile::exists(QStringLiteral("pwned2")));
}

void TestSelfUpdate::showsProgress()
{
    writeTool(QStringLiteral("zsync_curl"), "exit 0");
    // Each figure stays on screen for a moment so that the sampler sees it.
    writeTool(QStringLiteral("appimageupdate"),
              "printf '#---  12.5%%\\r'\nsleep 1\n"
              "printf '#------  30.0%%\\r#-----------  42.7%%\\r'\nsleep 1\nexit 0");

    ProgressWatcher watcher;
    ModalAnswerer answerer;
    QVERIFY(AppUpdater::doSelfUpdate());
    QVERIFY(!watcher.labels.isEmpty());
    QCOMPARE(watcher.labels.first(), QStringLiteral("Update progress"));
    QVERIFY2(watcher.values.contains(12), qPrintable(QTest::toString(watcher.values)));
    QVERIFY2(watcher.values.contains(42), qPrintable(QTest::toString(watcher.values)));
    // 30.0 and 42.7 are printed together with no pause between them, so the later figure replaces
    // the earlier before it is shown. The decimals are cut off: 12.5 appears as 12 and 42.7 as 42.
    QVERIFY2(!watcher.values.contains(30), qPrintable(QTest::toString(watcher.values)));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, updated);
}

void TestSelfUpdate::canSelfUpdate()
{
    QVERIFY(AppUpdater::canSelfUpdate());
    // A variable that is set but empty counts the same as one that is not set.
    qputenv("APPIMAGE", "");
    QVERIFY(!AppUpdater::canSelfUpdate());
    qunsetenv("APPIMAGE");
    QVERIFY(!AppUpdater::canSelfUpdate());
}

// The progress dialog and the message boxes are widgets, so this test needs the full QApplication.
QTEST_MAIN(TestSelfUpdate)
#include "tst_selfupdate.moc"
