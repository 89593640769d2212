// The main window: form, catalogue loading (built-in and local copies),
// catalogue members that stay data, type selection with its prompts and
// refusals, the hand-over to a panel and its end, the command-line runs
// (--type, --product) and their refusals, the remembered geometry, and the
// translated window.
// Serial-port enumeration is covered by tst_mainwindow_serial, stopping a
// running flash by tst_mainwindow_stop, unattended ends by
// tst_mainwindow_unattended.
#include "mainwindowfixture.h"
#include "serialdialoganswerer.h"
#include "support/modalanswerer.h"
#include "support/nofileoverride.h"

#include "mainwindow/typeselector.h"
#include "dfu/hiddfu.h"
#include "catalogue/catalogue.h"
#include "updater/appupdater.h"
#include "yrversion.h"

#include <QCommandLineParser>
#include <QDir>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTranslator>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;

namespace {
// Title that the window's own message boxes carry; the refusal tests compare it literally.
const QString deviceDfu = QStringLiteral("DFU Device");
// The space at the end is part of the message, and productOption compares the whole text.
const QString notConnected = QStringLiteral("The device is not connected or is not in DFU mode. ");
// A product no type of the built-in catalogue lists.
const QString noProduct = QStringLiteral(
    "No device type of the catalogue lists the product Toaster. USB products: WDG DFU, IO DFU, "
    "UPY DFU, UPY WDFU, DFU HID Interface. Devices on a serial line are chosen by their type "
    "with --type (boot3) and their port with --device");
// typeOption also uses this title in its expected lists, as the sign that the serial dialog came
// up rather than a message box.
const QString serialDialogTitle = QStringLiteral("Serial connection");
// A serial port name that exists nowhere, so a panel never opens anything.
const QString noPort = QStringLiteral("yrnoport0");

// Gives null while the selector page is in front, because that page is no HIDDfu; the tests read
// null as "no panel was opened". The window must have its stacked widget, since the pointer from
// stack() is used unchecked.
HIDDfu *currentPanel(QWidget *window)
{
    return qobject_cast<HIDDfu *>(stack(window)->currentWidget());
}

// What start-up does with the local catalogue file.
enum CatalogueFate { Used, MovedAside, LeftInPlace };

// True only if the file opened and the whole of the data was taken; write() returns the number of
// bytes accepted, or -1. Unlike writeLocalCatalogue it does not create the folder, so the folder
// must exist already.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The marker text keeps a file that cannot be opened apart from an empty one. The "empty file" row
// of localCatalogue relies on this: with an empty array as the failure value, a lost file would
// compare equal to the expected empty content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// Each test opens a real window with openWindow(), drives it through its buttons, actions or
// command-line parameters, and reads the outcome from its widgets. The tests share the
// application's settings and one local catalogue path, so init() resets both before every function
// and every data row, and cleanup() removes what a test left at that path and beside it. A test
// that expects a dialog creates ModalAnswerer or SerialDialogAnswerer before the step that opens
// it, because a modal dialog without an answer would hold the test up.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form();
    void builtInCatalogue();
    void localCatalogue_data();
    void localCatalogue();
    void localCatalogueNotMovable();
    void localCatalogueUnreadable_data();
    void localCatalogueUnreadable();
    void catalogueKeysStayData();
    void refusedSelection_data();
    void refusedSelection();
    void prompts_data();
    void prompts();
    void cancelledDialogKeepsNothing();
    void typeOption_data();
    void typeOption();
    void productOption_data();
    void productOption();
    void commandLineRefused_data();
    void commandLineRefused();
    void panelHandOver();
    void geometry_data();
    void geometry();
    void translatedWindow();
};

// Runs once, ahead of the first init(). That order matters: init() uses a default QSettings, which
// finds its storage by the application's identity, so the identity has to be set first.
void TestMainWindow::initTestCase()
{
    initApplication();
}

// Runs before each data row too, so a row that stores a geometry or writes a catalogue does not
// influence the next one. A test that needs a local catalogue therefore writes it itself.
void TestMainWindow::init()
{
    resetSettings();
    removeLocalCatalogue();
}

// The name ending in .bad can be a file moved aside by the window or the directory made by
// localCatalogueNotMovable. Both kinds of removal are tried, and the one that does not fit the
// thing found there has no effect.
void TestMainWindow::cleanup()
{
    removeLocalCatalogue();
    QDir(localCataloguePath() + QStringLiteral(".bad")).removeRecursively();
    QFile::remove(localCataloguePath() + QStringLiteral(".bad"));
}

void TestMainWindow::form()
{
    auto w = openWindow();
    QCOMPARE(w->objectName(), QStringLiteral("YRHidDFUMain"));
    QCOMPARE(w->windowTitle(), QStringLiteral("YR DFU Utility " YR_VERSION_STRING));
    QVERIFY(!w->windowIcon().isNull());

    auto *central = w->findChild<QWidget *>(QStringLiteral("centralwidget"));
    QVERIFY(central);
    auto *layout = central->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
    QVERIFY(layout);
    QCOMPARE(layout->spacing(), 1);
    QCOMPARE(layout->contentsMargins(), QMargins(1, 1, 1, 1));
    QCOMPARE(stack(w.get())->currentIndex(), 0);
    QCOMPARE(stack(w.get())->currentWidget()->objectName(), QStringLiteral("selectorPage"));
    QVERIFY(statusBar(w.get()));

    auto *file = w->findChild<QMenu *>(QStringLiteral("menuFile"));
    auto *help = w->findChild<QMenu *>(QStringLiteral("menuHelp"));
    auto *check = w->findChild<QMenu *>(QStringLiteral("menuCheck_Updates"));
    QVERIFY(file && help && check);
    QCOMPARE(file->title(), QStringLiteral("File"));
    QCOMPARE(help->title(), QStringLiteral("Help"));
    QCOMPARE(check->title(), QStringLiteral("Check Updates"));

    const QList<QAction *> fileActions = file->actions();
    QCOMPARE(fileActions.size(), 6);
    QCOMPARE(fileActions.at(0), action(w.get(), "actionOpen"));
    QCOMPARE(fileActions.at(1), action(w.get(), "actionSaveLog"));
    QCOMPARE(fileActions.at(2), action(w.get(), "actionHistory"));
    QCOMPARE(fileActions.at(3), action(w.get(), "actionDisconnect"));
    QVERIFY(fileActions.at(4)->isSeparator());
    QCOMPARE(fileActions.at(5), action(w.get(), "actionExit"));
    QCOMPARE(help->actions().size(), 2);
    QCOMPARE(help->actions().at(0)->menu(), check);
    QCOMPARE(help->actions().at(1), action(w.get(), "actionAbout"));
    QCOMPARE(check->actions(), QList<QAction *> { action(w.get(), "actionUpdApplication") });

    QCOMPARE(action(w.get(), "actionOpen")->text(), QStringLiteral("Open firmware…"));
    QCOMPARE(action(w.get(), "actionOpen")->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    // Nothing to open a file for without a connected panel.
    QVERIFY(!action(w.get(), "actionOpen")->isEnabled());
    // No log to save without a panel.
    QCOMPARE(action(w.get(), "actionSaveLog")->text(), QStringLiteral("Save log…"));
    QVERIFY(!action(w.get(), "actionSaveLog")->isEnabled());
    QCOMPARE(action(w.get(), "actionDisconnect")->text(), QStringLiteral("Disconnect"));
    QCOMPARE(action(w.get(), "actionExit")->text(), QStringLiteral("Exit"));
    QCOMPARE(action(w.get(), "actionUpdApplication")->text(), QStringLiteral("Application"));
    QCOMPARE(action(w.get(), "actionAbout")->text(), QStringLiteral("About"));
    QVERIFY(!action(w.get(), "actionDisconnect")->isVisible());

    // The form's own initial size.
    YRHidDFUMain fresh { HidDFUParams() };
    QCOMPARE(fresh.size(), QSize(455, 338));
}

// init() has removed the local file, so these titles come from the catalogue built into the
// application. The order is that of the keys behind the buttons, not of their titles.
void TestMainWindow::builtInCatalogue()
{
    auto w = openWindow();
    QCOMPARE(buttonTitles(w.get()), QStringList({ "Boot A", "Boot B", "Boot C" }));

    QCommandLinkButton *a = button(w.get(), QStringLiteral("Boot A"));
    QCOMPARE(a->description(), QStringLiteral("Small-size devices (watchdog, yrtemp-1, etc)"));
    QCommandLinkButton *c = button(w.get(), QStringLiteral("Boot C"));
    QCOMPARE(c->description(), QStringLiteral("Devices with UART/RS485 interface"));
    QCOMPARE(button(w.get(), QStringLiteral("Boot B"))->description(),
             QStringLiteral("Medium-size devices (programmable controllers)"));
    // The entries stay data beside the buttons, never properties of them.
    for (QCommandLinkButton *b : buttons(w.get()))
        QCOMPARE(b->dynamicPropertyNames(), QList<QByteArray>());

    // A selection that does not come from a catalogue button does nothing.
    ModalAnswerer answerer;
    auto *selector = w->findChild<TypeSelector *>();
    QVERIFY(selector);
    // Invoked directly, the slot has no sender, so there is no button whose entry it could look
    // up.
    QVERIFY(QMetaObject::invokeMethod(selector, "buttonClicked"));
    QPushButton stray;
    // These properties would describe a valid USB choice if the slot read them from its sender. No
    // message and no change of page after the click show that it goes by the catalogue's own
    // buttons.
    stray.setProperty("transport", QStringLiteral("usb"));
    stray.setProperty("id", QStringList { QStringLiteral("IO DFU") });
    connect(&stray, SIGNAL(clicked()), selector, SLOT(buttonClicked()));
    stray.click();
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(stack(w.get())->currentIndex(), 0);

    // Boot A's entry: the USB transport and both product names.
    a->click();
    HIDDfu *panel = currentPanel(w.get());
    QVERIFY(panel);
    QCOMPARE(panel->transport(), QStringLiteral("usb"));
    // Compared as sets, because the order of the names is not what this test is about.
    QCOMPARE(QSet<QString>(panel->products().cbegin(), panel->products().cend()),
             QSet<QString>({ "WDG DFU", "IO DFU" }));
    QCOMPARE(answerer.count(), 0);
}

void TestMainWindow::localCatalogue_data()
{
    QTest::addColumn<QByteArray>("content");
    // A false value makes the test take all permissions off the file before the window opens.
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QStringList>("titles");
    // Stored as int because addColumn needs a type known to Qt's meta-type system, and
    // CatalogueFate is not registered there. The rows therefore cast the enumerators.
    QTest::addColumn<int>("fate");
    QTest::addColumn<QString>("why"); // reason given in the warning

    const QStringList builtIn { "Boot A", "Boot B", "Boot C" };
    // A valid object of exactly size bytes.
    const auto padded = [](int size) {
        // The document is 44 bytes long and its last two are the closing quote of "pad" and the
        // brace. Inserting at size() - 2 puts the filler between the two quotes: for a size of 100
        // that is 56 letters at offset 42, and the result is still valid JSON. The size must not
        // be below 44.
        QByteArray doc = R"({"devices":{"a":{"name":"Padded"}},"pad":""})";
        doc.insert(doc.size() - 2, QByteArray(size - doc.size(), 'p'));
        return doc;
    };
    const QString notObject = QStringLiteral("not a JSON object");
    QTest::newRow("invalid JSON") << QByteArray("{ \"devices\": { ") << true << builtIn
                                  << int(MovedAside) << notObject;
    QTest::newRow("empty file") << QByteArray() << true << builtIn << int(MovedAside) << notObject;
    QTest::newRow("array") << QByteArray("[1, 2]") << true << builtIn << int(MovedAside)
                           << notObject;
    // Without the explicit length the data would end at its first byte, a zero, and this row would
    // repeat the one for an empty file.
    QTest::newRow("binary") << QByteArray("\x00\xff\x10", 3) << true << builtIn << int(MovedAside)
                            << notObject;
    // Valid JSON that is refused for its length alone. Together with the next row it pins the
    // limit as inclusive: MaxFileBytes is accepted, one byte more is not.
    QTest::newRow("one byte over the cap")
        << padded(int(Catalogue::MaxFileBytes) + 1) << true << builtIn << int(MovedAside)
        << QStringLiteral("larger than 1 MiB");
    QTest::newRow("at the cap") << padded(int(Catalogue::MaxFileBytes)) << true
                                << QStringList { "Padded" } << int(Used) << QString();
    // The content itself is usable, so only the missing read permission can bring the built-in
    // titles up. A file that cannot be read is not judged bad and keeps its name.
    QTest::newRow("unreadable") << QByteArray(R"({"devices":{"a":{"name":"Mine"}}})") << false
                                << builtIn << int(LeftInPlace)
                                << QStringLiteral("Permission denied");
    // A usable local file replaces the built-in catalogue completely; none of the Boot titles
    // remain beside A, B and C.
    QTest::newRow("replaces, sorted by key")
        << QByteArray(R"({"devices":{"b":{"name":"B"},"a":{"name":"A"},"c":{"name":"C"}}})") << true
        << QStringList { "A", "B", "C" } << int(Used) << QString();
    QTest::newRow("boot10 before boot2")
        << QByteArray(R"({"devices":{"boot2":{"name":"two"},"boot10":{"name":"ten"}}})") << true
        << QStringList { "ten", "two" } << int(Used) << QString();
    // A JSON object counts as usable even with no devices in it. The window then offers no buttons
    // and does not fall back on the built-in catalogue.
    QTest::newRow("object without devices")
        << QByteArray(R"({"version":"9"})") << true << QStringList() << int(Used) << QString();
    // Each key gets a button, whatever its value is. A name that is missing or no text gives an
    // empty title, hence three empty strings.
    QTest::newRow("odd entries") << QByteArray(
        R"({"devices":{"a":{"name":5,"id":"x"},"b":[],"c":{"descr":"d"}}})")
                                 << true << QStringList { "", "", "" } << int(Used) << QString();
}

void TestMainWindow::localCatalogue()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    QFETCH(int, fate);
    QFETCH(QString, why);
    const QString path = localCataloguePath();
    const QString aside = path + QStringLiteral(".bad");
    QVERIFY(writeLocalCatalogue(content));
    // An older file set aside is replaced by the newer one.
    QVERIFY(writeFile(aside, "older"));

    switch (fate) {
    case MovedAside:
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Local device catalogue %1 cannot "
                                                               "be used \\(%2\\); moved to %3, "
                                                               "using the built-in catalogue$")
                                                    .arg(QRegularExpression::escape(path),
                                                         QRegularExpression::escape(why),
                                                         QRegularExpression::escape(aside))));
        break;
    case LeftInPlace:
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Local device catalogue %1 cannot "
                                                               "be read \\(.*%2.*\\); left in "
                                                               "place, using the built-in "
                                                               "catalogue$")
                                                    .arg(QRegularExpression::escape(path),
                                                         QRegularExpression::escape(why))));
        break;
    }
    std::unique_ptr<YRHidDFUMain> w;
    if (readable) {
        w = openWindow();
    } else {
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        const yrtest::NoFileOverride unreadable;
        if (QFile(path).open(QIODevice::ReadOnly)) {
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QSKIP("a file with no permissions stays readable here");
        }
        w = openWindow();
    }
    QTEST(buttonTitles(w.get()), "titles");

    // The user's bytes are never lost: in place, or moved aside whole.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (fate == MovedAside) {
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(readFile(aside), content);
    } else {
        QCOMPARE(readFile(path), content);
        QCOMPARE(readFile(aside), QByteArray("older"));
    }
}

void TestMainWindow::localCatalogueNotMovable()
{
    // Where the file cannot be moved aside (a directory holds the name), it
    // stays where it is, and the built-in catalogue is used all the same.
    const QString path = localCataloguePath();
    QVERIFY(writeLocalCatalogue("[]"));
    // The directory gets a child so that it is not empty. It can then be neither deleted like a
    // file nor replaced by renaming a file onto it.
    QVERIFY(QDir().mkpath(path + QStringLiteral(".bad/sub")));
    // Both %1 places receive the same path. The two reasons are matched loosely, because their
    // wording is not what this test checks.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Local device catalogue %1 cannot be "
                                                           "used \\(.+\\) and could not be moved "
                                                           "to %1\\.bad \\(.+\\); using the "
                                                           "built-in catalogue$")
                                                .arg(QRegularExpression::escape(path))));
    auto w = openWindow();
    QCOMPARE(buttonTitles(w.get()), QStringList({ "Boot A", "Boot B", "Boot C" }));
    QCOMPARE(readFile(path), QByteArray("[]"));
    QVERIFY(QDir(path + QStringLiteral(".bad/sub")).exists());
}

void TestMainWindow::localCatalogueUnreadable_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("directory") << false;
    // Opening it would block the window for ever.
    QTest::newRow("FIFO") << true;
}

void TestMainWindow::localCatalogueUnreadable()
{
    // Something that exists under the local name but is no regular file:
    // the built-in catalogue is used, and the thing is left where it is.
    QFETCH(bool, fifo);
    // mkfifo does not create parent folders, so the storage folder has to exist first.
    QVERIFY(QDir().mkpath(YRHidDBUpdater::localStorage()));
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(localCataloguePath()).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(localCataloguePath()));
    auto w = openWindow();
    QCOMPARE(buttonTitles(w.get()), QStringList({ "Boot A", "Boot B", "Boot C" }));
    // Asking whether the name exists does not open it, so this check cannot block on the FIFO.
    QVERIFY(QFileInfo::exists(localCataloguePath()));
}

void TestMainWindow::catalogueKeysStayData()
{
    // Keys a widget would take as its own properties: as properties of the
    // type's button they disabled it, and --type clicked nothing.
    QVERIFY(writeLocalCatalogue(R"({"devices":{"boot1":{
        "name": "Boot A", "descr": "d", "transport": "usb", "id": ["WDG DFU"],
        "enabled": false, "visible": false, "text": "Hijacked", "styleSheet": "background: red",
        "checkable": true, "objectName": "actionExit", "toolTip": "<b>x</b>"}}})"));
    ModalAnswerer answerer;
    auto w = openWindow();

    QCOMPARE(buttons(w.get()).size(), 1);
    QCommandLinkButton *b = buttons(w.get()).first();
    QVERIFY(b->isEnabled());
    QTRY_VERIFY(b->isVisible());
    QVERIFY(!b->isCheckable());
    QCOMPARE(b->text(), QStringLiteral("Boot A"));
    QCOMPARE(b->description(), QStringLiteral("d"));
    QCOMPARE(b->styleSheet(), QString());
    QCOMPARE(b->toolTip(), QString());
    // The object name is the one of the Exit action, so taking it over would give two objects of
    // the window the same name.
    QVERIFY(b->objectName() != QLatin1String("actionExit"));
    QCOMPARE(b->dynamicPropertyNames(), QList<QByteArray>());

    // --type finds and clicks it.
    HidDFUParams params;
    params.type = QStringLiteral("boot1");
    // The second window is complete before the assignment destroys the first, so b must not be
    // used from here on.
    w = openWindow(params);
    QTRY_VERIFY(currentPanel(w.get()));
    QCOMPARE(currentPanel(w.get())->products(), QStringList { "WDG DFU" });
    QCOMPARE(currentPanel(w.get())->transport(), QStringLiteral("usb"));
    QCOMPARE(answerer.count(), 0);
}

void TestMainWindow::refusedSelection_data()
{
    QTest::addColumn<QByteArray>("entry");
    // Icons and texts together tell the two refusals apart: an entry without usable products is
    // critical, an unsupported transport is a warning.
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");

    const int critical = QMessageBox::Critical, warning = QMessageBox::Warning;
    const QString noDevices = QStringLiteral("No known devices for this type");
    QTest::newRow("no id") << QByteArray(R"({"transport":"usb"})") << critical << noDevices;
    QTest::newRow("empty id") << QByteArray(R"({"transport":"usb","id":[]})") << critical
                              << noDevices;
    // The text is not taken as a list of one name, the same rule that tst_catalogue checks for
    // productNames.
    QTest::newRow("id not an array")
        << QByteArray(R"({"transport":"usb","id":"WDG DFU"})") << critical << noDevices;
    QTest::newRow("unknown transport")
        << QByteArray(R"({"transport":"can","id":["X"],"select":["serial"]})") << warning
        << "The can transport is not supported by this version. Please upgrade.";
    // Transport names are compared with regard to case, so USB is not usb, and the message repeats
    // the name as written.
    QTest::newRow("transport in capitals")
        << QByteArray(R"({"transport":"USB","id":["X"]})") << warning
        << "The USB transport is not supported by this version. Please upgrade.";
    // The two spaces in the expected text are right: an empty transport name is put between them.
    QTest::newRow("no transport")
        << QByteArray(R"({"id":["X"]})") << warning
        << "The  transport is not supported by this version. Please upgrade.";
    // The number is turned into text and refused by that name, not treated as missing.
    QTest::newRow("numeric transport")
        << QByteArray(R"({"id":["X"],"transport":5})") << warning
        << "The 5 transport is not supported by this version. Please upgrade.";
}

void TestMainWindow::refusedSelection()
{
    QFETCH(QByteArray, entry);
    // Wraps the row's entry into a whole document, for example
    // {"devices":{"k":{"transport":"usb"}}}.
    QVERIFY(writeLocalCatalogue(QByteArray(R"({"devices":{"k":)") + entry + "}}"));
    auto w = openWindow();
    QCOMPARE(buttons(w.get()).size(), 1);

    ModalAnswerer answerer;
    // The entries have no name, so the button's title is empty and it is taken by position instead
    // of by title.
    buttons(w.get()).first()->click();
    QTRY_COMPARE(answerer.count(), 1);
    const ModalRecord box = answerer.last();
    QCOMPARE(box.kind, QStringLiteral("message"));
    QCOMPARE(box.title, deviceDfu);
    QTEST(box.text, "text");
    QTEST(int(box.icon), "icon");
    QCOMPARE(box.buttons, QStringList { QStringLiteral("OK") });
    QCOMPARE(stack(w.get())->currentIndex(), 0);
}

void TestMainWindow::prompts_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<int>("address");
    // Fields of the serial dialog left to choose: a(ddress), b(aud); empty:
    // no dialog at all.
    QTest::addColumn<QString>("editable");

    // Only the address is missing here, so the dialog appears with the speed 57600 fixed.
    QTest::newRow("device and baud given") << noPort << 57600u << -1 << "a";
    QTest::newRow("device given") << noPort << 0u << -1 << "ab";
    // Only the sign decides whether an address counts as given: -5 leaves the field open, while
    // 300 in the next row is passed on to the panel unchanged.
    QTest::newRow("address -5 counts as not given") << noPort << 9600u << -5 << "a";
    QTest::newRow("address 300 taken as given") << noPort << 9600u << 300 << "";
    QTest::newRow("everything given") << noPort << 9600u << 7 << "";
}

// Sets some of the serial parameters, chooses Boot C and checks that the dialog leaves open
// exactly what was not given. The values the panel ends up with must be the given ones first and
// the chosen ones for the rest.
void TestMainWindow::prompts()
{
    QFETCH(QString, device);
    QFETCH(quint32, baud);
    QFETCH(int, address);
    QFETCH(QString, editable);

    HidDFUParams params;
    params.device = device;
    params.baud = baud;
    params.address = address;
    auto w = openWindow(params);

    ModalAnswerer answerer;
    SerialDialogAnswerer dialogs;
    // The same answer is queued for every row, and the answerer fills in only editable fields.
    // With device and speed given the panel gets address 12 and keeps 57600; with the device alone
    // it gets 12 and 230400. When everything is given the answer stays unused.
    dialogs.choose(QString(), 12, QStringLiteral("230400"));
    // click() returns only after the dialog has been answered and the panel set up, so the counts
    // can be read without waiting.
    button(w.get(), QStringLiteral("Boot C"))->click();

    QCOMPARE(dialogs.count(), editable.isEmpty() ? 0 : 1);
    if (!editable.isEmpty()) {
        const SerialDialogRecord shown = dialogs.last();
        QCOMPARE(shown.title, serialDialogTitle);
        // The port from the command line is shown, fixed.
        QCOMPARE(shown.ports, QStringList { device });
        QVERIFY(!shown.portEditable);
        QCOMPARE(shown.addressEditable, editable.contains(QLatin1Char('a')));
        QCOMPARE(shown.baudEditable, editable.contains(QLatin1Char('b')));
        // Proposed: scan the bus at the default speed, or what was given.
        QCOMPARE(shown.address, -1);
        // A speed of 0 stands for "not given" and shows up as the default 115200.
        QCOMPARE(shown.baud, QString::number(baud != 0 ? baud : 115200u));
        QVERIFY(shown.accepted);
    }
    QCOMPARE(answerer.count(), 0);

    // The panel took the choices; the consumed parameters are cleared.
    HIDDfu *panel = currentPanel(w.get());
    QVERIFY2(panel, qPrintable(answerer.dump()));
    QCOMPARE(panel->transport(), QStringLiteral("rs485"));
    QCOMPARE(panel->medium(), device);
    QCOMPARE(panel->baudrate(), baud != 0 ? baud : 230400u);
    // Follows the same rule of the sign: 7 and 300 are kept, while -1 and -5 give way to the
    // chosen 12.
    QCOMPARE(panel->address(), address >= 0 ? address : 12);
    QCOMPARE(QSet<QString>(panel->products().cbegin(), panel->products().cend()),
             QSet<QString>({ "UART", "RS485" }));
    QVERIFY(action(w.get(), "actionDisconnect")->isVisible());
}

void TestMainWindow::cancelledDialogKeepsNothing()
{
    HidDFUParams params;
    // Only the port is given, so address and speed both have to be asked for.
    params.device = noPort;
    auto w = openWindow(params);
    QCommandLinkButton *bootC = button(w.get(), QStringLiteral("Boot C"));

    ModalAnswerer answerer;
    SerialDialogAnswerer dialogs;
    // Cancelled after choosing: nothing starts, no message.
    dialogs.cancel();
    bootC->click();
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(stack(w.get())->currentIndex(), 0);

    // The next choice asks again, proposing the same as the first time.
    dialogs.clear();
    // The speed is left as proposed. That 115200 reaches the panel below shows that the dialog's
    // proposal is used when nobody changes it.
    dialogs.choose(QString(), 3);
    bootC->click();
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().address, -1);
    QCOMPARE(dialogs.last().baud, QStringLiteral("115200"));
    QVERIFY(dialogs.last().accepted);
    QCOMPARE(answerer.count(), 0);
    QVERIFY(currentPanel(w.get()));
    QCOMPARE(currentPanel(w.get())->baudrate(), 115200u);
    QCOMPARE(currentPanel(w.get())->address(), 3);
    // The port given on the command line outlives the cancelled attempt and serves the second one.
    QCOMPARE(currentPanel(w.get())->medium(), noPort);
}

void TestMainWindow::typeOption_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QStringList>("expected"); // texts of the boxes and prompts

    QTest::newRow("boot3 prompts") << "boot3"
                                   << "" << QStringList { serialDialogTitle };
    // No message box and no dialog are expected; the window simply stays on the selector.
    QTest::newRow("unknown type does nothing") << "boot9"
                                               << "" << QStringList();
    // The product message alone is expected. Had boot3 been followed too, the serial dialog's
    // title would stand in the list as well.
    QTest::newRow("product wins over type") << "boot3"
                                            << "Nothing such"
                                            << QStringList { QString(noProduct).replace(
                                                   "Toaster", "Nothing such") };
}

void TestMainWindow::typeOption()
{
    QFETCH(QString, type);
    QFETCH(QString, product);
    QFETCH(QStringList, expected);

    // Both answerers exist before the window, because the run started by --type may open its
    // dialog while openWindow() is still waiting.
    ModalAnswerer answerer;
    // The serial dialog, if one came, is cancelled.
    SerialDialogAnswerer dialogs;
    HidDFUParams params;
    params.type = type;
    params.product = product;
    params.device = noPort;
    auto w = openWindow(params);
    // Waits only in rows that expect something; with an empty list the first half is true and the
    // wait is skipped.
    QVERIFY(expected.isEmpty()
            || QTest::qWaitFor([&] { return answerer.count() + dialogs.count() > 0; }, 5000));
    // Nothing further arrives.
    QTest::qWait(100);
    // Message texts are listed before dialog titles, whatever order they came in. That is enough
    // here, since no row expects more than one.
    QStringList shown;
    for (const ModalRecord &r : answerer.records())
        shown << r.text;
    for (const SerialDialogRecord &r : dialogs.records())
        shown << r.title;
    QCOMPARE(shown, expected);
    QCOMPARE(stack(w.get())->currentIndex(), 0);
}

void TestMainWindow::productOption_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("transport"); // of the panel; empty: refused
    QTest::addColumn<QString>("message");

    QTest::newRow("IO DFU") << "IO DFU"
                            << ""
                            << "usb"
                            << "";
    QTest::newRow("WDG DFU") << "WDG DFU"
                             << ""
                             << "usb"
                             << "";
    // A product on a serial line needs a port. Without --device the run ends in a message and does
    // not open the serial dialog.
    QTest::newRow("UART without device") << "UART"
                                         << ""
                                         << "" << notConnected;
    QTest::newRow("RS485 with device") << "RS485" << noPort << "rs485"
                                       << "";
    // The product is looked up in the catalogue first, so a port given with it makes no
    // difference.
    QTest::newRow("not in catalogue") << "Toaster" << noPort << "" << noProduct;
}

void TestMainWindow::productOption()
{
    QFETCH(QString, product);
    QFETCH(QString, device);
    QFETCH(QString, transport);
    QFETCH(QString, message);

    ModalAnswerer answerer;
    HidDFUParams params;
    params.product = product;
    params.device = device;
    auto w = openWindow(params);

    // An empty transport marks a refusal: one message, and the selector stays in front.
    if (transport.isEmpty()) {
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().text, message);
        QCOMPARE(answerer.last().title, deviceDfu);
        QCOMPARE(stack(w.get())->currentIndex(), 0);
        return;
    }
    QTRY_VERIFY(currentPanel(w.get()));
    HIDDfu *panel = currentPanel(w.get());
    QCOMPARE(panel->transport(), transport);
    // Only the named product is searched for, and no prompt was shown.
    QCOMPARE(panel->products(), QStringList { product });
    QCOMPARE(panel->medium(), device);
    // Unlike a choice by button, a run by product does not ask for what is missing: it takes the
    // default speed and -1, which stands for scanning the bus.
    QCOMPARE(panel->baudrate(), 115200u);
    QCOMPARE(panel->address(), -1);
    QCOMPARE(answerer.count(), 0);
}

void TestMainWindow::commandLineRefused_data()
{
    QTest::addColumn<QStringList>("args"); // "@fifo", "@dir", "@file": paths made by the test
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");

    const int warning = QMessageBox::Warning, critical = QMessageBox::Critical;
    // @file is a regular file that exists, so the address is the only thing wrong in this row.
    QTest::newRow("address") << QStringList { "--type",    "boot3", "--device", "yrnoport0",
                                              "--address", "0x9",   "--file",   "@file" }
                             << warning << "Invalid --address 0x9: use a bus address from 0 to 254";
    // The number is 2 to the power of 32, one more than an unsigned 32-bit value can hold. Cut to
    // 32 bits it would become 0, which means "not given", so the row shows that it is refused and
    // not wrapped.
    QTest::newRow("baud") << QStringList { "--product", "RS485",  "--device",
                                           "yrnoport0", "--baud", "4294967296" }
                          << warning
                          << "Invalid --baud 4294967296: use a speed from 1200 to 4000000 bit/s";
    QTest::newRow("timeout") << QStringList { "--type", "boot1", "--timeout", "-5" } << warning
                             << "Invalid --timeout -5: use a whole number of seconds from 1 to "
                                "2147483";
    // Opening a FIFO for reading waits for a writer, so the kind of file must be found out without
    // opening it in that way.
    QTest::newRow("FIFO as file") << QStringList { "--type", "boot1", "--file", "@fifo" }
                                  << critical
                                  << "Cannot read firmware file @fifo: not a regular file";
    QTest::newRow("directory as file")
        << QStringList { "--product", "WDG DFU", "--file", "@dir" } << critical
        << "Cannot read firmware file @dir: not a regular file";
}

// Runs the arguments through the real parser, so that both the reading of the options and the
// window's reaction are covered. The files they name are made in a temporary directory, which is
// removed at the end.
void TestMainWindow::commandLineRefused()
{
    QFETCH(QStringList, args);
    QFETCH(int, icon);
    QFETCH(QString, text);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fw.dfu"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile file(dir.filePath(QStringLiteral("real.dfu")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QStringList paths { "@fifo", fifo, "@dir", dir.path(), "@file", file.fileName() };
    // The list holds pairs, a placeholder at an even index and its path after it. Replacing it in
    // the arguments and in the expected text keeps the two in step, as the message names the path.
    for (int i = 0; i < paths.size(); i += 2) {
        args.replaceInStrings(paths.at(i), paths.at(i + 1));
        text.replace(paths.at(i), paths.at(i + 1));
    }

    QCommandLineParser parser;
    CommandLine::setup(parser);
    // parse() only reports a failure, where process() would end the test program. The first
    // element takes the place of the program name, which the parser does not read as an option.
    QVERIFY(parser.parse(QStringList { "yrhiddfu" } + args));
    ModalAnswerer answerer;
    // The serial dialog, if one came, would be cancelled.
    SerialDialogAnswerer dialogs;
    auto w = openWindow(CommandLine::params(parser));

    // The refusal comes first and alone: no prompt, no panel, no search.
    QTRY_COMPARE(answerer.count(), 1);
    // Leaves time for a second box, a dialog or a panel to turn up, so that the following checks
    // mean something.
    QTest::qWait(200);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(dialogs.count(), 0);
    const ModalRecord box = answerer.last();
    QCOMPARE(box.kind, QStringLiteral("message"));
    QCOMPARE(box.title, deviceDfu);
    QCOMPARE(box.text, text);
    QCOMPARE(int(box.icon), icon);
    QCOMPARE(stack(w.get())->currentIndex(), 0);
    QVERIFY(!currentPanel(w.get()));
    // An interactive run keeps its window and its update check.
    QVERIFY(w->isVisible());
    QVERIFY(w->findChild<AppUpdater *>());

    // The refused value was not kept: choosing Boot C asks for the address.
    if (args.contains(QStringLiteral("0x9"))) {
        // Dropping the refusal lets the next count show whether choosing Boot C brings a new
        // message.
        answerer.clear();
        button(w.get(), QStringLiteral("Boot C"))->click();
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(dialogs.count(), 1);
        // Had an address been kept, the field would be fixed and the proposal would not be -1.
        QVERIFY(dialogs.last().addressEditable);
        QCOMPARE(dialogs.last().address, -1);
    }
}

void TestMainWindow::panelHandOver()
{
    // Created in the home directory so that a name starting with ~/ leads to it. The object
    // deletes the file when the test ends.
    QTemporaryFile firmware(QDir::homePath() + QStringLiteral("/fwXXXXXX.dfu"));
    QVERIFY(firmware.open());
    const QString tildeName = QStringLiteral("~/") + QFileInfo(firmware.fileName()).fileName();

    HidDFUParams params;
    params.type = QStringLiteral("boot1");
    params.file = tildeName;
    auto w = openWindow(params);
    ModalAnswerer answerer;

    QTRY_VERIFY(currentPanel(w.get()));
    // QPointer turns null when the panel is destroyed, which is how this test follows each panel's
    // lifetime.
    QPointer<HIDDfu> first = currentPanel(w.get());
    QCOMPARE(QSet<QString>(first->products().cbegin(), first->products().cend()),
             QSet<QString>({ "WDG DFU", "IO DFU" }));
    // The panel receives the resolved path, not the text with the tilde.
    QCOMPARE(first->file(), QFileInfo(firmware.fileName()).canonicalFilePath());
    QVERIFY(!first->accept());
    QVERIFY(action(w.get(), "actionDisconnect")->isVisible());

    // File > Disconnect discards the panel and shows the selector again.
    action(w.get(), "actionDisconnect")->trigger();
    // Waits, because the panel may be deleted only after control is back in the event loop;
    // replacing a panel further down is checked without waiting.
    QTRY_VERIFY(!first);
    QCOMPARE(stack(w.get())->currentIndex(), 0);
    // Only the selector page is left, so the discarded panel was also taken out of the stack.
    QCOMPARE(stack(w.get())->count(), 1);
    QVERIFY(!action(w.get(), "actionDisconnect")->isVisible());

    // The next panel gets the same file again; a choice started while a panel
    // exists replaces it at once.
    button(w.get(), QStringLiteral("Boot B"))->click();
    QPointer<HIDDfu> second = currentPanel(w.get());
    QVERIFY(second);
    QCOMPARE(second->file(), QFileInfo(firmware.fileName()).canonicalFilePath());
    button(w.get(), QStringLiteral("Boot A"))->click();
    QVERIFY(!second);
    QVERIFY(currentPanel(w.get()));
    // The selector and one panel: the replaced one does not stay behind as a third page.
    QCOMPARE(stack(w.get())->count(), 2);

    // A panel that ends by itself without success (finished) stays with its
    // log and offers "Try again"; File > Disconnect then returns to the
    // selector.
    QPointer<HIDDfu> third = currentPanel(w.get());
    // Raises the signal from outside to act out a panel that ends by itself, as no device is there
    // to do it.
    emit third->finished();
    QVERIFY(third);
    QCOMPARE(currentPanel(w.get()), third.data());
    QVERIFY(third->retryOffered());
    QVERIFY(action(w.get(), "actionDisconnect")->isVisible());
    action(w.get(), "actionDisconnect")->trigger();
    QTRY_VERIFY(!third);
    QCOMPARE(stack(w.get())->currentIndex(), 0);
    QCOMPARE(answerer.count(), 0);

    // A file that does not exist reaches the panel as no file.
    HidDFUParams missing;
    missing.product = QStringLiteral("IO DFU");
    missing.file = QStringLiteral("~/no-such-firmware.dfu");
    auto w2 = openWindow(missing);
    QTRY_VERIFY(currentPanel(w2.get()));
    QCOMPARE(currentPanel(w2.get())->file(), QString());
}

void TestMainWindow::geometry_data()
{
    QTest::addColumn<QByteArray>("stored"); // empty: what a closed window stored
    QTest::addColumn<QRect>("expected"); // null: the form's own size
    QTest::newRow("remembered") << QByteArray() << QRect(120, 90, 640, 480);
    QTest::newRow("garbage") << QByteArray("not a geometry") << QRect();
}

// For the "remembered" row a first window is moved, resized and closed, and a second one must open
// in the same place. For "garbage" the stored value is written directly, and the window must fall
// back on the form's own size.
void TestMainWindow::geometry()
{
    QFETCH(QByteArray, stored);
    QFETCH(QRect, expected);
    // Closing the only window must not end the test's event loops.
    QApplication::setQuitOnLastWindowClosed(false);
    if (stored.isEmpty()) {
        auto w = openWindow();
        w->setGeometry(expected);
        // The window system may apply a new geometry with a delay, and closing earlier could store
        // the old one.
        QTRY_COMPARE(w->geometry(), expected);
        QVERIFY(w->close());
        QVERIFY(QSettings().contains(QStringLiteral("UI/Geometry")));
    } else {
        // Written after init() has cleared the settings and before the window that reads it is
        // created.
        QSettings().setValue(QStringLiteral("UI/Geometry"), stored);
    }
    auto w = openWindow();
    if (expected.isNull())
        QCOMPARE(w->size(), QSize(455, 338));
    else
        QCOMPARE(w->geometry(), expected);
    // The flag belongs to the whole application, so it goes back to Qt's default for the tests
    // that follow.
    QApplication::setQuitOnLastWindowClosed(true);
}

void TestMainWindow::translatedWindow()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/lang/yrhiddfu_ru.qm")));
    // Installed before the windows are built, so their texts are looked up through it from the
    // start.
    QCoreApplication::installTranslator(&translator);
    {
        // The inner block destroys both windows before the translator is removed, so neither of
        // them has to deal with the language changing back.
        auto w = openWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("Утилита YR DFU " YR_VERSION_STRING));
        QCOMPARE(w->findChild<QMenu *>(QStringLiteral("menuFile"))->title(),
                 QStringLiteral("Файл"));
        QCOMPARE(action(w.get(), "actionAbout")->text(), QStringLiteral("О программе"));
        QCOMPARE(action(w.get(), "actionOpen")->text(), QStringLiteral("Открыть прошивку…"));

        // The queue stays empty, so the dialog is recorded and then cancelled; its title is all
        // this test needs.
        SerialDialogAnswerer dialogs;
        HidDFUParams params;
        params.device = noPort;
        auto w2 = openWindow(params);
        button(w2.get(), QStringLiteral("Boot C"))->click();
        QCOMPARE(dialogs.count(), 1);
        // The serial dialog speaks the language too.
        QCOMPARE(dialogs.last().title, QStringLiteral("Последовательное подключение"));
    }
    QCoreApplication::removeTranslator(&translator);
}

// The tests use widgets, so this main creates a full QApplication, unlike the one of
// tst_catalogue.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
