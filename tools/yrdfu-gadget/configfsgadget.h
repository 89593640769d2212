// One USB gadget in configfs (/sys/kernel/config/usb_gadget/NAME): its ids
// and strings, one configuration, the functions linked into it in interface
// order, and the controller (UDC) it is bound to. Binding is plugging the
// device in; unbinding pulls it out. remove() takes everything down again in
// the order configfs needs.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class ConfigfsGadget
{
public:
    struct Identity
    {
        quint16 vendorId = 0;
        quint16 productId = 0;
        quint16 bcdDevice = 0x0100;
        quint16 bcdUsb = 0x0200;
        QString manufacturer;
        QString product;
        QString serial; // empty: no serial string
        bool fullSpeed = false; // run at full speed (else high speed)
    };

    // root: the usb_gadget directory of configfs; udcClass: /sys/class/udc.
    ConfigfsGadget(const QString &root, const QString &udcClass, const QString &name);
    ~ConfigfsGadget();
    ConfigfsGadget(const ConfigfsGadget &) = delete;
    ConfigfsGadget &operator=(const ConfigfsGadget &) = delete;

    // Makes the gadget with its identity and configuration c.1.
    bool create(const Identity &id, QString *error);
    // Makes functions/TYPE.INSTANCE and links it into the configuration
    // (interfaces are numbered in link order).
    bool addFunction(const QString &type, const QString &instance, QString *error);
    QString functionPath(const QString &type, const QString &instance) const;

    // Binds to the controller (plug in) / unbinds (a real unplug for the
    // host side).
    bool bind(const QString &udc, QString *error);
    bool unbind(QString *error);
    // The controller's soft disconnect: the device leaves the bus while the
    // gadget stays bound (to come back it is unbound and bound again).
    bool softDisconnect(QString *error);
    bool bound() const { return !m_udc.isEmpty(); }
    QString udc() const { return m_udc; }
    QString path() const { return m_path; }

    // Unbinds and removes what create() and addFunction() made. Returns false
    // with the first problem in *error (it still tries the rest).
    bool remove(QString *error);

private:
    QString m_root;
    QString m_udcClass;
    QString m_path;
    QString m_udc;
    QStringList m_functions; // "type.instance", in link order
    bool m_created = false;
    bool m_hasStrings = false;
};
