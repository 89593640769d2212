// The connection parameters of a serial bootloader type in one dialog: the
// port (device name, USB vendor:product ids in hex and description), the bus
// address (scan the bus, or one address 0..254) and the line speed (standard
// rates or any typed whole number within the supported range; OK stays
// disabled while the typed speed is not valid).
//
// A value given on the command line is shown fixed; a field the bootloader
// type does not use is hidden. The address and speed chosen for a port are
// remembered per port and come back when that port is chosen again; the last
// port chosen is preselected. A stored value that is not usable (edited by
// hand, an older version) gives the default instead.
//
// The dialog takes its list of ports from the caller, so that it can be
// shown for any list; availablePorts() is what the system has.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QRadioButton;
class QSpinBox;

class SerialDialog : public QDialog
{
    Q_OBJECT
public:
    struct Port
    {
        QString name; // as the system enumerates it: "ttyUSB0"
        QString description; // "FT232R USB UART"; may be empty
        bool hasUsbIds = false; // the ids below are known (a USB adapter)
        quint16 vendorId = 0;
        quint16 productId = 0;
    };

    // The bus address that stands for scanning the whole bus.
    static constexpr int ScanAll = -1;
    static constexpr int MaxAddress = 254;

    explicit SerialDialog(const QList<Port> &ports, QWidget *parent = nullptr);

    // The serial ports of this system.
    static QList<Port> availablePorts();
    // "ttyUSB0 — 0403:6001 — FT232R USB UART"; without USB ids the name and
    // the description only.
    static QString portLabel(const Port &port);
    // The settings key of a remembered value (field: "Address", "Baud") of
    // the port name. The name is percent-encoded: a '/' or '\' in it would
    // make groups of its own.
    static QString settingsKey(const QString &portName, const QString &field);
    // The settings key of the last port chosen.
    static QString lastPortKey();

    // A field given elsewhere (the command line): shown, not editable, and
    // neither remembered nor changed by a remembered value.
    void fixPort(const QString &name);
    void fixAddress(int address);
    void fixBaud(quint32 baud);
    // A field the bootloader type does not use.
    void hidePort();
    void hideAddress();
    void hideBaud();

    // The values as chosen (or fixed). address() is ScanAll for a scan;
    // baud() is 0 while the typed speed is not valid.
    QString portName() const;
    int address() const;
    quint32 baud() const;

public slots:
    // Remembers the editable values for the chosen port, then closes.
    void accept() override;

private:
    void portChanged();
    // The remembered address and speed of the chosen port into the editable
    // fields; defaults for a port nothing is remembered for.
    void restoreRemembered();
    void updateOk();

    QFormLayout *m_form = nullptr;
    QComboBox *m_port = nullptr;
    QRadioButton *m_scan = nullptr;
    QRadioButton *m_single = nullptr;
    QSpinBox *m_address = nullptr;
    QComboBox *m_baud = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    bool m_portFixed = false;
    bool m_addressFixed = false;
    bool m_baudFixed = false;
    // Hidden fields, kept apart from the widgets' visibility, which is
    // false for every child until the dialog is shown.
    bool m_portHidden = false;
    bool m_addressHidden = false;
    bool m_baudHidden = false;
};
