// The serial connection dialog (see serialdialog.h).
#include "mainwindow/serialdialog.h"

#include "mainwindow/baudvalidator.h"
#include "serial/serialdefaults.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QSettings>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The usual rates of serial adapters; any other whole number in range may
// be typed.
constexpr quint32 StandardBauds[]
    = { 1200,   2400,   4800,   9600,    19200,   38400,   57600,   115200, 230400,
        460800, 500000, 921600, 1000000, 1500000, 2000000, 3000000, 4000000 };

// Pads to four lower-case hex digits, so 1027 gives "0403".
QString hex4(quint16 id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

// The label of a form row and its field, shown or hidden together.
void setRowVisible(QFormLayout *form, QWidget *field, bool visible)
{
    if (QWidget *label = form->labelForField(field))
        label->setVisible(visible);
    field->setVisible(visible);
}

// A remembered address as a whole number -1..254; ScanAll for anything
// else (nothing stored, edited by hand).
int storedAddress(const QVariant &value)
{
    bool ok = false;
    const int address = value.toString().trimmed().toInt(&ok, 10);
    // The range check matters as much as the parse: "300" reads as a number but is above
    // MaxAddress, so it becomes ScanAll.
    return ok && address >= SerialDialog::ScanAll && address <= SerialDialog::MaxAddress
        ? address
        : SerialDialog::ScanAll;
}

// A remembered speed in range; the default speed for anything else.
quint32 storedBaud(const QVariant &value)
{
    // Trimmed first because baudOf() refuses spaces; its 0 for an unusable text selects the
    // default below.
    const quint32 baud = BaudValidator::baudOf(value.toString().trimmed());
    return baud != 0 ? baud : SerialDefaults::Baud;
}
} // namespace

SerialDialog::SerialDialog(const QList<Port> &ports, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Serial connection"));

    m_port = new QComboBox(this);
    m_port->setObjectName(QStringLiteral("portCombo"));
    m_port->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The port name travels as the item's data, apart from the label, and findData() and
    // portName() work on that data.
    for (const Port &port : ports)
        m_port->addItem(portLabel(port), port.name);

    // The radio buttons exclude each other because they share this parent. It is also the form's
    // field for the address row, which fixAddress() and hideAddress() reach as the spin box's
    // parent.
    auto *addressBox = new QWidget(this);
    addressBox->setObjectName(QStringLiteral("addressBox"));
    m_scan = new QRadioButton(tr("Scan the bus"), addressBox);
    m_scan->setObjectName(QStringLiteral("scanRadio"));
    m_single = new QRadioButton(tr("One address:"), addressBox);
    m_single->setObjectName(QStringLiteral("addressRadio"));
    m_address = new QSpinBox(addressBox);
    m_address->setObjectName(QStringLiteral("addressSpin"));
    m_address->setRange(0, MaxAddress);
    auto *single = new QHBoxLayout;
    single->addWidget(m_single);
    single->addWidget(m_address, 1);
    auto *addressLayout = new QVBoxLayout(addressBox);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->addWidget(m_scan);
    addressLayout->addLayout(single);
    m_scan->setChecked(true);
    m_address->setEnabled(false);
    connect(m_single, &QRadioButton::toggled, this, [this](bool on) {
        m_address->setEnabled(on && !m_addressFixed);
        if (on && !m_addressFixed)
            m_address->setFocus();
    });

    m_baud = new QComboBox(this);
    m_baud->setObjectName(QStringLiteral("baudCombo"));
    // Must come before the completer and validator calls, which act on the line edit that an
    // editable combo box has.
    m_baud->setEditable(true);
    // Return must not add the typed speed to the list of standard ones.
    m_baud->setInsertPolicy(QComboBox::NoInsert);
    // No inline completion: "2" would become "2400" with "400" selected, and
    // a speed typed digit by digit must stay what was typed.
    m_baud->setCompleter(nullptr);
    for (quint32 baud : StandardBauds) {
        if (SerialDefaults::isValidBaud(baud))
            m_baud->addItem(QString::number(baud));
    }
    m_baud->setValidator(new BaudValidator(m_baud));
    m_baud->setCurrentText(QString::number(SerialDefaults::Baud));

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &SerialDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &SerialDialog::reject);

    m_form = new QFormLayout;
    m_form->addRow(tr("Port:"), m_port);
    m_form->addRow(tr("Address:"), addressBox);
    m_form->addRow(tr("Speed (bit/s):"), m_baud);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(m_form);
    layout->addWidget(m_buttons);

    // A remembered port that is no longer present gives -1 and the first port stays selected. This
    // runs before portChanged() is connected, so the stored values are loaded once, by the call at
    // the end.
    const int last = m_port->findData(QSettings().value(lastPortKey()).toString());
    if (last >= 0)
        m_port->setCurrentIndex(last);
    connect(m_port, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SerialDialog::portChanged);
    // Typing and picking from the list are both watched, so OK follows the speed either way.
    connect(m_baud, &QComboBox::editTextChanged, this, &SerialDialog::updateOk);
    connect(m_baud, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SerialDialog::updateOk);
    restoreRemembered();
}

QList<SerialDialog::Port> SerialDialog::availablePorts()
{
    QList<Port> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        Port port;
        port.name = info.portName();
        port.description = info.description();
        // Both ids are needed for the label's id pair; with only one known, the label leaves the
        // pair out.
        port.hasUsbIds = info.hasVendorIdentifier() && info.hasProductIdentifier();
        port.vendorId = info.vendorIdentifier();
        port.productId = info.productIdentifier();
        ports << port;
    }
    return ports;
}

QString SerialDialog::portLabel(const Port &port)
{
    QStringList parts { port.name };
    if (port.hasUsbIds)
        parts << hex4(port.vendorId) + QLatin1Char(':') + hex4(port.productId);
    if (!port.description.trimmed().isEmpty())
        parts << port.description.trimmed();
    return parts.join(QStringLiteral(" \u2014 "));
}

// Both values go in with one two-argument arg() call, which does not look for place markers in
// inserted text. Port "a/b" is encoded as "a%2Fb", and a second chained arg() would replace the
// "%2" inside it.
QString SerialDialog::settingsKey(const QString &portName, const QString &field)
{
    // Percent-encoding leaves letters, digits and "-._~" alone and turns
    // '/', '\' and '%' into %XX, so one name is one group.
    return QStringLiteral("Serial/Ports/%1/%2")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(portName)), field);
}

QString SerialDialog::lastPortKey()
{
    return QStringLiteral("Serial/LastPort");
}

// Leaves the given port as the sole, disabled item. A port that was not listed is accepted too and
// shown by its bare name.
void SerialDialog::fixPort(const QString &name)
{
    int index = m_port->findData(name);
    // Read before clear(), which removes the item the label comes from.
    QString label = index >= 0 ? m_port->itemText(index) : name;
    m_port->clear();
    m_port->addItem(label, name);
    m_port->setEnabled(false);
    m_portFixed = true;
    setRowVisible(m_form, m_port, true);
    // Loads the address and speed remembered for this port; values already fixed are left alone.
    restoreRemembered();
}

void SerialDialog::fixAddress(int address)
{
    // Set before the radio button is checked, because the toggled handler reads it and would
    // otherwise enable the spin box and move the focus there.
    m_addressFixed = true;
    if (address >= 0 && address <= MaxAddress) {
        m_address->setValue(address);
        m_single->setChecked(true);
    } else {
        m_scan->setChecked(true);
    }
    m_scan->setEnabled(false);
    m_single->setEnabled(false);
    m_address->setEnabled(false);
    setRowVisible(m_form, m_address->parentWidget(), true);
}

// The speed need not be one of the listed ones, as the editable box takes it as text. The flag
// keeps later port changes from replacing it and accept() from storing it.
void SerialDialog::fixBaud(quint32 baud)
{
    m_baudFixed = true;
    m_baud->setCurrentText(QString::number(baud));
    m_baud->setEnabled(false);
    setRowVisible(m_form, m_baud, true);
    updateOk();
}

void SerialDialog::hidePort()
{
    // With no items left portName() is empty, so accept() stores nothing and restoreRemembered()
    // falls back to the defaults for values that are not fixed.
    m_port->clear();
    m_portHidden = true;
    setRowVisible(m_form, m_port, false);
    // Also refreshes OK now that m_portHidden is set; a refresh triggered by clear() ran before
    // that and saw a missing port.
    restoreRemembered();
}

// Only the row goes: address() still reports what the radio buttons hold. OK needs no refresh
// because it does not depend on the address.
void SerialDialog::hideAddress()
{
    m_addressHidden = true;
    setRowVisible(m_form, m_address->parentWidget(), false);
}

void SerialDialog::hideBaud()
{
    m_baudHidden = true;
    setRowVisible(m_form, m_baud, false);
    // A hidden speed no longer counts, so an unfinished text in the box must stop holding OK back.
    updateOk();
}

QString SerialDialog::portName() const
{
    return m_port->currentData().toString();
}

int SerialDialog::address() const
{
    return m_single->isChecked() ? m_address->value() : ScanAll;
}

quint32 SerialDialog::baud() const
{
    return BaudValidator::baudOf(m_baud->currentText());
}

// Repeats the conditions of updateOk(), then stores only what was open to choice here: fixed or
// hidden values do not overwrite the remembered ones. Address and speed are kept per port, the
// last port once for all.
void SerialDialog::accept()
{
    if (!m_baudHidden && baud() == 0)
        return; // Return pressed on a speed still being typed
    const QString name = portName();
    if (!m_portHidden && name.isEmpty())
        return;
    if (!name.isEmpty()) {
        QSettings settings;
        if (!m_portFixed)
            settings.setValue(lastPortKey(), name);
        // A scan is stored as ScanAll, which storedAddress() accepts when reading it back.
        if (!m_addressFixed && !m_addressHidden)
            settings.setValue(settingsKey(name, QStringLiteral("Address")), address());
        if (!m_baudFixed && !m_baudHidden)
            settings.setValue(settingsKey(name, QStringLiteral("Baud")), baud());
    }
    QDialog::accept();
}

void SerialDialog::portChanged()
{
    restoreRemembered();
}

// Replaces address and speed with those remembered for the current port, so values entered for one
// port do not carry over to the next. Without a port the defaults apply, and fixed values are
// never touched.
void SerialDialog::restoreRemembered()
{
    const QString name = portName();
    QSettings settings;
    if (!m_addressFixed) {
        const int address = name.isEmpty()
            ? ScanAll
            : storedAddress(settings.value(settingsKey(name, QStringLiteral("Address"))));
        if (address == ScanAll) {
            m_scan->setChecked(true);
        } else {
            // The value is set first; checking the button then runs the toggled handler, which
            // enables the spin box and gives it the focus.
            m_address->setValue(address);
            m_single->setChecked(true);
        }
    }
    if (!m_baudFixed) {
        const quint32 baud = name.isEmpty()
            ? SerialDefaults::Baud
            : storedBaud(settings.value(settingsKey(name, QStringLiteral("Baud"))));
        m_baud->setCurrentText(QString::number(baud));
    }
    // Called explicitly because setting the text it already has emits no change signal, while the
    // port may have changed.
    updateOk();
}

void SerialDialog::updateOk()
{
    // The index is -1 when no port is listed, which keeps OK disabled unless the port row is
    // hidden.
    const bool portOk = m_portHidden || m_port->currentIndex() >= 0;
    const bool baudOk = m_baudHidden || baud() != 0;
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(portOk && baudOk);
}
