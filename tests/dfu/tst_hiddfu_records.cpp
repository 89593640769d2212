// The records of the panel's own operations against a simulated USB
// bootloader, in a journal on a real SQLite file: a flash, a flash that fails
// on the device, a package for another board, Stop, a storage erase and a
// panel closed mid-flash each leave one record with its status and the line
// the panel showed; a question answered No and a check that never began
// leave none.
#include "../support/simboard.h"
#include "../support/testpackage.h"
#include "dfu/hiddfu.h"
#include "records/recordjournal.h"
#include "records/recordstore.h"
#include "resources/resources.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {
constexpr quint32 BoardId = 0x00c0ffee;

SimDeviceConfig board(const QString &extra = QString())
{
    return yrtest::simBoard(
        QStringLiteral("hid:product=WDG DFU,serial=R1,hardwareId=0x%1,space=32768,info=WDG 2.1 S%2")
            .arg(BoardId, 0, 16)
            .arg(extra));
}
// One simulated board and a panel that records into journal. The panel goes
// first at destruction: it holds the device's nodes open.
struct Rig
{
    SimTestbed bed;
    SimHidDevice *dev = nullptr;
    std::unique_ptr<HIDDfu> panel;
    bool started = false;

    Rig(const SimDeviceConfig &cfg, RecordJournal *journal)
    {
        dev = bed.addUsbDevice(cfg);
        QString err;
        started = bed.start(&err);
        if (!started)
            qWarning("testbed: %s", qPrintable(err));
        panel = std::make_unique<HIDDfu>();
        panel->setTransport(QStringLiteral("usb"));
        panel->setProducts({ QStringLiteral("WDG DFU") });
        panel->setJournal(journal);
    }
    ~Rig() { panel.reset(); }
    QWidget *controls() const
    {
        return panel->findChild<QWidget *>(QStringLiteral("controlWidget"));
    }
    bool start()
    {
        return started && panel->init()
            && QTest::qWaitFor([this] { return controls()->isEnabled(); }, 6000);
    }
};
} // namespace

class TestHIDDfuRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void operations_data();
    void operations();
    void closedMidFlash();

private:
    QList<FlashRecord> records();
    QString writePackage(const QString &name, quint32 board, int size);

    QTemporaryDir m_dir;
    std::unique_ptr<QTemporaryDir> m_station;
    std::unique_ptr<RecordJournal> m_journal;
};

void TestHIDDfuRecords::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    yr::initResources();
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_hiddfu_records"));
    QVERIFY(m_dir.isValid());
}

void TestHIDDfuRecords::init()
{
    m_station.reset(new QTemporaryDir);
    RecordJournal::Config config;
    config.path = m_station->filePath(QStringLiteral("records.sqlite"));
    m_journal.reset(new RecordJournal(config));
    QVERIFY(m_journal->check(nullptr));
}

QList<FlashRecord> TestHIDDfuRecords::records()
{
    RecordStore store(m_journal->path());
    QString error;
    bool ok = store.open(&error, RecordStore::Access::Read);
    const QList<FlashRecord> list = ok ? store.list({}, &ok, &error) : QList<FlashRecord>();
    [&] { QVERIFY2(ok, qPrintable(error)); }();
    return list;
}

QString TestHIDDfuRecords::writePackage(const QString &name, quint32 board, int size)
{
    const QString path = m_dir.filePath(name);
    return testpkg::write(path, testpkg::build(board, "Records firmware", testpkg::image(size)))
        ? path
        : QString();
}

void TestHIDDfuRecords::operations_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("flashed") << "flash" << QString() << 1 << "flash" << 0 << "Flashed";
    QTest::newRow("fails on the device") << "flash"
                                         << ",faults.blockErrorAt=2" << 1 << "flash" << 4
                                         << "Error flasing new firmware. Internal error:";
    QTest::newRow("another board")
        << "other" << QString() << 1 << "flash" << 3 << "Incompatible hardware detected.";
    QTest::newRow("question answered No") << "no" << QString() << 0 << QString() << 0 << QString();
    QTest::newRow("stopped") << "stop" << QString() << 1 << "flash" << 4
                             << "Stopped: the device stays in its bootloader";
    QTest::newRow("storage erased")
        << "erase" << QString() << 1 << "storage-erase" << 0 << "Storage erased.";
}

void TestHIDDfuRecords::operations()
{
    QFETCH(QString, what);
    QFETCH(QString, device);
    QFETCH(int, count);
    QFETCH(QString, operation);
    QFETCH(int, status);
    QFETCH(QString, message);

    SimDeviceConfig cfg = board(device);
    if (what == QLatin1String("stop"))
        cfg.timing.hidBlockMs = 50;
    Rig rig(cfg, m_journal.get());
    QVERIFY(rig.start());
    HIDDfu *panel = rig.panel.get();
    SimHidDevice *dev = rig.dev;
    QWidget *controls = rig.controls();
    auto *log = panel->findChild<QTextBrowser *>(QStringLiteral("dfuLog"));

    ModalAnswerer answerer;
    answerer.pressButton(what == QLatin1String("no") ? QMessageBox::No : QMessageBox::Yes);
    const QString package = what == QLatin1String("other")
        ? writePackage(QStringLiteral("other.dfu"), BoardId + 1, 3000)
        : writePackage(QStringLiteral("fw.dfu"), BoardId, 3000);
    if (what == QLatin1String("erase")) {
        QTest::mouseClick(panel->findChild<QToolButton *>(QStringLiteral("eepromTool")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().endsWith(QStringLiteral("Storage erased.")),
                                 10000);
    } else if (what == QLatin1String("stop")) {
        QVERIFY(panel->flash(package));
        QTRY_VERIFY_WITH_TIMEOUT(dev->model().blockCount() >= 2, 10000);
        QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("stopButton")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains(QStringLiteral("Stopped")), 5000);
    } else {
        panel->flash(package);
        // The operation ended (or was refused): the panel takes a file again.
        QTRY_VERIFY_WITH_TIMEOUT(controls->isEnabled(), 20000);
    }

    const QList<FlashRecord> kept = records();
    QCOMPARE(kept.size(), count);
    if (count == 0)
        return;
    const FlashRecord &r = kept.first();
    QCOMPARE(r.operation, operation);
    QCOMPARE(r.status, status);
    QVERIFY2(r.message.startsWith(message), qPrintable(r.message));
    QCOMPARE(r.serial, QStringLiteral("R1"));
    QCOMPARE(r.product, QStringLiteral("WDG DFU"));
    QCOMPARE(r.transport, QStringLiteral("hid"));
    QVERIFY(r.startedAt.isValid() && r.startedAt <= r.finishedAt);
    if (operation == QLatin1String("flash")) {
        QCOMPARE(r.packagePath, package);
        QCOMPARE(r.packageSize, QFileInfo(package).size());
        QCOMPARE(r.packageSha256.size(), 64);
    } else {
        QVERIFY(r.packagePath.isEmpty());
    }
}

void TestHIDDfuRecords::closedMidFlash()
{
    SimDeviceConfig cfg = board();
    cfg.timing.hidBlockMs = 50;
    Rig rig(cfg, m_journal.get());
    QVERIFY(rig.start());
    SimHidDevice *dev = rig.dev;
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(writePackage(QStringLiteral("fw.dfu"), BoardId, 3000)));
    QTRY_VERIFY_WITH_TIMEOUT(dev->model().blockCount() >= 2, 10000);
    rig.panel.reset();
    const QList<FlashRecord> kept = records();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().status, 4);
    QVERIFY2(kept.first().message.startsWith(QLatin1String("Stopped: the panel was closed")),
             qPrintable(kept.first().message));
}

QTEST_MAIN(TestHIDDfuRecords)
#include "tst_hiddfu_records.moc"
