// What a command line asks for, checked once, the same way for every driver:
// the window, the run without one, --list and --all. The options come from
// HidDFUParams; the package given with --file must be a regular file; the
// catalogue is read once with one policy (the local copy when it is usable,
// otherwise the built-in one; an unusable local copy is moved aside as
// ".bad", never deleted, and the notice says so); and the type or product is
// resolved into a target (catalogue key, transport, product patterns and the
// prompts the type asks for). Whatever cannot be carried out ends as a
// refusal: a message and the exit status (dfu::Outcome) a run ends with.
//
// Transport names are compared exactly: the catalogue's "usb" and "rs485"
// are the ones this version knows, and anything else ("USB" included) is
// refused with a request to upgrade.
#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "catalogue/catalogue.h"
#include "shell/hiddfuparams.h"

class QObject;
class QTimer;

class RunPlan
{
    Q_DECLARE_TR_FUNCTIONS(RunPlan)

public:
    // Whether somebody is there to choose what the command line left open.
    enum class Use {
        Interactive, // a person may still choose a type and a file
        Unattended, // --accept or --dry-run: everything must be given
    };

    // What a type or product resolves to.
    struct Target
    {
        QString type; // the catalogue key; empty when --product named the device
        QString transport; // "usb" or "rs485"
        QStringList products; // product patterns, without duplicates
        QStringList prompts; // what choosing the type asks for ("serial", ...)
        bool usb() const { return transport == QLatin1String("usb"); }
        bool serialLine() const { return transport == QLatin1String("rs485"); }
    };

    explicit RunPlan(const HidDFUParams &params);

    // The option values and the package file. Unattended, a type or product
    // and a package are required and a missing package file is refused;
    // interactively only a path that exists but is no regular file is.
    bool checkOptions(Use use);
    // Reads the catalogue; false only when not even the built-in one can be
    // read (status CatalogueBroken).
    bool loadCatalogue();
    // The type or product against the catalogue read. Unattended, a type on
    // a serial line also needs its port, and --serial (a USB serial number)
    // is refused for it.
    bool resolve(Use use);
    // All three, in that order: what a run nobody watches checks before it
    // touches a device.
    bool check(Use use) { return checkOptions(use) && loadCatalogue() && resolve(use); }

    const HidDFUParams &params() const { return m_params; }
    // The package, canonical; empty when none was given or it was refused.
    QString file() const { return m_file; }
    // Whether the refusal is about the package file given.
    bool fileRefused() const { return m_fileRefused; }
    const QList<CatalogueEntry> &entries() const { return m_entries; }
    // What reading the catalogue had to say about the local copy (not read,
    // moved aside); empty when there was nothing to say.
    QString catalogueNotice() const { return m_notice; }
    const Target &target() const { return m_target; }
    QString refusal() const { return m_refusal; }
    // The exit status of a refused plan (dfu::Outcome).
    int status() const { return m_status; }

    // One catalogue entry chosen as a type: its target, or why it cannot be
    // used.
    static bool resolveEntry(const CatalogueEntry &entry, Target *target, QString *refusal);

    // Only a regular file is a package: a FIFO would block the thread that
    // opens it, a device node or a directory is no package.
    static bool isRegularFile(const QString &path);
    // Where the local copy of the catalogue is read from.
    static QString localCataloguePath();
    // The catalogue in use, for a reader that changes nothing (--help): the
    // local copy when usable, else the built-in one, which is translated.
    static QList<CatalogueEntry> readOnlyCatalogue();
    // The section of --help that lists the types of entries: a title line,
    // then "  key (name): description" for each.
    static QString typesHelp(const QList<CatalogueEntry> &entries);

    // The titles of the messages of a run: about the device and the command
    // line, and about the update itself.
    static QString deviceTitle();
    static QString updateTitle();
    // "Unknown bootloader type <type>", for every driver that looks a type up.
    static QString unknownTypeText(const QString &type);
    // A panel that could not start; the window shows it as written, with its
    // trailing space, a line of the command line trimmed.
    static QString notConnectedText();

    // --timeout and SIGINT/SIGTERM for the run owned by owner: stop is called
    // with the text to report (a second signal ends the process at once,
    // with OperationFailed). Returns the --timeout timer, or null without a
    // timeout.
    static QTimer *watchEnds(QObject *owner, int timeout,
                             const std::function<void(const QString &)> &stop);
    // The two halves of watchEnds(): SIGINT/SIGTERM alone (a run over many
    // boards ends on a signal but bounds each board with its own --timeout),
    // and a --timeout timer, already started (null without a timeout).
    static void watchSignals(QObject *owner, const std::function<void(const QString &)> &stop);
    static QTimer *startTimeout(QObject *owner, int timeout,
                                const std::function<void(const QString &)> &stop);

private:
    bool refuse(const QString &text, int status);
    bool resolveProduct();
    bool resolveType();

    HidDFUParams m_params;
    QString m_file;
    bool m_fileRefused = false;
    QList<CatalogueEntry> m_entries;
    QString m_notice;
    Target m_target;
    QString m_refusal;
    int m_status = 0;
};
