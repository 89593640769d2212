// End to end: the built application, started by yrdfu-sim among simulated
// bootloaders with command-line options, checked by its exit status, its
// standard error and what the simulated devices ended with (their memory and
// message log, dumped by yrdfu-sim).
#include "../dfu/dfupackage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr quint32 BoardId = 0x42;
const QString Sim = QStringLiteral(YR_SIM_EXE);
const QString App = QStringLiteral(YR_APP_EXE);

struct Run
{
    int status = -1;
    bool timedOut = false;
    QString err;
    qint64 ms = 0;
};
} // namespace

class TestE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flashes_data();
    void flashes();
    void fails_data();
    void fails();

private:
    Run run(const QStringList &devices, const QStringList &appArgs, int limitMs);
    QByteArray dumped(const QString &base, int size) const;
    QString dumpLog(const QString &base) const;

    QTemporaryDir m_dir;
    QString m_dump;
    QByteArray m_image;
    QString m_package;
};

void TestE2E::initTestCase()
{
    QVERIFY(QFileInfo::exists(Sim));
    QVERIFY(QFileInfo::exists(App));
    QVERIFY(m_dir.isValid());
    m_image = dfutest::image(3000, 11);
    m_package = m_dir.filePath(QStringLiteral("fw.dfu"));
    QVERIFY(dfutest::write(m_package, dfutest::package(BoardId, "E2E firmware 1.0", m_image)));
}

Run TestE2E::run(const QStringList &devices, const QStringList &appArgs, int limitMs)
{
    m_dump = m_dir.filePath(QStringLiteral("dump-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    QStringList args { QStringLiteral("--quiet"), QStringLiteral("--dump"), m_dump };
    for (const QString &d : devices)
        args << QStringLiteral("--device") << d;
    args << QStringLiteral("--") << App << appArgs;

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(Sim, args);
    Run r;
    if (!p.waitForFinished(limitMs)) {
        r.timedOut = true;
        // yrdfu-sim passes the signal on to the application.
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    r.ms = clock.elapsed();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QByteArray TestE2E::dumped(const QString &base, int size) const
{
    QFile f(QDir(m_dump).filePath(base + QStringLiteral(".bin")));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(size);
}

QString TestE2E::dumpLog(const QString &base) const
{
    QFile f(QDir(m_dump).filePath(base + QStringLiteral(".log")));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readAll());
}

void TestE2E::flashes_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("flashed");
    QTest::addColumn<QString>("untouched");
    QTest::addColumn<QString>("road");

    const QString file = QStringLiteral("--file");
    const QString accept = QStringLiteral("--accept");
    QTest::newRow("boot1 over HID")
        << QStringList { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42") }
        << QStringList { QStringLiteral("--type"), QStringLiteral("boot1"), file,
                         QStringLiteral("@"), accept }
        << "usb0-A1" << QString() << " hid Data@";
    QTest::newRow("product over bulk")
        << QStringList { QStringLiteral("bulk:product=UPY DFU,serial=B7,hardwareId=0x42") }
        << QStringList { QStringLiteral("--product"), QStringLiteral("UPY DFU"), file,
                         QStringLiteral("@"), accept }
        << "usb0-B7" << QString() << " bulk Data@";
    QTest::newRow("boot3 over RS485")
        << QStringList { QStringLiteral(
                             "serial:port=ttyUSB0,address=5,name=IO-8 DFU,hardwareId=0x42"),
                         QStringLiteral(
                             "serial:port=ttyUSB0,address=9,name=IO-8 DFU,hardwareId=0x42") }
        << QStringList { QStringLiteral("--type"),
                         QStringLiteral("boot3"),
                         QStringLiteral("--device"),
                         QStringLiteral("ttyUSB0"),
                         QStringLiteral("--address"),
                         QStringLiteral("5"),
                         QStringLiteral("--baud"),
                         QStringLiteral("115200"),
                         file,
                         QStringLiteral("@"),
                         accept }
        << "ttyUSB0-addr5"
        << "ttyUSB0-addr9"
        << " uart Data@";
}

void TestE2E::flashes()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, args);
    QFETCH(QString, flashed);
    QFETCH(QString, untouched);
    QFETCH(QString, road);
    args.replaceInStrings(QRegularExpression(QStringLiteral("^@$")), m_package);

    const Run r = run(devices, args, 60000);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    QCOMPARE(dumped(flashed, m_image.size()), m_image);
    const QString log = dumpLog(flashed);
    QVERIFY2(log.contains(QStringLiteral("launched=yes")), qPrintable(log.right(300)));
    QVERIFY2(log.contains(QStringLiteral("firstBlockLast=yes")), qPrintable(log.right(300)));
    QVERIFY2(log.contains(road), qPrintable(log.left(600)));
    if (!untouched.isEmpty()) {
        const QString other = dumpLog(untouched);
        QVERIFY(other.contains(QStringLiteral("erases=0")));
        QVERIFY(other.contains(QStringLiteral("launched=no")));
    }
}

void TestE2E::fails_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QStringList boot1 { QStringLiteral("--type"), QStringLiteral("boot1"),
                              QStringLiteral("--file"), QStringLiteral("@"),
                              QStringLiteral("--accept") };
    QTest::newRow("wrong board") << QStringList { QStringLiteral(
        "hid:product=WDG DFU,serial=A1,hardwareId=0x43") }
                                 << boot1 << 3
                                 << "Incompatible hardware detected. fw.dfu firmware package is "
                                    "designed for a different board";
    QTest::newRow("image too large") << QStringList { QStringLiteral(
        "hid:product=WDG DFU,serial=A1,hardwareId=0x42,space=2999") }
                                     << boot1 << 3
                                     << "Cannot flash this firmware - it is 1 bytes bigger than "
                                        "maximum amount of space available.";
    QTest::newRow("no device") << QStringList {
        QStringLiteral("hid:product=UPY DFU,serial=A1,hardwareId=0x42")
    } << boot1 << 2 << "No DFU capable USB device available";
    QTest::newRow("block error") << QStringList {
        QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,faults.blockErrorAt=3")
    } << boot1 << 4 << "Error flasing new firmware. Internal error: flashing at";
    QTest::newRow("unknown type")
        << QStringList { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42") }
        << QStringList { QStringLiteral("--type"), QStringLiteral("boot9"),
                         QStringLiteral("--file"), QStringLiteral("@"), QStringLiteral("--accept") }
        << 2 << "Unknown bootloader type boot9";
    QTest::newRow("no port given")
        << QStringList { QStringLiteral("serial:port=ttyUSB0,address=5,hardwareId=0x42") }
        << QStringList { QStringLiteral("--type"), QStringLiteral("boot3"),
                         QStringLiteral("--file"), QStringLiteral("@"), QStringLiteral("--accept") }
        << 2 << "An unattended run needs the serial port given with --device";
    QTest::newRow("product not in catalogue")
        << QStringList { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42") }
        << QStringList { QStringLiteral("--product"), QStringLiteral("XYZ DFU"),
                         QStringLiteral("--file"), QStringLiteral("@"), QStringLiteral("--accept") }
        << 2
        << "No device type of the catalogue lists the product XYZ DFU. USB products: WDG DFU, IO "
           "DFU, UPY DFU, UPY WDFU, DFU HID Interface. Devices on a serial line are chosen by "
           "their type with --type (boot3) and their port with --device";
    QTest::newRow("serial port missing")
        << QStringList { QStringLiteral("serial:port=ttyUSB0,address=5,hardwareId=0x42") }
        << QStringList { QStringLiteral("--type"),    QStringLiteral("boot3"),
                         QStringLiteral("--device"),  QStringLiteral("ttyUSB4"),
                         QStringLiteral("--address"), QStringLiteral("5"),
                         QStringLiteral("--baud"),    QStringLiteral("115200"),
                         QStringLiteral("--file"),    QStringLiteral("@"),
                         QStringLiteral("--accept") }
        << 2 << "Cannot open the serial port ttyUSB4";
}

void TestE2E::fails()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    args.replaceInStrings(QRegularExpression(QStringLiteral("^@$")), m_package);

    const Run r = run(devices, args, 40000);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == status,
             qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // Nothing was launched on a failed run.
    const QDir dump(m_dump);
    const QStringList logs = dump.entryList({ QStringLiteral("*.log") });
    for (const QString &log : logs)
        QVERIFY(dumpLog(QFileInfo(log).completeBaseName()).contains(QStringLiteral("launched=no")));
}

QTEST_GUILESS_MAIN(TestE2E)
#include "tst_e2e.moc"
