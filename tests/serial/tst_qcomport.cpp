// Serial line parameters from the settings store and from a hash, applied to
// the real QSerialPort on a simulated ttyUSB0 (a raw serial adapter of the
// device rig; the tty's own settings are read back from the device side).
#include <QtTest>

#include <QSerialPort>
#include <QSettings>
#include <QTemporaryDir>

#include "serial/qcomport.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"

namespace {
// The group handed to each setup call on the test's main store and hashes, except that one hash
// row and one default-writing check use "Line2" to show that groups stay apart.
const QString Group = QStringLiteral("RS485");

// Builds the full settings key; the suffix brings its own slash, so k("/Baud") gives "RS485/Baud".
QString k(const char *suffix)
{
    return Group + QLatin1String(suffix);
}
} // namespace

// Each test or data row gets a fresh store, a fresh simulated adapter and a closed QSerialPort,
// then calls one of the QComPort functions on them. Results are checked on the port object, in the
// store and, for speed and stop bits, on the device side through m_bus. Data bits, parity and flow
// control are checked on the port object only.
class TestQComPort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest runs init() and cleanup() around every data row, not just every test function, so no
    // row sees what another one stored or opened.
    void init();
    void cleanup();

    void defaultsOnEmptyStore();
    void storedValues_data();
    void storedValues();
    void hash_data();
    void hash();
    void unknownPort_data();
    void unknownPort();

private:
    QSettings *store() { return m_store.get(); }

    // Lives for the whole run, unlike the store file in it, which init() removes before each use.
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_store;
    // Valid only between init() and cleanup(), because m_bus is null outside them.
    QString portName() const { return m_bus->portInfo().port; }

    std::unique_ptr<SimTestbed> m_bed;
    // Borrowed from m_bed and cleared before the testbed is destroyed; never delete it here.
    SimSerialBus *m_bus = nullptr;
    std::unique_ptr<QSerialPort> m_port;
};

void TestQComPort::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
}

void TestQComPort::init()
{
    QVERIFY(m_dir.isValid());
    // Destroying a QSettings flushes it to disk, so the file of the previous row may still be
    // there. It must go before the new QSettings is built, or its keys would be loaded again. The
    // result is ignored because the first run has no file to remove.
    QFile::remove(m_dir.filePath(QStringLiteral("store.ini")));
    m_store = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("store.ini")),
                                          QSettings::IniFormat);
    m_bed = std::make_unique<SimTestbed>();
    // The adapter is added before start(), and portName() then gives the name the tests open.
    m_bus = m_bed->addRawSerial();
    QString err;
    QVERIFY2(m_bed->start(&err), qPrintable(err));
    m_port = std::make_unique<QSerialPort>();
}

void TestQComPort::cleanup()
{
    // The port goes before the simulated node.
    m_port.reset();
    m_bus = nullptr;
    m_bed.reset();
    m_store.reset();
}

void TestQComPort::defaultsOnEmptyStore()
{
    // Guards the premise: with a key left over, the checks below would not prove that the defaults
    // were created by the call.
    QVERIFY(store()->allKeys().isEmpty());
    QVERIFY(QComPort::setupComPortFromSettings(portName(), *store(), Group, *m_port));
    QVERIFY(m_port->isOpen());
    QCOMPARE(m_port->openMode(), QIODevice::ReadWrite);

    // The count rules out extra keys; the five values are then checked one by one.
    QCOMPARE(store()->allKeys().size(), 5);
    QCOMPARE(store()->value(k("/Baud")).toUInt(), 115200u);
    QCOMPARE(store()->value(k("/Parity")).toInt(), 0);
    QCOMPARE(store()->value(k("/Bits")).toInt(), 8);
    QCOMPARE(store()->value(k("/FlowCtrl")).toInt(), 0);
    QCOMPARE(store()->value(k("/StopBits")).toInt(), 1);

    QCOMPARE(m_bus->baudRate(), 115200);
    QVERIFY(!m_bus->twoStopBits());

    // Explicit defaults are what the function writes, group by group.
    QSettings other(m_dir.filePath(QStringLiteral("other.ini")), QSettings::IniFormat);
    QComPort::defaultComSettings(other, QStringLiteral("Line2"));
    // The whole list of groups is compared, so a default written under another group such as RS485
    // would fail here.
    QCOMPARE(other.childGroups(), QStringList { QStringLiteral("Line2") });
    QCOMPARE(other.value(QStringLiteral("Line2/Baud")).toUInt(), 115200u);
    QCOMPARE(other.value(QStringLiteral("Line2/StopBits")).toInt(), 1);
}

void TestQComPort::storedValues_data()
{
    QTest::addColumn<QVariantMap>("stored");
    // The store afterwards; absent keys must stay absent.
    QTest::addColumn<QVariantMap>("after");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("flow");
    QTest::addColumn<int>("stop");

    // Both the base for the single-fault rows and the store expected after a repair: one bad value
    // goes back to its default while the other four stay.
    const QVariantMap good { { k("/Baud"), 115200 },
                             { k("/Parity"), 0 },
                             { k("/Bits"), 8 },
                             { k("/FlowCtrl"), 0 },
                             { k("/StopBits"), 1 } };
    // Copies the good set and replaces one key, so with("/Bits", 9) differs from it in the data
    // bits alone.
    auto with = [&](const char *suffix, const QVariant &v) {
        QVariantMap m = good;
        m[k(suffix)] = v;
        return m;
    };

    // 9 and 4 lie just outside the 5 to 8 data bits QSerialPort knows.
    QTest::newRow("bits 9 repaired")
        << with("/Bits", 9) << good << true << 115200 << 8 << 0 << 0 << 1;
    QTest::newRow("bits 4 repaired")
        << with("/Bits", 4) << good << true << 115200 << 8 << 0 << 0 << 1;
    // QSerialPort numbers its parities 0 and 2 to 5, so 1 is a gap inside the range and 6 lies
    // past its end; a plain range check from 0 to 5 would let the 1 through.
    QTest::newRow("parity 1 repaired")
        << with("/Parity", 1) << good << true << 115200 << 8 << 0 << 0 << 1;
    QTest::newRow("parity 6 repaired")
        << with("/Parity", 6) << good << true << 115200 << 8 << 0 << 0 << 1;
    // Flow control runs from 0 to 2, so 3 is the first value past the end.
    QTest::newRow("flow 3 repaired")
        << with("/FlowCtrl", 3) << good << true << 115200 << 8 << 0 << 0 << 1;
    QTest::newRow("stop 0 repaired")
        << with("/StopBits", 0) << good << true << 115200 << 8 << 0 << 0 << 1;
    QTest::newRow("stop 4 repaired")
        << with("/StopBits", 4) << good << true << 115200 << 8 << 0 << 0 << 1;
    // Text that is no number converts to 0, which is no valid count of data bits and so is
    // repaired.
    QTest::newRow("text bits repaired")
        << with("/Bits", QStringLiteral("eight")) << good << true << 115200 << 8 << 0 << 0 << 1;
    // A text that is no number reads as 0: "none" for parity, kept as stored.
    QTest::newRow("text parity is none")
        << with("/Parity", QStringLiteral("odd")) << with("/Parity", QStringLiteral("odd")) << true
        << 115200 << 8 << 0 << 0 << 1;
    // A speed the port cannot run at would make every opening fail.
    QTest::newRow("baud text repaired")
        << with("/Baud", QStringLiteral("abc")) << good << true << 115200 << 8 << 0 << 0 << 1;
    // This fits an unsigned 32-bit number but becomes -1 as the signed int QSerialPort takes, so a
    // successful conversion alone does not make a speed usable.
    QTest::newRow("baud 4294967295 repaired") << with("/Baud", QStringLiteral("4294967295")) << good
                                              << true << 115200 << 8 << 0 << 0 << 1;
    QTest::newRow("baud 0 repaired")
        << with("/Baud", 0) << good << true << 115200 << 8 << 0 << 0 << 1;
    // 300 converts without trouble and is still replaced, so the value itself is checked and not
    // just whether it is a number.
    QTest::newRow("baud below 1200 repaired")
        << with("/Baud", 300) << good << true << 115200 << 8 << 0 << 0 << 1;
    QTest::newRow("baud as text") << with("/Baud", QStringLiteral("9600"))
                                  << with("/Baud", QStringLiteral("9600")) << true << 9600 << 8 << 0
                                  << 0 << 1;
    // Three valid values differ from the defaults at once: 7 data bits, parity 2 (even) and 2 stop
    // bits. They must reach the port and stay in the store unchanged.
    QVariantMap seven = with("/Bits", 7);
    seven[k("/Parity")] = 2;
    seven[k("/StopBits")] = 2;
    QTest::newRow("7E2 applied") << seven << seven << true << 115200 << 7 << 2 << 0 << 2;
    // One and a half stop bits is valid in the store; a Linux tty has no such
    // setting and QSerialPort runs the line with one.
    QTest::newRow("stop 3 kept") << with("/StopBits", 3) << with("/StopBits", 3) << true << 115200
                                 << 8 << 0 << 0 << 3;
    // In contrast to the empty store, missing keys are not filled in here: the port runs with
    // defaults for them, but only the speed remains stored.
    const QVariantMap baudOnly { { k("/Baud"), 9600 } };
    QTest::newRow("baud only, nothing written")
        << baudOnly << baudOnly << true << 9600 << 8 << 0 << 0 << 1;
    // The bad key is repaired in place, 12 to 8, while the three absent keys stay absent and the
    // valid 19200 is kept.
    const QVariantMap baudOnlyBad { { k("/Baud"), 19200 }, { k("/Bits"), 12 } };
    const QVariantMap baudOnlyFixed { { k("/Baud"), 19200 }, { k("/Bits"), 8 } };
    QTest::newRow("baud and a bad key")
        << baudOnlyBad << baudOnlyFixed << true << 19200 << 8 << 0 << 0 << 1;
}

void TestQComPort::storedValues()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QVariantMap, after);
    QFETCH(bool, opens);
    QFETCH(int, baud);
    QFETCH(int, bits);
    QFETCH(int, parity);
    QFETCH(int, flow);
    QFETCH(int, stop);

    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        store()->setValue(it.key(), it.value());

    QCOMPARE(QComPort::setupComPortFromSettings(portName(), *store(), Group, *m_port), opens);
    QCOMPARE(m_port->isOpen(), opens);

    QStringList keys = store()->allKeys();
    // QMap::keys() comes back in ascending order, so the store's keys are sorted the same way
    // before the two lists are compared.
    std::sort(keys.begin(), keys.end());
    QCOMPARE(keys, after.keys());
    // Compared as text because the same setting may be held as a number or as a string, as in the
    // row that stores "9600".
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QCOMPARE(store()->value(it.key()).toString(), it.value().toString());

    QCOMPARE(m_port->baudRate(QSerialPort::Input), baud);
    QCOMPARE(m_port->baudRate(QSerialPort::Output), baud);
    QCOMPARE(int(m_port->dataBits()), bits);
    QCOMPARE(int(m_port->parity()), parity);
    QCOMPARE(int(m_port->flowControl()), flow);
    QCOMPARE(int(m_port->stopBits()), stop);
    // The line can be asked only once the port has opened. For stop value 3 the port object
    // reports 3, while the device side must not see two stop bits.
    if (opens) {
        QCOMPARE(m_bus->baudRate(), baud);
        QCOMPARE(m_bus->twoStopBits(), stop == 2);
    }
}

// There is no flow column: each row ends without flow control, which hash() checks as a constant.
void TestQComPort::hash_data()
{
    QTest::addColumn<QVariantHash>("cfg");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stop");

    QTest::newRow("only baud 57600")
        << QVariantHash { { k("/Baud"), 57600 } } << 57600 << 8 << 0 << 1;
    // The speed is given as text and must be converted; 7 data bits, parity 3 (odd) and 2 stop
    // bits all differ from the defaults.
    QTest::newRow("all given") << QVariantHash { { k("/Baud"), QStringLiteral("19200") },
                                                 { k("/Bits"), 7 },
                                                 { k("/Parity"), 3 },
                                                 { k("/FlowCtrl"), 0 },
                                                 { k("/StopBits"), 2 } }
                               << 19200 << 7 << 3 << 2;
    // Each bad value falls back on its own: the valid 9600 survives although the four others are
    // replaced.
    QTest::newRow("invalid values take defaults") << QVariantHash { { k("/Baud"), 9600 },
                                                                    { k("/Bits"), 9 },
                                                                    { k("/Parity"), 1 },
                                                                    { k("/FlowCtrl"), 5 },
                                                                    { k("/StopBits"), 0 } }
                                                  << 9600 << 8 << 0 << 1;
    // Hash keys carry their group, so Line2/Baud does not match RS485 and the speed stays at
    // 115200.
    QTest::newRow("other group ignored")
        << QVariantHash { { QStringLiteral("Line2/Baud"), 9600 } } << 115200 << 8 << 0 << 1;
    QTest::newRow("baud text takes the default")
        << QVariantHash { { k("/Baud"), QStringLiteral("abc") } } << 115200 << 8 << 0 << 1;
    QTest::newRow("baud 4294967295 takes the default")
        << QVariantHash { { k("/Baud"), 4294967295u } } << 115200 << 8 << 0 << 1;
}

void TestQComPort::hash()
{
    QFETCH(QVariantHash, cfg);
    QFETCH(int, baud);
    QFETCH(int, bits);
    QFETCH(int, parity);
    QFETCH(int, stop);

    QVERIFY(QComPort::setupComPortFromHash(portName(), cfg, Group, *m_port));
    QVERIFY(m_port->isOpen());
    QCOMPARE(m_port->baudRate(), baud);
    QCOMPARE(int(m_port->dataBits()), bits);
    QCOMPARE(int(m_port->parity()), parity);
    QCOMPARE(int(m_port->stopBits()), stop);
    QCOMPARE(m_port->flowControl(), QSerialPort::NoFlowControl);
    QCOMPARE(m_bus->baudRate(), baud);
    QCOMPARE(m_bus->twoStopBits(), stop == 2);

    // Neither the per-user store nor any other is written.
    QVERIFY(QSettings().allKeys().isEmpty());
    QVERIFY(store()->allKeys().isEmpty());
}

// Only the bare name, in its exact case, counts as known; a path to the same existing device is
// refused as well.
void TestQComPort::unknownPort_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("device path") << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("other port") << QStringLiteral("ttyUSB1");
    QTest::newRow("case differs") << QStringLiteral("TTYUSB0");
    QTest::newRow("empty") << QString();
}

// Refusal must come before any side effect: the port gets no name and the empty store receives no
// defaults.
void TestQComPort::unknownPort()
{
    QFETCH(QString, name);

    QVERIFY(!QComPort::setupComPortFromSettings(name, *store(), Group, *m_port));
    QVERIFY(!m_port->isOpen());
    QVERIFY(m_port->portName().isEmpty());
    QVERIFY(store()->allKeys().isEmpty());

    // 57600 differs from both QSerialPort's initial 9600 and the 115200 default, so either kind of
    // setting applied before the name check would show in the speed below.
    QVERIFY(!QComPort::setupComPortFromHash(name, { { k("/Baud"), 57600 } }, Group, *m_port));
    QVERIFY(!m_port->isOpen());
    QVERIFY(m_port->portName().isEmpty());
    // Untouched: still QSerialPort's own default speed.
    QCOMPARE(m_port->baudRate(), int(QSerialPort::Baud9600));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A QSettings built without arguments finds its store through these two names, so they must be
    // set before the tests run; hash() relies on that store being empty.
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_qcomport"));
    TestQComPort t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_qcomport.moc"
