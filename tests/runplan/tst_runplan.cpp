// What every driver makes of the command line and the catalogue before it
// touches a device: the products and the transport of a type or a product,
// each reason a run cannot start with the status it ends with, which
// catalogue is used (and what happens to a local copy that cannot be), and
// the types --help lists.
#include "runplan/runplan.h"

#include "dfu/engine/outcome.h"
#include "resources/resources.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

// Most tests build a RunPlan from HidDFUParams, call one step of it and compare the returned bool,
// the refusal text and the status. The state they share is the local catalogue file: resolve() and
// catalogueInUse() write it before the plan loads it, and cleanup() takes it away again. The
// application names and the test mode of QStandardPaths are set once in initTestCase(), before a
// test asks for the path.
class TestRunPlan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this after each test function and after each data row, so a row starts without
    // the local catalogue or the ".bad" copy of the row before it.
    void cleanup();
    void resolve_data();
    void resolve();
    void options_data();
    void options();
    void catalogueInUse_data();
    void catalogueInUse();
    void typesHelp();

private:
    static bool writeLocal(const QByteArray &data);
};

namespace {
// Each entry stands for one case of resolve_data(): boot1 repeats an id, boot3 is on a serial
// line, boot4 has a transport that is refused, boot5 lists no ids, boot6 names no transport and
// boot7 writes it in capitals. The expected refusals quote these ids: the list of USB products is
// "WDG DFU, UPY DFU", without Z DFU, whose transport is "USB" and not "usb". A change here has to
// be carried into those texts.
const QByteArray Fixture = R"({"devices":{
    "boot1":{"name":"A","transport":"usb","id":["WDG DFU","WDG DFU","UPY DFU"]},
    "boot3":{"name":"B","transport":"rs485","id":["IO-8 DFU"],"select":["serial"]},
    "boot4":{"name":"C","transport":"can","id":["X"]},
    "boot5":{"name":"D","transport":"usb"},
    "boot6":{"name":"E","id":["Y DFU"]},
    "boot7":{"name":"F","transport":"USB","id":["Z DFU"]}
}})";
} // namespace

// Replaces the local catalogue with data and returns true only if the file opened and took every
// byte. The QFile is closed, and so flushed, when it goes out of scope, which lets a plan created
// afterwards read the whole content.
bool TestRunPlan::writeLocal(const QByteArray &data)
{
    const QString path = RunPlan::localCataloguePath();
    // QFile creates no directories, and cleanup() removes this one after each row. The result can
    // be ignored because a missing directory makes the open below fail.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

void TestRunPlan::initTestCase()
{
    // Rows without a usable local copy expect boot1 from the built-in catalogue, so the resources
    // have to be registered before any plan loads one.
    yr::initResources();
    QCoreApplication::setOrganizationName(QStringLiteral("Ferrund"));
    QCoreApplication::setApplicationName(QStringLiteral("YRHidDFU"));
    // From here on QStandardPaths gives test locations instead of the user's own. This has to
    // precede the first use of a path, as cleanup() deletes a directory with all it holds.
    QStandardPaths::setTestModeEnabled(true);
}

void TestRunPlan::cleanup()
{
    // The directory goes rather than the file alone, since a catalogue moved aside lies next to it
    // as ".bad".
    QDir(QFileInfo(RunPlan::localCataloguePath()).path()).removeRecursively();
}

// A row gives either a type or a product, not both. An empty refusal means that resolve() has to
// succeed with status 0; the refused rows all end with status 2.
void TestRunPlan::resolve_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("products");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("status");

    // Three ids in the fixture become two products: the second "WDG DFU" is dropped and the order
    // of first appearance stays.
    QTest::newRow("usb type, duplicate ids once")
        << "boot1"
        << ""
        << ""
        << "" << QStringList { "WDG DFU", "UPY DFU" } << "usb"
        << "" << 0;
    // A serial number is accepted for USB and does not narrow the product list.
    QTest::newRow("usb type with --serial") << "boot1"
                                            << ""
                                            << ""
                                            << "A2" << QStringList { "WDG DFU", "UPY DFU" } << "usb"
                                            << "" << 0;
    // UPY DFU is the second id of boot1. The target takes "usb" from that type but keeps only the
    // product asked for, not WDG DFU as well.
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
    // Products and transport are expected even though the run is refused: the target is filled in
    // before the missing port is reported.
    QTest::newRow("rs485 type without a port")
        << "boot3"
        << ""
        << ""
        << "" << QStringList { "IO-8 DFU" } << "rs485"
        << "An unattended run needs the serial port given with --device" << 2;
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
    // boot5 exists, so its transport "usb" is reported along with the refusal, unlike the unknown
    // type above, which leaves the transport empty.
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
    // boot6 does list Y DFU but has no transport to pass on. That gives a different refusal from a
    // product that no type lists.
    QTest::newRow("product of no type with a transport")
        << ""
        << "Y DFU"
        << ""
        << "" << QStringList { "Y DFU" } << ""
        << "Specify a transport for this product type" << 2;
    // Transport names are compared exactly, for a type and for a product.
    const QString upgrade
        = QStringLiteral("The USB transport is not supported by this version. Please upgrade.");
    QTest::newRow("USB type") << "boot7"
                              << ""
                              << ""
                              << "" << QStringList { "Z DFU" } << "USB" << upgrade << 2;
    QTest::newRow("product of a USB type")
        << ""
        << "Z DFU"
        << ""
        << "" << QStringList { "Z DFU" } << "USB" << upgrade << 2;
    // A product no type lists: the USB products there are, and how a device
    // on a serial line is chosen instead.
    QTest::newRow("product of no type")
        << ""
        << "IO-9 DFU"
        << "ttyUSB0"
        << "" << QStringList { "IO-9 DFU" } << ""
        << "No device type of the catalogue lists the product IO-9 DFU. USB products: WDG DFU, "
           "UPY DFU. Devices on a serial line are chosen by their type with --type (boot3) and "
           "their port with --device"
        << 2;
}

void TestRunPlan::resolve()
{
    QFETCH(QString, type);
    QFETCH(QString, product);
    QFETCH(QString, device);
    QFETCH(QString, serial);
    QFETCH(QStringList, products);
    QFETCH(QString, transport);
    QFETCH(QString, refusal);
    QFETCH(int, status);

    HidDFUParams params;
    params.type = type;
    params.product = product;
    params.device = device;
    params.serial = serial;
    // The fixture is stored as the local copy, which loadCatalogue() prefers to the built-in
    // catalogue. It has to be in place before that call.
    QVERIFY(writeLocal(Fixture));
    RunPlan plan(params);
    QVERIFY(plan.loadCatalogue());
    // An empty notice confirms that the fixture was used as it is and not moved aside in favour of
    // the built-in catalogue.
    QCOMPARE(plan.catalogueNotice(), QString());
    QCOMPARE(plan.resolve(RunPlan::Use::Unattended), refusal.isEmpty());
    QCOMPARE(plan.refusal(), refusal);
    QCOMPARE(plan.status(), status);
    QCOMPARE(plan.target().transport, transport);
    // A refused row with an empty product list leaves the products unchecked; the unknown type and
    // the type without ids are such rows.
    if (refusal.isEmpty() || !products.isEmpty())
        QCOMPARE(plan.target().products, products);
}

void TestRunPlan::options_data()
{
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("file"); // "@file", "@fifo", "@dir", "@missing"
    QTest::addColumn<QString>("refusal"); // "@path" stands for the file given
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("fileRefused");

    QTest::newRow("unattended, all given") << true << "boot1"
                                           << "@file"
                                           << "" << 0 << false;
    QTest::newRow("unattended, no type")
        << true << ""
        << "@file"
        << "An unattended run needs the device type given with --type or the product given with "
           "--product"
        << 2 << false;
    QTest::newRow("unattended, no file")
        << true << "boot1"
        << ""
        << "An unattended run needs the firmware package given with --file" << 2 << false;
    // A file that cannot be used ends with status 3 and sets fileRefused(), while a missing option
    // ends with status 2 and does not.
    QTest::newRow("unattended, missing file") << true << "boot1"
                                              << "@missing"
                                              << "Cannot read firmware file @path" << 3 << true;
    // A blocking open of a FIFO for reading waits for a writer, and this one has none, so the
    // refusal has to come without such a wait.
    QTest::newRow("unattended, FIFO")
        << true << "boot1"
        << "@fifo"
        << "Cannot read firmware file @path: not a regular file" << 3 << true;
    QTest::newRow("interactive, nothing given") << false << ""
                                                << ""
                                                << "" << 0 << false;
    // Interactively a missing file only means that none is preselected.
    QTest::newRow("interactive, missing file") << false << ""
                                               << "@missing"
                                               << "" << 0 << false;
    // A directory exists but is no regular file, so it is refused interactively too, where a
    // missing file is let through.
    QTest::newRow("interactive, directory")
        << false << ""
        << "@dir"
        << "Cannot read firmware file @path: not a regular file" << 3 << true;
}

// No catalogue is written or loaded here: checkOptions() is called on a plan that has only its
// parameters.
void TestRunPlan::options()
{
    QFETCH(bool, unattended);
    QFETCH(QString, type);
    QFETCH(QString, file);
    QFETCH(QString, refusal);
    QFETCH(int, status);
    QFETCH(bool, fileRefused);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile package(dir.filePath(QStringLiteral("fw.dfu")));
    // Opening for writing creates the file, which stays empty. The row with everything given still
    // succeeds, so the content of the package plays no part in this check.
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.close();
    const QString fifo = dir.filePath(QStringLiteral("fifo.dfu"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QMap<QString, QString> paths { { "@file", package.fileName() },
                                         { "@fifo", fifo },
                                         { "@dir", dir.path() },
                                         { "@missing", dir.filePath("gone.dfu") } };
    HidDFUParams params;
    params.type = type;
    // An empty name is not a key of the map, so value() returns an empty string and the plan gets
    // no file.
    params.file = paths.value(file);
    // The temporary directory has a new name in each run, so the path can be filled into the
    // expected text only now.
    refusal.replace(QStringLiteral("@path"), params.file);

    RunPlan plan(params);
    QCOMPARE(plan.checkOptions(unattended ? RunPlan::Use::Unattended : RunPlan::Use::Interactive),
             refusal.isEmpty());
    QCOMPARE(plan.refusal(), refusal);
    QCOMPARE(plan.status(), status);
    QCOMPARE(plan.fileRefused(), fileRefused);
    // file() is set only for the accepted regular file, and then as a canonical path, because the
    // temporary directory may be reached through a symbolic link. A missing file in interactive
    // use is not refused, yet file() stays empty.
    const bool kept = refusal.isEmpty() && file == QLatin1String("@file");
    QCOMPARE(plan.file(), kept ? QFileInfo(package).canonicalFilePath() : QString());
}

void TestRunPlan::catalogueInUse_data()
{
    QTest::addColumn<QByteArray>("local"); // empty: none
    QTest::addColumn<QString>("firstKey");
    QTest::addColumn<bool>("movedAside");

    QTest::newRow("none") << QByteArray() << "boot1" << false;
    QTest::newRow("usable") << QByteArray(R"({"devices":{"mine":{"transport":"usb","id":["A"]}}})")
                            << "mine" << false;
    QTest::newRow("not JSON") << QByteArray("{devices") << "boot1" << true;
    // Valid JSON, but with an array at the top instead of an object, so parsing the syntax alone
    // would not reject it.
    QTest::newRow("an array") << QByteArray("[1, 2]") << "boot1" << true;
    // One byte more than Catalogue::MaxFileBytes, the smallest size beyond the limit.
    QTest::newRow("too large") << QByteArray(int(Catalogue::MaxFileBytes) + 1, ' ') << "boot1"
                               << true;
}

void TestRunPlan::catalogueInUse()
{
    QFETCH(QByteArray, local);
    QFETCH(QString, firstKey);
    QFETCH(bool, movedAside);

    const QString path = RunPlan::localCataloguePath();
    const QString aside = path + QStringLiteral(".bad");
    if (!local.isEmpty())
        QVERIFY(writeLocal(local));
    // Reading for --help changes nothing.
    QCOMPARE(RunPlan::readOnlyCatalogue().value(0).key, firstKey);
    // This has to be checked before loadCatalogue(), which may move the file: an unusable copy
    // must still be in its place here.
    QCOMPARE(QFileInfo::exists(path), !local.isEmpty());

    // The braces matter: with parentheses this would declare a function named plan instead of an
    // object.
    RunPlan plan { HidDFUParams() };
    // Loading succeeds in every row, also with an unusable local copy, because the built-in
    // catalogue takes its place.
    QVERIFY(plan.loadCatalogue());
    QCOMPARE(plan.entries().value(0).key, firstKey);
    // The user's file is never deleted: moved aside whole, and said.
    QCOMPARE(QFileInfo::exists(aside), movedAside);
    QCOMPARE(QFileInfo::exists(path), !local.isEmpty() && !movedAside);
    QCOMPARE(plan.catalogueNotice().contains(aside), movedAside);
    if (movedAside) {
        QFile kept(aside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The copy must match byte for byte, so that the user can still repair what was moved
        // aside.
        QCOMPARE(kept.readAll(), local);
    }
}

void TestRunPlan::typesHelp()
{
    QList<CatalogueEntry> entries;
    QVERIFY(Catalogue::parse(R"({"devices":{
        "b1":{"name":"Boot A","descr":"Small\n devices","transport":"usb"},
        "b2":{"transport":"rs485"}}})",
                             &entries));
    // The line break and the space after it in b1's description shrink to one space, which keeps
    // each type on its own line. b2 has neither name nor description and is listed by its key
    // alone, without brackets or colon.
    QCOMPARE(RunPlan::typesHelp(entries),
             QStringLiteral("Types (--type):\n  b1 (Boot A): Small devices\n  b2\n"));
    QCOMPARE(RunPlan::typesHelp({}), QStringLiteral("Types (--type):\n  none\n"));
}

// Creates a QCoreApplication only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestRunPlan)
#include "tst_runplan.moc"
