// How an unattended run (--accept) ends without any device: a refused
// command line, a missing type, product or package, a package that is no
// regular file, --timeout, SIGTERM and a closed window. Each ends at once with
// its status and one "Title: text" line on standard error, and never creates
// the update checker. A box left open by nobody does not hold the end: the run
// ends while it still counts down. Ending a run ends every later event loop of the process,
// so CTest runs each row in a process of its own ("ends:<row>").
#include "mainwindowfixture.h"
#include "support/modalanswerer.h"
#include "support/slowfactor.h"

#include "updater/appupdater.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;

namespace {
// Standard error into a file for the life of the object.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path)
        : m_path(path)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        std::FILE *f = std::fopen(QFile::encodeName(path).constData(), "w");
        if (f) {
            ::dup2(::fileno(f), STDERR_FILENO);
            std::fclose(f);
        }
    }
    ~StderrCapture() { restore(); }
    QString text()
    {
        restore();
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};
} // namespace

class TestMainWindowUnattended : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ends_data();
    void ends();
};

void TestMainWindowUnattended::initTestCase()
{
    initApplication();
    resetSettings();
}

void TestMainWindowUnattended::ends_data()
{
    QTest::addColumn<QStringList>("args"); // "@file", "@fifo": paths made by the test
    QTest::addColumn<QString>("action"); // "", "signal" or "close" once the panel is up
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line"); // on standard error
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    QTest::addColumn<bool>("boxLeftOpen"); // nobody answers the run's box

    const QString dfu = QStringLiteral("DFU Device: ");
    QTest::newRow("address_refused")
        << QStringList { "--accept",  "--type", "boot3",  "--device", "yrnoport0",
                         "--address", "0x9",    "--file", "@file" }
        << "" << 2 << dfu + "Invalid --address 0x9: use a bus address from 0 to 254" << 0 << 1000
        << false;
    QTest::newRow("baud_refused") << QStringList { "--accept", "--product", "RS485",
                                                   "--device", "yrnoport0", "--baud",
                                                   "1",        "--file",    "@file" }
                                  << "" << 2
                                  << dfu
            + "Invalid --baud 1: use a speed from 1200 to 4000000 bit/s"
                                  << 0 << 1000 << false;
    QTest::newRow("no_type") << QStringList { "--accept", "--file", "@file" } << "" << 2
                             << dfu
            + "An unattended run needs the device type given with --type or the product given "
              "with --product"
                             << 0 << 1000 << false;
    QTest::newRow("empty_product")
        << QStringList { "--accept", "--product", "", "--type", "boot1", "--file", "@file" } << ""
        << 2
        << dfu
            + "An unattended run needs the device type given with --type or the product given "
              "with --product"
        << 0 << 1000 << false;
    QTest::newRow("no_file") << QStringList { "--accept", "--type", "boot1" } << "" << 2
                             << dfu
            + "An unattended run needs the firmware package given with --file"
                             << 0 << 1000 << false;
    QTest::newRow("fifo") << QStringList { "--accept", "--type", "boot1", "--file", "@fifo" } << ""
                          << 3 << dfu + "Cannot read firmware file @fifo: not a regular file" << 0
                          << 1000 << false;
    // No device: the search would give up after about 6 s with status 2.
    QTest::newRow("timeout") << QStringList { "--accept", "--product", "IO DFU", "--file",
                                              "@file",    "--timeout", "1" }
                             << "" << 4 << "Firmware Update: Timed out after 1 s" << 900 << 2500
                             << false;
    QTest::newRow("signal")
        << QStringList { "--accept", "--product", "IO DFU", "--file", "@file" } << "signal" << 4
        << "Firmware Update: Interrupted by signal, the device stays in its bootloader" << 0 << 2500
        << false;
    // Closing the window of a run that has done nothing used to end it with 0.
    QTest::newRow("closed") << QStringList { "--accept", "--product", "IO DFU", "--file", "@file" }
                            << "close" << 2 << "" << 0 << 2500 << false;
    // The run's message stays up (it would close itself after 5 s): the
    // run ends with its own status all the same, at once.
    QTest::newRow("timeout_box") << QStringList { "--accept", "--product", "IO DFU", "--file",
                                                  "@file",    "--timeout", "1" }
                                 << "" << 4 << "Firmware Update: Timed out after 1 s" << 900 << 2500
                                 << true;
    QTest::newRow("signal_box")
        << QStringList { "--accept", "--product", "IO DFU", "--file", "@file" } << "signal" << 4
        << "Firmware Update: Interrupted by signal, the device stays in its bootloader" << 0 << 1500
        << true;
}

void TestMainWindowUnattended::ends()
{
    QFETCH(QStringList, args);
    QFETCH(QString, action);
    QFETCH(int, status);
    QFETCH(QString, line);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QFETCH(bool, boxLeftOpen);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo.dfu"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile file(dir.filePath(QStringLiteral("fw.dfu")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    args.replaceInStrings(QStringLiteral("@file"), file.fileName());
    args.replaceInStrings(QStringLiteral("@fifo"), fifo);
    line.replace(QStringLiteral("@fifo"), fifo);

    QCommandLineParser parser;
    CommandLine::setup(parser);
    QVERIFY(parser.parse(QStringList { "yrhiddfu" } + args));
    ModalAnswerer answerer;
    if (boxLeftOpen)
        answerer.leaveAlone();
    StderrCapture capture(dir.filePath(QStringLiteral("stderr.txt")));
    QElapsedTimer clock;
    clock.start();
    auto w = std::make_unique<YRHidDFUMain>(CommandLine::params(parser));
    w->show();
    QVERIFY(!w->findChild<AppUpdater *>());

    QEventLoop loop;
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(42); });
    QTimer watch;
    if (!action.isEmpty()) {
        // Once the panel searches, the run is stopped from outside.
        connect(&watch, &QTimer::timeout, this, [&] {
            if (stack(w.get())->currentIndex() != 1)
                return;
            watch.stop();
            clock.restart();
            if (action == QLatin1String("signal"))
                std::raise(SIGTERM);
            else
                w->close();
        });
        watch.start(20);
    }
    const int ended = loop.exec();
    const qint64 ms = clock.elapsed();
    // Whether the run's message was still up, counting down, as it ended.
    bool boxUp = false;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const auto *box = qobject_cast<QMessageBox *>(widget);
        boxUp = boxUp || (box && box->isVisible() && line.endsWith(box->text()));
    }
    const QString err = capture.text();

    QCOMPARE(ended, status);
    QVERIFY2(ms >= minMs && ms <= maxMs * yrtest::slowFactor(), qPrintable(QString::number(ms)));
    // One line of the run's own, whatever the toolkit may add.
    const QStringList lines = err.split(QLatin1Char('\n'));
    int own = 0;
    for (const QString &l : lines)
        own += l.startsWith(QLatin1String("DFU Device: "))
            || l.startsWith(QLatin1String("Firmware Update: "));
    QCOMPARE(own, line.isEmpty() ? 0 : 1);
    if (!line.isEmpty())
        QVERIFY2(lines.contains(line), qPrintable(err));
    if (boxLeftOpen)
        QVERIFY2(boxUp, qPrintable(answerer.dump()));
    // A refusal is the only box and comes before any panel.
    if (line.startsWith(QLatin1String("DFU Device"))) {
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().text, line.mid(12));
        QCOMPARE(stack(w.get())->currentIndex(), 0);
    }
}

QTEST_MAIN(TestMainWindowUnattended)
#include "tst_mainwindow_unattended.moc"
