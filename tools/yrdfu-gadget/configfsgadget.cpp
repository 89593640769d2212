// A configfs USB gadget (see configfsgadget.h).
#include "configfsgadget.h"

#include "sysfsfile.h"

namespace {

QByteArray hex4(quint16 v)
{
    return "0x" + QByteArray::number(v, 16).rightJustified(4, '0');
}

} // namespace

ConfigfsGadget::ConfigfsGadget(const QString &root, const QString &udcClass, const QString &name)
    : m_root(root)
    , m_udcClass(udcClass)
    , m_path(root + QLatin1Char('/') + name)
{ }

ConfigfsGadget::~ConfigfsGadget()
{
    QString ignored;
    remove(&ignored);
}

bool ConfigfsGadget::create(const Identity &id, QString *error)
{
    if (!SysfsFile::makeDir(m_path, error))
        return false;
    m_created = true;
    const QString s = m_path + QStringLiteral("/strings/0x409");
    const QString c = m_path + QStringLiteral("/configs/c.1");
    if (!SysfsFile::write(m_path + QStringLiteral("/idVendor"), hex4(id.vendorId), error)
        || !SysfsFile::write(m_path + QStringLiteral("/idProduct"), hex4(id.productId), error)
        || !SysfsFile::write(m_path + QStringLiteral("/bcdDevice"), hex4(id.bcdDevice), error)
        || !SysfsFile::write(m_path + QStringLiteral("/bcdUSB"), hex4(id.bcdUsb), error)
        || !SysfsFile::write(m_path + QStringLiteral("/max_speed"),
                             id.fullSpeed ? "full-speed" : "high-speed", error))
        return false;
    if (!SysfsFile::makeDir(s, error))
        return false;
    m_hasStrings = true;
    if (!SysfsFile::write(s + QStringLiteral("/manufacturer"), id.manufacturer.toUtf8(), error)
        || !SysfsFile::write(s + QStringLiteral("/product"), id.product.toUtf8(), error))
        return false;
    if (!id.serial.isEmpty()
        && !SysfsFile::write(s + QStringLiteral("/serialnumber"), id.serial.toUtf8(), error))
        return false;
    return SysfsFile::makeDir(c, error)
        && SysfsFile::write(c + QStringLiteral("/MaxPower"), "100", error)
        && SysfsFile::write(c + QStringLiteral("/bmAttributes"), "0x80", error);
}

QString ConfigfsGadget::functionPath(const QString &type, const QString &instance) const
{
    return m_path + QStringLiteral("/functions/") + type + QLatin1Char('.') + instance;
}

bool ConfigfsGadget::addFunction(const QString &type, const QString &instance, QString *error)
{
    const QString name = type + QLatin1Char('.') + instance;
    if (!SysfsFile::makeDir(functionPath(type, instance), error))
        return false;
    m_functions.append(name);
    if (!SysfsFile::link(functionPath(type, instance),
                         m_path + QStringLiteral("/configs/c.1/") + name, error)) {
        // Not linked: remove() must not look for the link.
        m_functions.removeLast();
        QString ignored;
        SysfsFile::removeDir(functionPath(type, instance), &ignored);
        return false;
    }
    return true;
}

bool ConfigfsGadget::bind(const QString &udc, QString *error)
{
    if (!SysfsFile::write(m_path + QStringLiteral("/UDC"), udc.toUtf8(), error))
        return false;
    m_udc = udc;
    return true;
}

bool ConfigfsGadget::unbind(QString *error)
{
    if (m_udc.isEmpty())
        return true;
    if (!SysfsFile::write(m_path + QStringLiteral("/UDC"), "\n", error))
        return false;
    m_udc.clear();
    return true;
}

bool ConfigfsGadget::softDisconnect(QString *error)
{
    if (m_udc.isEmpty()) {
        *error = QStringLiteral("%1 is not bound to a controller").arg(m_path);
        return false;
    }
    return SysfsFile::write(m_udcClass + QLatin1Char('/') + m_udc + QStringLiteral("/soft_connect"),
                            "disconnect", error);
}

bool ConfigfsGadget::remove(QString *error)
{
    if (!m_created)
        return true;
    bool ok = true;
    auto step = [&](bool done, const QString &why) {
        if (!done && ok) {
            *error = why;
            ok = false;
        }
    };
    QString why;
    step(unbind(&why), why);
    // Links, then the configuration's strings (none) and itself, the
    // functions, the gadget's strings, the gadget.
    for (int i = m_functions.size() - 1; i >= 0; --i) {
        step(SysfsFile::unlink(m_path + QStringLiteral("/configs/c.1/") + m_functions.at(i), &why),
             why);
    }
    step(SysfsFile::removeDir(m_path + QStringLiteral("/configs/c.1"), &why), why);
    for (int i = m_functions.size() - 1; i >= 0; --i)
        step(SysfsFile::removeDir(m_path + QStringLiteral("/functions/") + m_functions.at(i), &why),
             why);
    m_functions.clear();
    if (m_hasStrings)
        step(SysfsFile::removeDir(m_path + QStringLiteral("/strings/0x409"), &why), why);
    m_hasStrings = false;
    step(SysfsFile::removeDir(m_path, &why), why);
    m_created = !ok;
    return ok;
}
