// What a run without a window makes of the command line and the catalogue
// before it touches a device: the products and the transport of a type or a
// product, and each reason it cannot start, with the status it ends with.
#include "app/headlessrun.h"

#include <QtTest>

// Passes a small catalogue held in memory and one set of parameters per row to
// HeadlessRun::resolve(), then compares the target it returns. A target carries the products to
// look for, the transport, and a refusal text with its exit status; an empty refusal with status 0
// means the run may go on. resolve_data() supplies the rows and resolve() checks them one at a
// time, with no state carried between rows.
class TestHeadlessRun : public QObject
{
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
};

namespace {
// Each entry serves a case: boot1 repeats an id, boot3 needs a port, boot4 names a transport that
// is refused, boot5 has no ids and boot6 has no transport.
const QByteArray Catalogue = R"({"devices":{
    "boot1":{"name":"A","transport":"usb","id":["WDG DFU","WDG DFU","UPY DFU"]},
    "boot3":{"name":"B","transport":"rs485","id":["IO-8 DFU"],"select":["serial"]},
    "boot4":{"name":"C","transport":"can","id":["X"]},
    "boot5":{"name":"D","transport":"usb"},
    "boot6":{"name":"E","id":["Y DFU"]}
}})";
} // namespace

void TestHeadlessRun::resolve_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("products");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("status");

    // Three ids become two, in the order in which they first appear.
    QTest::newRow("usb type, duplicate ids once")
        << "boot1"
        << ""
        << ""
        << "" << QStringList { "WDG DFU", "UPY DFU" } << "usb"
        << "" << 0;
    QTest::newRow("usb type with --serial") << "boot1"
                                            << ""
                                            << ""
                                            << "A2" << QStringList { "WDG DFU", "UPY DFU" } << "usb"
                                            << "" << 0;
    // The name is found in boot1, which gives usb, but the other id of boot1 must not join the
    // products.
    QTest::newRow("product takes its type's transport") << ""
                                                        << "UPY DFU"
                                                        << ""
                                                        << "" << QStringList { "UPY DFU" } << "usb"
                                                        << "" << 0;
    QTest::newRow("rs485 type with its port") << "boot3"
                                              << ""
                                              << "ttyUSB0"
                                              << "" << QStringList { "IO-8 DFU" } << "rs485"
                                              << "" << 0;
    // A refusal does not blank the target: products and transport are still filled in.
    QTest::newRow("rs485 type without a port")
        << "boot3"
        << ""
        << ""
        << "" << QStringList { "IO-8 DFU" } << "rs485"
        << "An unattended run needs the serial port given with --device" << 2;
    // The port is given here, so the missing-port refusal of the row above cannot hide this one.
    QTest::newRow("--serial on a serial line")
        << "boot3"
        << ""
        << "ttyUSB0"
        << "A1" << QStringList { "IO-8 DFU" } << "rs485"
        << "--serial selects a USB device by its serial number; devices on the serial line "
           "ttyUSB0 are chosen with --address"
        << 2;
    QTest::newRow("unknown type") << "boot9"
                                  << ""
                                  << ""
                                  << "" << QStringList() << ""
                                  << "Unknown bootloader type boot9" << 2;
    // The transport is known although there is nothing to look for, unlike the unknown type above,
    // where both stay empty.
    QTest::newRow("type without ids") << "boot5"
                                      << ""
                                      << ""
                                      << "" << QStringList() << "usb"
                                      << "No known devices for this type" << 2;
    QTest::newRow("unsupported transport")
        << "boot4"
        << ""
        << ""
        << "" << QStringList { "X" } << "can"
        << "The can transport is not supported by this version. Please upgrade." << 2;
    // boot6 lists this product but has no transport, so the lookup yields an empty text and the
    // run is refused.
    QTest::newRow("product of no type with a transport")
        << ""
        << "Y DFU"
        << ""
        << "" << QStringList { "Y DFU" } << ""
        << "Specify a transport for this product type" << 2;
}

void TestHeadlessRun::resolve()
{
    QFETCH(QString, type);
    QFETCH(QString, product);
    QFETCH(QString, device);
    QFETCH(QString, serial);
    QFETCH(QStringList, products);
    QFETCH(QString, transport);
    QFETCH(QString, refusal);
    QFETCH(int, status);

    // Members not set here keep the defaults of HidDFUParams.
    HidDFUParams params;
    params.type = type;
    params.product = product;
    params.device = device;
    params.serial = serial;
    const HeadlessRun::Target t = HeadlessRun::resolve(Catalogue, params);
    // Compared first because QCOMPARE leaves the function on a mismatch, and the refusal text
    // tells more than a differing status.
    QCOMPARE(t.refusal, refusal);
    QCOMPARE(t.status, status);
    QCOMPARE(t.transport, transport);
    // Rows with a refusal and an empty list, such as boot9 and boot5, leave the products
    // unchecked.
    if (refusal.isEmpty() || !products.isEmpty())
        QCOMPARE(t.products, products);
}

QTEST_GUILESS_MAIN(TestHeadlessRun)
#include "tst_headlessrun.moc"
