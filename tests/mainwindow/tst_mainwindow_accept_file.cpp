// An unattended run (--accept) whose firmware file does not exist ends at
// once as a refused package: nobody would ever give the panel another file, so
// the run would otherwise wait for ever once the device was found. Quitting
// ends every later event loop of the process, so this runs in a process of
// its own.
#include "mainwindowfixture.h"
#include "support/modalanswerer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

using namespace fixture;

class TestMainWindowAcceptFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void missingFileEnds();
};

void TestMainWindowAcceptFile::initTestCase()
{
    initApplication();
    resetSettings();
}

void TestMainWindowAcceptFile::missingFileEnds()
{
    ModalAnswerer answerer;
    HidDFUParams params;
    params.accept = true;
    params.product = QStringLiteral("IO DFU");
    params.file = QStringLiteral("/nonexistent/firmware.dfu");
    QElapsedTimer clock;
    clock.start();
    // The run ends in the first pass of the event loop: the window is not
    // waited for here.
    auto w = std::make_unique<YRHidDFUMain>(params);
    w->show();

    QEventLoop loop;
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(42); });
    QCOMPARE(loop.exec(), 3);
    // Ended before any device search could give up (about 6 s).
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text,
             QStringLiteral("Cannot read firmware file /nonexistent/firmware.dfu"));
    QCOMPARE(stack(w.get())->currentIndex(), 0);
}

QTEST_MAIN(TestMainWindowAcceptFile)
#include "tst_mainwindow_accept_file.moc"
