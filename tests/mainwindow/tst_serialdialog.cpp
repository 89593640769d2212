// The serial connection dialog fed with a list of ports: the port labels
// with hex USB ids, scanning the bus against one address, the typed speed
// and when OK may be pressed, the values remembered per port (and what a
// broken stored value gives), fixed and hidden fields.
#include "mainwindow/baudvalidator.h"
#include "mainwindow/serialdialog.h"
#include "serial/serialdefaults.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

// Lets a Port travel inside a QVariant, which the "port" column of portLabels_data and the QFETCH
// in portLabels both need. It has to stay outside the unnamed namespace, because the macro
// specialises a Qt template.
Q_DECLARE_METATYPE(SerialDialog::Port)

namespace {
SerialDialog::Port usbPort(const QString &name, quint16 vid, quint16 pid, const QString &descr)
{
    SerialDialog::Port port;
    port.name = name;
    port.description = descr;
    port.hasUsbIds = true;
    port.vendorId = vid;
    port.productId = pid;
    return port;
}

// Leaves hasUsbIds and both ids at the defaults of Port. The rows without USB ids rest on
// hasUsbIds starting out false.
SerialDialog::Port plainPort(const QString &name, const QString &descr = QString())
{
    SerialDialog::Port port;
    port.name = name;
    port.description = descr;
    return port;
}

// Two adapters and a built-in port.
QList<SerialDialog::Port> threePorts()
{
    // The order matters to the tests. ttyUSB0 comes first and is the port a dialog starts on when
    // no usable last port is stored, and fixedAndHiddenFields takes ttyUSB1 as element 1.
    return { usbPort(QStringLiteral("ttyUSB0"), 0x0403, 0x6001, QStringLiteral("FT232R USB UART")),
             usbPort(QStringLiteral("ttyUSB1"), 0x1209, 0x000a, QStringLiteral("RS485 adapter")),
             plainPort(QStringLiteral("ttyS0")) };
}

// The dialog's widgets by object name.
struct View
{
    // The pointers belong to the dialog, so a View must not outlive it. A combo, radio button or
    // spin box that is not found gives null, which complete() reports. The button box has to exist
    // already, since button() is called on it right here.
    explicit View(SerialDialog *d)
        : port(d->findChild<QComboBox *>(QStringLiteral("portCombo")))
        , scan(d->findChild<QRadioButton *>(QStringLiteral("scanRadio")))
        , single(d->findChild<QRadioButton *>(QStringLiteral("addressRadio")))
        , address(d->findChild<QSpinBox *>(QStringLiteral("addressSpin")))
        , baud(d->findChild<QComboBox *>(QStringLiteral("baudCombo")))
        , ok(d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok))
    { }
    // Checked before the pointers are used, this turns a renamed widget into a failed check
    // instead of a null dereference.
    bool complete() const { return port && scan && single && address && baud && ok; }
    // Looks the port up by item data, not by the visible label, so it relies on the dialog storing
    // the port name with each entry. An unknown name gives -1, which leaves the combo box without
    // a selection.
    void choosePort(const QString &name) const { port->setCurrentIndex(port->findData(name)); }

    QComboBox *port;
    QRadioButton *scan;
    QRadioButton *single;
    QSpinBox *address;
    QComboBox *baud;
    QPushButton *ok;
};

QVariant stored(const QString &port, const char *field)
{
    // QSettings objects of one process share their values, so this sees what a dialog has just
    // written without a sync. A key that was never written comes back as an invalid QVariant,
    // which is how a test can tell "not stored" from a stored zero.
    return QSettings().value(SerialDialog::settingsKey(port, QLatin1String(field)));
}
} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. init() runs before each of those runs too, so rows cannot see what earlier rows stored.
class TestSerialDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void portLabels_data();
    void portLabels();
    void addressChoice();
    void speed_data();
    void speed();
    void speedTypedByKeys();
    void rememberedPerPort();
    void brokenStoredValues_data();
    void brokenStoredValues();
    void portNameKeys();
    void fixedAndHiddenFields();
    void cancelKeepsNothing();
};

void TestSerialDialog::initTestCase()
{
    // Has to happen before the first default-constructed QSettings, which picks its storage by
    // these two names. init() clears everything stored under them, so they must not be the names
    // of a real application.
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_serialdialog"));
}

void TestSerialDialog::init()
{
    // Needed between rows as well: accepting the dialog in speed() stores a speed, and the next
    // row expects the default one to be proposed again.
    QSettings().clear();
}

void TestSerialDialog::portLabels_data()
{
    QTest::addColumn<SerialDialog::Port>("port");
    QTest::addColumn<QString>("label");

    const QString dash = QStringLiteral(" \u2014 ");
    QTest::newRow("USB adapter") << usbPort(QStringLiteral("ttyUSB0"), 0x0403, 0x6001,
                                            QStringLiteral("FT232R USB UART"))
                                 << "ttyUSB0" + dash + "0403:6001" + dash + "FT232R USB UART";
    // Four hex digits each, whatever the value: no decimal, no dropped zeros.
    QTest::newRow("small and large ids")
        << usbPort(QStringLiteral("ttyACM0"), 0x0001, 0xfffe, QStringLiteral("CDC"))
        << "ttyACM0" + dash + "0001:fffe" + dash + "CDC";
    // The id 0x000a must come out as "000a", padded and in lower case, and the missing description
    // must not leave a separator at the end.
    QTest::newRow("USB ids, no description")
        << usbPort(QStringLiteral("ttyACM1"), 0x1209, 0x000a, QString())
        << "ttyACM1" + dash + "1209:000a";
    QTest::newRow("no USB ids") << plainPort(QStringLiteral("ttyS1"), QStringLiteral("16550A"))
                                << "ttyS1" + dash + "16550A";
    QTest::newRow("name only") << plainPort(QStringLiteral("ttyS0")) << "ttyS0";
}

void TestSerialDialog::portLabels()
{
    QFETCH(SerialDialog::Port, port);
    QFETCH(QString, label);
    QCOMPARE(SerialDialog::portLabel(port), label);

    // In the dialog, next to another port: the label shows, the name is
    // what is chosen.
    SerialDialog dialog({ plainPort(QStringLiteral("ttyS9")), port });
    View v(&dialog);
    QVERIFY(v.complete());
    QCOMPARE(v.port->count(), 2);
    QCOMPARE(v.port->itemText(1), label);
    v.port->setCurrentIndex(1);
    // The label of this row usually holds more than the name, so returning the visible text would
    // fail here.
    QCOMPARE(dialog.portName(), port.name);
}

void TestSerialDialog::addressChoice()
{
    SerialDialog dialog(threePorts());
    View v(&dialog);
    QVERIFY(v.complete());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Scanning the bus is the default and is its own choice, not a number.
    QVERIFY(v.scan->isChecked());
    QVERIFY(!v.address->isEnabled());
    QCOMPARE(dialog.address(), SerialDialog::ScanAll);

    v.single->click();
    QVERIFY(v.single->isChecked());
    QVERIFY(v.address->isEnabled());
    // Nothing has been entered yet, so the first single address offered is the lowest one, 0.
    QCOMPARE(dialog.address(), 0);
    v.address->setValue(254);
    QCOMPARE(dialog.address(), 254);
    // The spin box holds bus addresses only.
    v.address->setValue(255);
    // QSpinBox clamps a value outside its range instead of refusing it: 255 comes back as 254, and
    // -1 below as 0. Together they pin the range to 0..254.
    QCOMPARE(dialog.address(), 254);
    v.address->setValue(-1);
    QCOMPARE(dialog.address(), 0);
    // Set before switching to the scan, so that the last check can show the number surviving while
    // the spin box is disabled.
    v.address->setValue(17);

    v.scan->click();
    QCOMPARE(dialog.address(), SerialDialog::ScanAll);
    QVERIFY(!v.address->isEnabled());
    v.single->click();
    QCOMPARE(dialog.address(), 17);
}

void TestSerialDialog::speed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("baud"); // 0: not a usable speed

    QTest::newRow("standard rate") << "9600" << 9600u;
    QTest::newRow("custom rate") << "250000" << 250000u;
    // Both ends of the range are usable speeds. The rows 1199 and 4000001 lie one step outside
    // them.
    QTest::newRow("lowest") << "1200" << 1200u;
    QTest::newRow("highest") << "4000000" << 4000000u;
    QTest::newRow("0") << "0" << 0u;
    QTest::newRow("1199") << "1199" << 0u;
    QTest::newRow("4000001") << "4000001" << 0u;
    QTest::newRow("abc") << "abc" << 0u;
    QTest::newRow("empty") << "" << 0u;
    // QString's own number conversion accepts a leading plus sign or blank, so this row and the
    // next one fail if the text is merely converted and range-checked.
    QTest::newRow("sign") << "+9600" << 0u;
    QTest::newRow("space") << " 9600" << 0u;
    QTest::newRow("fraction") << "9600.5" << 0u;
    QTest::newRow("group separator") << "9,600" << 0u;
    // This is 2 to the power of 64, one more than an unsigned 64-bit number can hold, so the
    // conversion itself has to fail.
    QTest::newRow("overflow") << "18446744073709551616" << 0u;
}

void TestSerialDialog::speed()
{
    QFETCH(QString, text);
    QFETCH(quint32, baud);

    BaudValidator validator;
    QString input = text;
    // validate() takes the text and the cursor position by reference and may change them, so it
    // gets a copy. The cursor stands at the end, as it does after typing.
    int pos = input.size();
    const QValidator::State state = validator.validate(input, pos);
    // Only Acceptable counts as usable. Intermediate and Invalid are not told apart here, because
    // a short text such as "1199" may still be on its way to a longer valid one.
    QCOMPARE(state == QValidator::Acceptable, baud != 0);

    SerialDialog dialog(threePorts());
    View v(&dialog);
    QVERIFY(v.complete());
    // The proposed speed is the default one, and OK can be pressed.
    QCOMPARE(v.baud->currentText(), QString::number(SerialDefaults::Baud));
    QVERIFY(v.ok->isEnabled());

    // setText() does not go through the line edit's validator, so even "abc" gets into the field.
    // That puts the dialog's own check of the text to the test.
    v.baud->lineEdit()->setText(text);
    QCOMPARE(dialog.baud(), baud);
    QCOMPARE(v.ok->isEnabled(), baud != 0);

    // Return on an unusable speed does not close the dialog.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.accept();
    QCOMPARE(dialog.result() == QDialog::Accepted, baud != 0);
    // Means something only because the dialog was shown first: a dialog never shown is invisible
    // whatever accept() does.
    QCOMPARE(dialog.isVisible(), baud == 0);
}

void TestSerialDialog::speedTypedByKeys()
{
    // What the validator refuses cannot be typed at all; the standard rates
    // are in the list.
    SerialDialog dialog(threePorts());
    View v(&dialog);
    QVERIFY(v.complete());
    QVERIFY(v.baud->findText(QStringLiteral("115200")) >= 0);
    QVERIFY(v.baud->findText(QStringLiteral("4000000")) >= 0);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    v.baud->lineEdit()->clear();
    // The letters, signs, blank, dot and comma are dropped one key at a time, which leaves 5, 7,
    // 6, 0, 0.
    QTest::keyClicks(v.baud->lineEdit(), QStringLiteral("a5-7 6.0x0,"));
    QCOMPARE(v.baud->currentText(), QStringLiteral("57600"));
    QVERIFY(v.ok->isEnabled());
    v.baud->lineEdit()->clear();
    QTest::keyClicks(v.baud->lineEdit(), QStringLiteral("40000010"));
    // The first seven digits get in although 4000001 is above the highest speed; only the eighth
    // key is refused. Typing alone therefore does not guarantee a usable speed, and OK has to be
    // disabled separately.
    QCOMPARE(v.baud->currentText(), QStringLiteral("4000001"));
    QVERIFY(!v.ok->isEnabled());
}

void TestSerialDialog::rememberedPerPort()
{
    {
        // Written before the dialog is built, since it starts with the stored values. The last
        // port is the second of the list, so starting on it cannot be mistaken for simply taking
        // the first one, and ttyS0 is left without values.
        QSettings settings;
        settings.setValue(
            SerialDialog::settingsKey(QStringLiteral("ttyUSB0"), QStringLiteral("Address")), 5);
        settings.setValue(
            SerialDialog::settingsKey(QStringLiteral("ttyUSB0"), QStringLiteral("Baud")), 9600);
        // A remembered scan is a stored value of its own, ScanAll, and not a missing Address key.
        settings.setValue(
            SerialDialog::settingsKey(QStringLiteral("ttyUSB1"), QStringLiteral("Address")),
            SerialDialog::ScanAll);
        settings.setValue(
            SerialDialog::settingsKey(QStringLiteral("ttyUSB1"), QStringLiteral("Baud")), 57600);
        settings.setValue(SerialDialog::lastPortKey(), QStringLiteral("ttyUSB1"));
    }

    SerialDialog dialog(threePorts());
    View v(&dialog);
    QVERIFY(v.complete());
    // The last port chosen, with its values.
    QCOMPARE(dialog.portName(), QStringLiteral("ttyUSB1"));
    QVERIFY(v.scan->isChecked());
    QCOMPARE(dialog.baud(), 57600u);

    v.choosePort(QStringLiteral("ttyUSB0"));
    // The dialog reloads address and speed when the selected port changes, including the switch
    // from scanning to a single address.
    QVERIFY(v.single->isChecked());
    QCOMPARE(dialog.address(), 5);
    QCOMPARE(dialog.baud(), 9600u);

    // A port nothing is remembered for: the defaults, not the last values.
    v.choosePort(QStringLiteral("ttyS0"));
    QCOMPARE(dialog.address(), SerialDialog::ScanAll);
    QCOMPARE(dialog.baud(), SerialDefaults::Baud);

    v.choosePort(QStringLiteral("ttyUSB1"));
    // Passing through ttyS0 showed the defaults, but they must not have replaced what is stored
    // for ttyUSB1.
    QCOMPARE(dialog.address(), SerialDialog::ScanAll);
    QCOMPARE(dialog.baud(), 57600u);

    // OK remembers the values of the chosen port only, and the port.
    v.choosePort(QStringLiteral("ttyS0"));
    v.single->setChecked(true);
    v.address->setValue(33);
    v.baud->lineEdit()->setText(QStringLiteral("38400"));
    dialog.accept();
    // result() returns an int and QCOMPARE wants both sides to have the same type, hence the cast.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(stored("ttyS0", "Address").toInt(), 33);
    QCOMPARE(stored("ttyS0", "Baud").toUInt(), 38400u);
    // These are still the values written at the start, although both ports were shown in the
    // dialog on the way.
    QCOMPARE(stored("ttyUSB0", "Address").toInt(), 5);
    QCOMPARE(stored("ttyUSB1", "Baud").toUInt(), 57600u);
    QCOMPARE(QSettings().value(SerialDialog::lastPortKey()).toString(), QStringLiteral("ttyS0"));

    // The next dialog starts on that port, with those values.
    SerialDialog next(threePorts());
    QCOMPARE(next.portName(), QStringLiteral("ttyS0"));
    QCOMPARE(next.address(), 33);
    QCOMPARE(next.baud(), 38400u);

    // A last port that has gone: the first port of the list.
    QSettings().setValue(SerialDialog::lastPortKey(), QStringLiteral("ttyUSB7"));
    SerialDialog gone(threePorts());
    QCOMPARE(gone.portName(), QStringLiteral("ttyUSB0"));
    // The fallback port brings its own remembered speed, 9600, and not the default one.
    QCOMPARE(gone.baud(), 9600u);
}

void TestSerialDialog::brokenStoredValues_data()
{
    // QVariant columns keep the type of the stored value, so numbers and texts can share one
    // table.
    QTest::addColumn<QVariant>("address");
    QTest::addColumn<QVariant>("baud");
    QTest::addColumn<int>("expectedAddress");
    QTest::addColumn<quint32>("expectedBaud");

    // Shows that stored values are read at all; without it, a dialog that always fell back to the
    // defaults would pass the other speed checks.
    QTest::newRow("valid") << QVariant(12) << QVariant(19200) << 12 << 19200u;
    // A text that is no number converts to 0, which is a valid address. Expecting -1 shows that
    // the failed conversion is noticed.
    QTest::newRow("text") << QVariant("abc") << QVariant("abc") << -1 << SerialDefaults::Baud;
    QTest::newRow("out of range") << QVariant(255) << QVariant(4000001) << -1
                                  << SerialDefaults::Baud;
    // The address is -2 because -1 is the expected result itself and would not show a value being
    // refused.
    QTest::newRow("below range") << QVariant(-2) << QVariant(1199) << -1 << SerialDefaults::Baud;
    // The two fields are judged separately: address 0 is valid and kept, while speed 0 is replaced
    // by the default.
    QTest::newRow("zero speed") << QVariant(0) << QVariant(0) << 0 << SerialDefaults::Baud;
    QTest::newRow("fraction") << QVariant("3.5") << QVariant("9600.5") << -1
                              << SerialDefaults::Baud;
    // 4294967296 is 2 to the power of 32 and would become 0 if cut to 32 bits; the address is too
    // large for an int.
    QTest::newRow("huge") << QVariant("99999999999") << QVariant("4294967296") << -1
                          << SerialDefaults::Baud;
}

void TestSerialDialog::brokenStoredValues()
{
    QFETCH(QVariant, address);
    QFETCH(QVariant, baud);
    QFETCH(int, expectedAddress);
    QFETCH(quint32, expectedBaud);
    QSettings().setValue(
        SerialDialog::settingsKey(QStringLiteral("ttyUSB0"), QStringLiteral("Address")), address);
    QSettings().setValue(
        SerialDialog::settingsKey(QStringLiteral("ttyUSB0"), QStringLiteral("Baud")), baud);
    SerialDialog dialog(threePorts());
    // init() left no last port behind, so the dialog starts on the first one, the port whose
    // values were just stored.
    QCOMPARE(dialog.portName(), QStringLiteral("ttyUSB0"));
    QCOMPARE(dialog.address(), expectedAddress);
    QCOMPARE(dialog.baud(), expectedBaud);
    QVERIFY(View(&dialog).ok->isEnabled());
}

void TestSerialDialog::portNameKeys()
{
    // Names that would make groups or clash once '/' and '\' were read as
    // separators: each gets a key of its own, one level below the ports.
    const QStringList names { QStringLiteral("pts/3"),        QStringLiteral("pts"),
                              QStringLiteral("pts%2F3"),      QStringLiteral("a\\b"),
                              QStringLiteral("/dev/ttyUSB0"), QStringLiteral("..") };
    for (const QString &name : names) {
        // Encoding only the separators would not be enough: "pts/3" and "pts%2F3" would then end
        // up with the same key, so the percent sign needs encoding too.
        const QString key = SerialDialog::settingsKey(name, QStringLiteral("Baud"));
        // Two slashes belong to the prefix and one stands before the field name, so the port name
        // itself must add none. Used as it is, "pts/3" would make it four.
        QCOMPARE(key.count(QLatin1Char('/')), 3);
        QVERIFY(!key.contains(QLatin1Char('\\')));
        QVERIFY(key.startsWith(QStringLiteral("Serial/Ports/")));
    }
    QList<SerialDialog::Port> ports;
    for (const QString &name : names)
        ports << plainPort(name);
    // Doubling gives each name a speed of its own: 1200, 2400, 4800, 9600, 19200 and 38400. The
    // list can grow to twelve names; a thirteenth would need 4915200, above the highest speed.
    quint32 baud = 1200;
    for (const QString &name : names) {
        SerialDialog dialog(ports);
        View(&dialog).choosePort(name);
        QCOMPARE(dialog.portName(), name);
        View(&dialog).baud->lineEdit()->setText(QString::number(baud));
        dialog.accept();
        baud *= 2;
    }
    // Read back in a second pass, after all the writes. If two names shared a key, the later speed
    // would have replaced the earlier one and the comparison would fail.
    baud = 1200;
    for (const QString &name : names) {
        SerialDialog dialog(ports);
        View(&dialog).choosePort(name);
        QCOMPARE(dialog.baud(), baud);
        baud *= 2;
    }
    QSettings settings;
    settings.beginGroup(QStringLiteral("Serial/Ports"));
    // One direct subgroup for each name: a merged name would make the count too small. The count
    // is exact because init() emptied the settings.
    QCOMPARE(settings.childGroups().size(), names.size());
}

void TestSerialDialog::fixedAndHiddenFields()
{
    // Deliberately not the port fixed below, so that the check after accept() can tell an
    // untouched last port from a rewritten one. The stored address 3 differs from the fixed 9 for
    // the same reason.
    QSettings().setValue(SerialDialog::lastPortKey(), QStringLiteral("ttyUSB0"));
    QSettings().setValue(
        SerialDialog::settingsKey(QStringLiteral("ttyUSB1"), QStringLiteral("Baud")), 19200);
    QSettings().setValue(
        SerialDialog::settingsKey(QStringLiteral("ttyUSB1"), QStringLiteral("Address")), 3);

    // The port and the address come from elsewhere; the speed remembered
    // for that port is proposed.
    SerialDialog dialog(threePorts());
    // The dialog already stands on ttyUSB0 at this point, so fixing the port also has to bring in
    // the speed stored for ttyUSB1, 19200.
    dialog.fixPort(QStringLiteral("ttyUSB1"));
    dialog.fixAddress(9);
    View v(&dialog);
    QCOMPARE(v.port->count(), 1);
    QCOMPARE(v.port->itemText(0), SerialDialog::portLabel(threePorts().at(1)));
    QVERIFY(!v.port->isEnabled());
    QCOMPARE(dialog.portName(), QStringLiteral("ttyUSB1"));
    QCOMPARE(dialog.address(), 9);
    QVERIFY(!v.scan->isEnabled() && !v.single->isEnabled() && !v.address->isEnabled());
    QCOMPARE(dialog.baud(), 19200u);
    v.baud->lineEdit()->setText(QStringLiteral("230400"));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Only the chosen speed is remembered: neither the fixed address nor
    // the fixed port as the last one chosen.
    QCOMPARE(stored("ttyUSB1", "Baud").toUInt(), 230400u);
    QCOMPARE(stored("ttyUSB1", "Address").toInt(), 3);
    QCOMPARE(QSettings().value(SerialDialog::lastPortKey()).toString(), QStringLiteral("ttyUSB0"));

    // A fixed port that is not in the list shows by its name; a fixed speed
    // is shown and kept.
    SerialDialog other(threePorts());
    other.fixPort(QStringLiteral("ttyACM4"));
    other.fixBaud(4000000);
    View o(&other);
    QCOMPARE(o.port->itemText(0), QStringLiteral("ttyACM4"));
    QVERIFY(!o.baud->isEnabled());
    QCOMPARE(other.baud(), 4000000u);
    QCOMPARE(other.address(), SerialDialog::ScanAll);
    other.accept();
    QCOMPARE(other.result(), int(QDialog::Accepted));
    // The address was not fixed, so it is remembered even though the user left it at scanning.
    QCOMPARE(stored("ttyACM4", "Address").toInt(), SerialDialog::ScanAll);
    // An invalid QVariant means that the key does not exist, so the fixed speed was not written at
    // all.
    QVERIFY(!stored("ttyACM4", "Baud").isValid());

    // A hidden speed does not hold OK back, and a hidden port leaves nothing
    // to remember the address for.
    SerialDialog hidden(threePorts());
    hidden.hidePort();
    hidden.hideBaud();
    View h(&hidden);
    // Below the lowest speed of 1200; in a visible field this text would disable OK.
    h.baud->lineEdit()->setText(QStringLiteral("1"));
    hidden.show();
    QVERIFY(QTest::qWaitForWindowExposed(&hidden));
    // A hidden field can be told from a visible one here only because the dialog itself is on the
    // screen.
    QVERIFY(!h.port->isVisible() && !h.baud->isVisible());
    QVERIFY(h.address->isVisibleTo(&hidden));
    QVERIFY(h.ok->isEnabled());
    h.single->setChecked(true);
    h.address->setValue(44);
    QSettings().sync();
    // The two dialogs above have left keys behind, so the list is not empty. The comparison after
    // accept() shows that no key was added or removed.
    const QStringList before = QSettings().allKeys();
    hidden.accept();
    QCOMPARE(hidden.result(), int(QDialog::Accepted));
    // The address is not stored, but the caller can still read it from the accepted dialog.
    QCOMPARE(hidden.address(), 44);
    QCOMPARE(hidden.portName(), QString());
    QCOMPARE(QSettings().allKeys(), before);
}

void TestSerialDialog::cancelKeepsNothing()
{
    SerialDialog dialog(threePorts());
    View v(&dialog);
    v.choosePort(QStringLiteral("ttyUSB1"));
    v.single->setChecked(true);
    v.address->setValue(8);
    v.baud->lineEdit()->setText(QStringLiteral("9600"));
    dialog.reject();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The settings were empty at the start, so this covers opening the dialog and switching the
    // port as well as reject().
    QVERIFY(QSettings().allKeys().isEmpty());
}

QTEST_MAIN(TestSerialDialog)
#include "tst_serialdialog.moc"
