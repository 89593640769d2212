// The command line checked once for every driver. See runplan.h.
#include "runplan/runplan.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalogue/qpathparser.h"
#include "catalogue/yrhiddbupdater.h"
#include "dfu/engine/outcome.h"
#include "shell/interruptwatcher.h"

namespace {
// Checks a command line in three steps: the options, then the catalogue, then the type or product.
// Each step returns true or leaves a message and an exit status through refuse(), so the first
// failure decides how the run ends. The catalogue has to be loaded before resolve(), which
// searches the entries read by it. The local readers choose between the user's catalogue and the
// built-in one, and the static functions work without a plan, so help and views can use the same
// rules and texts. The watch on timeout and signals is separate from the checks and only calls the
// stop function it is given.
const char *const BuiltInCatalogue = ":/dfu/data/variables.json";

// The two failures are kept apart because only an Unusable file may be moved aside; an Unreadable
// one stays in place.
enum class Load { Loaded, Unreadable, Unusable };

// Reads and parses the catalogue at path, at most Catalogue::MaxFileBytes of
// it: a longer file is refused before it is parsed. why gets the reason when
// the result is not Loaded.
Load load(const QString &path, QList<CatalogueEntry> *entries, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return Load::Unreadable;
    }
    // One byte more than the limit is requested: if it arrives, the file is too long, and no more
    // than that has been read.
    const QByteArray data = file.read(Catalogue::MaxFileBytes + 1);
    // A failed read can return too little data or none. Without this check it would be parsed as
    // bad JSON, and a file that merely could not be read would be moved aside.
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        return Load::Unreadable;
    }
    if (data.size() > Catalogue::MaxFileBytes) {
        *why = RunPlan::tr("larger than %1 MiB").arg(Catalogue::MaxFileBytes / (1024 * 1024));
        return Load::Unusable;
    }
    if (!Catalogue::parse(data, entries)) {
        *why = RunPlan::tr("not a JSON object");
        return Load::Unusable;
    }
    return Load::Loaded;
}

// Renames path to aside, replacing an older file there in one step (rename(2);
// QFile::rename refuses an existing target). why gets the reason on failure.
bool moveAside(const QString &path, const QString &aside, QString *why)
{
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0)
        return true;
    *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// The catalogue in use. Only a regular file is opened: a FIFO in its place
// would block here. The user's file is never deleted: one that cannot be
// used is moved aside (when moveBad), one that cannot be read stays where it
// is, and either way the built-in catalogue is used, in the user's language.
bool readCatalogue(QList<CatalogueEntry> *entries, bool moveBad, QString *notice)
{
    const QString localPath = RunPlan::localCataloguePath();
    // A missing local file is the normal case and goes on to the built-in catalogue without a
    // notice.
    if (QFileInfo(localPath).isFile()) {
        QString why;
        // Only Loaded returns from here. The other results leave the switch and go on to the
        // built-in catalogue.
        switch (load(localPath, entries, &why)) {
        case Load::Loaded:
            return true;
        case Load::Unreadable:
            *notice = RunPlan::tr("Local device catalogue %1 cannot be read (%2); left in place, "
                                  "using the built-in catalogue")
                          .arg(localPath, why);
            break;
        case Load::Unusable: {
            // A caller that must change nothing gets neither the move nor a notice.
            if (!moveBad)
                break;
            const QString aside = localPath + QStringLiteral(".bad");
            QString moved;
            *notice = moveAside(localPath, aside, &moved)
                ? RunPlan::tr("Local device catalogue %1 cannot be used (%2); moved to %3, using "
                              "the built-in catalogue")
                      .arg(localPath, why, aside)
                : RunPlan::tr("Local device catalogue %1 cannot be used (%2) and could not be "
                              "moved to %3 (%4); using the built-in catalogue")
                      .arg(localPath, why, aside, moved);
            break;
        }
        }
    }
    // Drops anything a failed load of the local file may have left, so the two catalogues never
    // mix.
    entries->clear();
    QString why;
    if (load(QString::fromLatin1(BuiltInCatalogue), entries, &why) == Load::Unreadable)
        return false;
    // The built-in catalogue is ours: its descriptions are shown in the
    // user's language. A user's own file is shown as written.
    Catalogue::translateBuiltIn(entries);
    return true;
}

QString unsupported(const QString &transport)
{
    return RunPlan::tr("The %1 transport is not supported by this version. Please upgrade.")
        .arg(transport);
}

// Works on its own copy of the list. The first of several equal entries stays, so the order is
// kept.
QStringList withoutDuplicates(QStringList list)
{
    list.removeDuplicates();
    return list;
}
} // namespace

RunPlan::RunPlan(const HidDFUParams &params)
    : m_params(params)
{ }

// Returns false in every case, so a check can record its refusal and fail in one return statement.
// A later refusal replaces an earlier one.
bool RunPlan::refuse(const QString &text, int status)
{
    m_refusal = text;
    m_status = status;
    return false;
}

bool RunPlan::checkOptions(Use use)
{
    const HidDFUParams &p = m_params;
    // A refusal from reading the options comes first for both uses, before any other value is
    // looked at.
    if (!p.refusal.isEmpty())
        return refuse(p.refusal, dfu::NotStarted);
    if (use == Use::Unattended) {
        // Nobody would ever choose a type or give a file: the run would wait
        // for ever.
        if (p.type.isEmpty() && p.product.isEmpty())
            return refuse(tr("An unattended run needs the device type given with --type or the "
                             "product given with --product"),
                          dfu::NotStarted);
        if (p.file.isEmpty())
            return refuse(tr("An unattended run needs the firmware package given with --file"),
                          dfu::NotStarted);
    }
    // Only an interactive run gets here without a file; the unattended one was refused above.
    if (p.file.isEmpty())
        return true;
    if (!isRegularFile(p.file)) {
        // isRegularFile() is false both for a missing path and for one of the wrong kind, so the
        // two are told apart here. A directory is refused in both uses. A missing path is refused
        // only when unattended; otherwise the check passes and file() stays empty.
        const bool exists = !QPathParser::canonicalFilePath(p.file).isEmpty();
        // Interactively a missing file only means no file is preselected.
        if (!exists && use == Use::Interactive)
            return true;
        m_fileRefused = true;
        return refuse(exists ? tr("Cannot read firmware file %1: not a regular file").arg(p.file)
                             : tr("Cannot read firmware file %1").arg(p.file),
                      dfu::PackageRefused);
    }
    m_file = QPathParser::canonicalFilePath(p.file);
    return true;
}

bool RunPlan::loadCatalogue()
{
    // Success does not mean the local catalogue was used: the notice may be set as well, and a
    // driver has to show it.
    if (!readCatalogue(&m_entries, true, &m_notice))
        return refuse(QStringLiteral("Binary is corrupt - cannot parse dfu data"),
                      dfu::CatalogueBroken);
    return true;
}

bool RunPlan::resolve(Use use)
{
    // Starts from an empty target, so a second call keeps nothing from the first.
    m_target = Target();
    // A product takes precedence when both options are given. With neither, the target stays empty
    // and resolving succeeds, which leaves the choice to a person.
    const bool resolved = !m_params.product.isEmpty() ? resolveProduct()
        : !m_params.type.isEmpty()                    ? resolveType()
                                                      : true;
    // The checks below concern only an unattended run on a serial line. With a person present the
    // port can still be chosen later.
    if (!resolved || use == Use::Interactive || !m_target.serialLine())
        return resolved;
    if (m_params.device.isEmpty())
        return refuse(tr("An unattended run needs the serial port given with --device"),
                      dfu::NotStarted);
    if (!m_params.serial.isEmpty())
        return refuse(tr("--serial selects a USB device by its serial number; devices on the "
                         "serial line %1 are chosen with --address")
                          .arg(m_params.device),
                      dfu::NotStarted);
    return true;
}

bool RunPlan::resolveProduct()
{
    const QString &product = m_params.product;
    // The product is taken as given and is the only pattern. The type stays empty, since no
    // catalogue entry was chosen by its key.
    m_target.products = QStringList { product };
    m_target.transport = Catalogue::transportForProduct(m_entries, product);
    if (!m_target.transport.isEmpty()) {
        // A transport was found but is not one of the two known names, for example "USB", so the
        // answer is to upgrade rather than a list of products.
        if (!m_target.usb() && !m_target.serialLine())
            return refuse(unsupported(m_target.transport), dfu::NotStarted);
        return true;
    }
    // From here on the run is refused in any case; the loop only gathers what the message needs.
    QStringList usbProducts;
    QStringList serialTypes;
    bool listed = false;
    for (const CatalogueEntry &entry : qAsConst(m_entries)) {
        const QStringList ids = Catalogue::typeIds(entry);
        // Once true it stays true. It separates a product the catalogue lists without a usable
        // transport from one it does not list at all.
        listed = listed || ids.contains(product);
        const QString transport = Catalogue::transport(entry);
        if (transport == QLatin1String("usb"))
            usbProducts << ids;
        else if (transport == QLatin1String("rs485"))
            serialTypes << entry.key;
    }
    // Listed under a type that names no transport: the catalogue is at fault.
    if (listed)
        return refuse(tr("Specify a transport for this product type"), dfu::NotStarted);
    // Several types may list the same product; the message names it once.
    usbProducts.removeDuplicates();
    const QString none = tr("none");
    return refuse(tr("No device type of the catalogue lists the product %1. USB products: %2. "
                     "Devices on a serial line are chosen by their type with --type (%3) and "
                     "their port with --device")
                      .arg(product,
                           usbProducts.isEmpty() ? none : usbProducts.join(QLatin1String(", ")),
                           serialTypes.isEmpty() ? none : serialTypes.join(QLatin1String(", "))),
                  dfu::NotStarted);
}

// Keys are compared exactly, and the first entry with the key decides, even if it is then refused.
bool RunPlan::resolveType()
{
    for (const CatalogueEntry &entry : qAsConst(m_entries)) {
        if (entry.key != m_params.type)
            continue;
        QString refusal;
        if (!resolveEntry(entry, &m_target, &refusal))
            return refuse(refusal, dfu::NotStarted);
        return true;
    }
    return refuse(unknownTypeText(m_params.type), dfu::NotStarted);
}

// The target is filled before it is checked, so after false it holds the refused entry's values
// and must not be used. The product list is checked first: an entry with neither products nor a
// known transport is refused for having no devices.
bool RunPlan::resolveEntry(const CatalogueEntry &entry, Target *target, QString *refusal)
{
    target->type = entry.key;
    target->transport = Catalogue::transport(entry);
    target->products = withoutDuplicates(Catalogue::typeIds(entry));
    target->prompts = Catalogue::prompts(entry);
    if (target->products.isEmpty()) {
        *refusal = tr("No known devices for this type");
        return false;
    }
    if (!target->usb() && !target->serialLine()) {
        *refusal = unsupported(target->transport);
        return false;
    }
    return true;
}

bool RunPlan::isRegularFile(const QString &path)
{
    const QString canonical = QPathParser::canonicalFilePath(path);
    return !canonical.isEmpty() && QFileInfo(canonical).isFile();
}

QString RunPlan::localCataloguePath()
{
    return YRHidDBUpdater::localStorage() + QStringLiteral("/variables.json");
}

QList<CatalogueEntry> RunPlan::readOnlyCatalogue()
{
    // The result of reading is not needed: if even the built-in catalogue fails, the list stays
    // empty and typesHelp() prints "none".
    QList<CatalogueEntry> entries;
    QString notice;
    readCatalogue(&entries, false, &notice);
    return entries;
}

QString RunPlan::typesHelp(const QList<CatalogueEntry> &entries)
{
    QString text = tr("Types (--type):") + QLatin1Char('\n');
    for (const CatalogueEntry &entry : entries) {
        QString line = QStringLiteral("  ") + entry.key;
        if (!entry.name.isEmpty())
            line += QStringLiteral(" (%1)").arg(
                Catalogue::elided(entry.name, Catalogue::MaxShownName));
        // simplified() turns line breaks into single spaces, which keeps each description on its
        // line: "Reset\nunit" is printed as "Reset unit".
        if (!entry.descr.isEmpty())
            line += QStringLiteral(": ")
                + Catalogue::elided(entry.descr, Catalogue::MaxShownDescription).simplified();
        text += line + QLatin1Char('\n');
    }
    if (entries.isEmpty())
        text += QStringLiteral("  ") + tr("none") + QLatin1Char('\n');
    return text;
}

QString RunPlan::unknownTypeText(const QString &type)
{
    return tr("Unknown bootloader type %1").arg(type);
}

QString RunPlan::notConnectedText()
{
    return tr("The device is not connected or is not in DFU mode. ");
}

QString RunPlan::deviceTitle()
{
    return tr("DFU Device");
}

QString RunPlan::updateTitle()
{
    return tr("Firmware Update");
}

QTimer *RunPlan::watchEnds(QObject *owner, int timeout,
                           const std::function<void(const QString &)> &stop)
{
    watchSignals(owner, stop);
    return startTimeout(owner, timeout, stop);
}

void RunPlan::watchSignals(QObject *owner, const std::function<void(const QString &)> &stop)
{
    // A script or a person stopping the run gets the operation aborted and a
    // status; a second signal does not wait for that.
    auto *interrupts = new InterruptWatcher(owner);
    const QString again = updateTitle() + QStringLiteral(": ")
        + tr("Interrupted again, ending at once") + QLatin1Char('\n');
    interrupts->install(dfu::OperationFailed, again.toLocal8Bit());
    QObject::connect(interrupts, &InterruptWatcher::interrupted, owner, [stop] {
        stop(tr("Interrupted by signal, the device stays in its bootloader"));
    });
}

QTimer *RunPlan::startTimeout(QObject *owner, int timeout,
                              const std::function<void(const QString &)> &stop)
{
    if (timeout <= 0)
        return nullptr;
    auto *timer = new QTimer(owner);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: "Timed out after 4 s" would
    // then end a run that had 3.8 s.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(timeout * 1000);
    QObject::connect(timer, &QTimer::timeout, owner,
                     [stop, timeout] { stop(tr("Timed out after %1 s").arg(timeout)); });
    timer->start();
    return timer;
}
