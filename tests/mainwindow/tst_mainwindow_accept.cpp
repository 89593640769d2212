// An unattended run (--accept) ends the application when its panel is done,
// here through File > Disconnect. Quitting ends every later event loop of the
// process, so this runs in a process of its own.
#include "mainwindowfixture.h"
#include "support/modalanswerer.h"

#include <QEventLoop>
#include <QTemporaryFile>
#include <QTimer>

using namespace fixture;

class TestMainWindowAccept : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void disconnectQuits();
};

void TestMainWindowAccept::initTestCase()
{
    initApplication();
    resetSettings();
}

void TestMainWindowAccept::disconnectQuits()
{
    ModalAnswerer answerer;
    // An unattended run without a package would be refused at once.
    QTemporaryFile firmware;
    QVERIFY(firmware.open());
    HidDFUParams params;
    params.accept = true;
    params.product = QStringLiteral("IO DFU");
    params.file = firmware.fileName();
    auto w = openWindow(params);

    QTRY_COMPARE(stack(w.get())->currentIndex(), 1);
    QAction *disconnect = action(w.get(), "actionDisconnect");
    QVERIFY(disconnect->isVisible());
    QTimer::singleShot(0, disconnect, &QAction::trigger);
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(42); });
    // Stopped before it found a device: the run ends as one that could not start.
    QCOMPARE(loop.exec(), 2);
    // The panel page stays until the application ends.
    QCOMPARE(stack(w.get())->currentIndex(), 1);
    QCOMPARE(answerer.count(), 0);
}

QTEST_MAIN(TestMainWindowAccept)
#include "tst_mainwindow_accept.moc"
