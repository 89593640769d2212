// The runner's typed seam without a device: what it refuses at once (an
// operation it does not know, a transport of the other kind), and the workers'
// typed reports crossing from the worker thread with their codes and details
// when a run cannot start on the device (no transport, no usable image).
#include <QtTest>

#include <QSignalSpy>
#include <QTemporaryFile>

#include "dfu/engine/hiddfu_runner.h"
#include "hid/hidproxydesktop.h"
#include "serial/uartcommunicator.h"

namespace {

enum class Transport { None, Hid, Uart };
enum class Image { Bytes, Empty, NotOpen };

WorkerReport reportAt(const QSignalSpy &spy, int i)
{
    return qvariant_cast<WorkerReport>(spy.at(i).at(0));
}

} // namespace

Q_DECLARE_METATYPE(Transport)
Q_DECLARE_METATYPE(Image)

class TestRunner : public QObject
{
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void workerReports_data();
    void workerReports();
};

void TestRunner::refusals_data()
{
    QTest::addColumn<hiddfu_runner::Mode>("mode");
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<int>("op");
    QTest::newRow("usb: operation past the last") << hiddfu_runner::Usb << Transport::Hid << 2;
    QTest::newRow("usb: negative operation") << hiddfu_runner::Usb << Transport::Hid << -1;
    QTest::newRow("uart: operation past the last") << hiddfu_runner::Uart << Transport::Uart << 7;
    QTest::newRow("usb runner, uart channel")
        << hiddfu_runner::Usb << Transport::Uart << int(hiddfu_runner::Flash);
    QTest::newRow("uart runner, hid proxy")
        << hiddfu_runner::Uart << Transport::Hid << int(hiddfu_runner::StorageErase);
}

void TestRunner::refusals()
{
    QFETCH(hiddfu_runner::Mode, mode);
    QFETCH(Transport, transport);
    QFETCH(int, op);
    hiddfu_runner runner(mode);
    HIDProxyDesktop proxy;
    UARTCommunicator channel;
    QSignalSpy reports(&runner, &hiddfu_runner::reported);

    if (transport == Transport::Hid)
        runner.start(hiddfu_runner::Operation(op), &proxy);
    else
        runner.start(hiddfu_runner::Operation(op), &channel);

    // Refused at once, before anything is queued to the worker.
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reportAt(reports, 0).code, WorkerError::CommFailed);
    QCOMPARE(reportAt(reports, 0).detail.toString(), QStringLiteral("Unsupported operation"));
    QVERIFY(!runner.isBusy());
    // A refused channel stays where it is: the caller keeps using it.
    QCOMPARE(channel.thread(), QThread::currentThread());
    QTest::qWait(50);
    QCOMPARE(reports.count(), 1);
}

void TestRunner::workerReports_data()
{
    QTest::addColumn<hiddfu_runner::Mode>("mode");
    QTest::addColumn<hiddfu_runner::Operation>("op");
    QTest::addColumn<Image>("image");
    QTest::addColumn<WorkerError>("code");
    QTest::addColumn<QString>("detail");
    QTest::newRow("usb flash, no proxy") << hiddfu_runner::Usb << hiddfu_runner::Flash
                                         << Image::Bytes << WorkerError::CommFailed << "erase";
    QTest::newRow("usb storage erase, no proxy")
        << hiddfu_runner::Usb << hiddfu_runner::StorageErase << Image::NotOpen
        << WorkerError::CommFailed << "erase storage";
    QTest::newRow("uart flash, no channel") << hiddfu_runner::Uart << hiddfu_runner::Flash
                                            << Image::Bytes << WorkerError::CommFailed << "erase";
    QTest::newRow("uart storage erase, no channel")
        << hiddfu_runner::Uart << hiddfu_runner::StorageErase << Image::NotOpen
        << WorkerError::CommFailed << "eeprom_erase";
    // The image is checked before the transport: nothing may be erased for it.
    QTest::newRow("usb flash, file not open")
        << hiddfu_runner::Usb << hiddfu_runner::Flash << Image::NotOpen
        << WorkerError::FileReadFailed << "firmware file is not open";
    QTest::newRow("uart flash, empty image")
        << hiddfu_runner::Uart << hiddfu_runner::Flash << Image::Empty
        << WorkerError::FileReadFailed << "firmware image is empty";
}

void TestRunner::workerReports()
{
    QFETCH(hiddfu_runner::Mode, mode);
    QFETCH(hiddfu_runner::Operation, op);
    QFETCH(Image, image);
    QFETCH(WorkerError, code);
    QFETCH(QString, detail);

    QTemporaryFile file;
    QVERIFY(file.open());
    if (image == Image::Bytes)
        QVERIFY(file.write(QByteArray(100, '\x5A')) == 100 && file.seek(0));
    if (image == Image::NotOpen)
        file.close();

    hiddfu_runner runner(mode);
    QSignalSpy reports(&runner, &hiddfu_runner::reported);
    QSignalSpy idle(&runner, &hiddfu_runner::idle);
    // A client on a queued connection gets the report as the value it is.
    WorkerReport queued { WorkerError::Log, QVariant() };
    connect(
        &runner, &hiddfu_runner::reported, this, [&queued](const WorkerReport &r) { queued = r; },
        Qt::QueuedConnection);

    const auto startRun = [&] {
        if (mode == hiddfu_runner::Usb)
            runner.start(op, static_cast<HIDProxy *>(nullptr), &file);
        else
            runner.start(op, static_cast<UARTCommunicator *>(nullptr), &file);
    };
    startRun();
    QVERIFY(runner.isBusy());
    QVERIFY(reports.isEmpty()); // the run is on the worker thread

    QTRY_VERIFY_WITH_TIMEOUT(idle.count() == 1 && queued.code != WorkerError::Log, 5000);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reportAt(reports, 0).code, code);
    QCOMPARE(reportAt(reports, 0).detail.toString(), detail);
    QVERIFY(reportAt(reports, 0).endsOperation());
    QCOMPARE(queued.code, code);
    QCOMPARE(queued.detail.toString(), detail);
    QVERIFY(!runner.isBusy());

    // A failed run leaves the runner ready for the next one.
    startRun();
    QVERIFY(runner.isBusy());
    QTRY_COMPARE_WITH_TIMEOUT(idle.count(), 2, 5000);
    QCOMPARE(reports.count(), 2);
    QCOMPARE(reportAt(reports, 1).code, code);
}

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
