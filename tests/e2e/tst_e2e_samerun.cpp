// End to end: an unattended run (--accept) ends the same way whether it has
// a window (the offscreen platform) or no display at all, for catalogue
// entries it cannot use: the same exit status and the same message on
// standard error. No device is needed: each run is refused before a search.
// Also: --help lists the types of the catalogue in use.
#include "support/simrun.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {
struct Ended
{
    int status = -1;
    QString out;
    QStringList own; // the run's "Title: text" lines on standard error
};
} // namespace

class TestE2ESameRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameEnd_data();
    void sameEnd();
    void helpListsTypes();

private:
    // Runs the application with the local catalogue of this test, with a
    // window on the offscreen platform or without any display. A board is
    // attached, but every run here ends before a search.
    Ended run(const QStringList &args, bool window);

    SimRun m_sim { QStringLiteral(YR_SIM_EXE), QStringLiteral(YR_APP_EXE) };
};

void TestE2ESameRun::initTestCase()
{
    QString why;
    QVERIFY2(m_sim.ready(&why), qPrintable(why));
    QFile package(m_sim.package());
    QVERIFY(package.open(QIODevice::WriteOnly));
}

Ended TestE2ESameRun::run(const QStringList &args, bool window)
{
    const QString local = m_sim.prepareHome() + QStringLiteral("/data/Ferrund/YRHidDFU");
    Ended e;
    if (!QDir().mkpath(local))
        return e;
    QFile catalogue(local + QStringLiteral("/variables.json"));
    if (!catalogue.open(QIODevice::WriteOnly))
        return e;
    catalogue.write(R"({"devices":{
        "big":{"name":"Big","descr":"Shouting transport","transport":"USB","id":["WDG DFU"]},
        "ok":{"name":"Fine","descr":"Plain USB type","transport":"usb","id":["IO DFU"]},
        "wire":{"name":"Wire","transport":"rs485","id":["UART"]}}})");
    catalogue.close();
    m_sim.setHeadless(!window);
    const SimRunResult r
        = m_sim.run({ QStringLiteral("hid:product=WDG DFU,serial=A1") }, args, 20000);
    if (r.timedOut)
        return e;
    e.status = r.status;
    e.out = r.out;
    for (const QString &line : r.errLines())
        if (line.startsWith(QLatin1String("DFU Device: "))
            || line.startsWith(QLatin1String("Firmware Update: ")))
            e.own << line;
    return e;
}

void TestE2ESameRun::sameEnd_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");

    const QString upgrade = QStringLiteral(
        "DFU Device: The USB transport is not supported by this version. Please upgrade.");
    QTest::newRow("USB type") << QStringList { "--type", "big" } << 2 << upgrade;
    QTest::newRow("product of a USB type") << QStringList { "--product", "WDG DFU" } << 2
                                           << upgrade;
    QTest::newRow("unknown type") << QStringList { "--type", "boot1" } << 2
                                  << "DFU Device: Unknown bootloader type boot1";
    QTest::newRow("product of no type")
        << QStringList { "--product", "IO-8 DFU", "--device", "ttyUSB0" } << 2
        << "DFU Device: No device type of the catalogue lists the product IO-8 DFU. USB "
           "products: IO DFU. Devices on a serial line are chosen by their type with --type "
           "(wire) and their port with --device";
    QTest::newRow("serial type without port")
        << QStringList { "--type", "wire" } << 2
        << "DFU Device: An unattended run needs the serial port given with --device";
}

void TestE2ESameRun::sameEnd()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, line);

    args << QStringLiteral("--accept") << QStringLiteral("--file") << QStringLiteral("@");
    const Ended windowed = run(args, true);
    const Ended headless = run(args, false);
    QCOMPARE(windowed.status, status);
    QCOMPARE(headless.status, status);
    QCOMPARE(windowed.own, QStringList { line });
    QCOMPARE(headless.own, QStringList { line });
}

void TestE2ESameRun::helpListsTypes()
{
    const Ended help = run({ QStringLiteral("--help") }, false);
    QCOMPARE(help.status, 0);
    const QString types = help.out.mid(help.out.indexOf(QLatin1String("Types (--type):")));
    QCOMPARE(types,
             QStringLiteral("Types (--type):\n  big (Big): Shouting transport\n"
                            "  ok (Fine): Plain USB type\n  wire (Wire)\n"));
    // The options come first.
    QVERIFY(help.out.indexOf(QLatin1String("--accept")) < help.out.indexOf(types));
}

QTEST_GUILESS_MAIN(TestE2ESameRun)
#include "tst_e2e_samerun.moc"
