// yrdfu-gadget: presents simulated DFU bootloaders as real USB devices (the
// kernel's gadget stack on dummy_hcd, inside a virtual machine), runs a
// command against them, passes its exit status through and on request
// dumps each device's memory and message log, as yrdfu-sim does with
// umockdev.
#include "gadgetlab.h"
#include "gadgetlog.h"
#include "gadgetoptions.h"
#include "hostnodes.h"
#include "sim/simdeviceset.h"
#include "workerthread.h"

#include <QDir>
#include <QJsonDocument>
#include <QSet>
#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

int fail(const QString &message)
{
    fprintf(stderr, "yrdfu-gadget: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    GadgetOptions options;
    QString error;
    switch (options.parse(args, &error)) {
    case GadgetOptions::Help:
        fputs(GadgetOptions::usage(), stdout);
        return 0;
    case GadgetOptions::Error:
        return fail(error);
    case GadgetOptions::Run:
        break;
    }

    // The description first, so that mistakes are reported before anything
    // is set up.
    QJsonObject description;
    if (!SimDeviceSet::fromOptions(options.devicesFile, options.deviceDescs, options.scale,
                                   &description, &error))
        return fail(error);
    SimDeviceSet set;
    if (!set.read(QJsonDocument(description).toJson(), &error))
        return fail(error);
    if (!GadgetCue::check(options.cues, set.count, &error))
        return fail(error);
    if (geteuid() != 0)
        return fail(QStringLiteral("needs root: it writes configfs and mounts FunctionFS"));

    // Signals arrive through a descriptor, so that every wait can hear them;
    // the command gets the mask this program started with.
    sigset_t handled;
    sigset_t original;
    sigemptyset(&handled);
    for (int s : { SIGINT, SIGTERM, SIGHUP, SIGCHLD })
        sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, &original);
    const int signalFd = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0)
        return fail(QStringLiteral("signalfd failed"));
    signal(SIGPIPE, SIG_IGN);
    WorkerThread::installInterruptHandler();

    GadgetLog log(options.quiet);
    if (!options.dumpDir.isEmpty()) {
        if (!QDir().mkpath(options.dumpDir))
            return fail(QStringLiteral("cannot create %1").arg(options.dumpDir));
        if (!log.open(QDir(options.dumpDir).filePath(QStringLiteral("gadget.log")), &error))
            return fail(error);
    }

    const HostNodes host;
    GadgetEnv env;
    env.namePrefix = QStringLiteral("yrdfu%1").arg(getpid());
    int status = 2;
    bool ok = true;
    {
        GadgetLab lab(&log, &host, env);
        int signal = 0;
        if (!lab.build(set, &error)) {
            log.error(error);
            ok = false;
        } else {
            QSet<GadgetDevice *> deferred;
            for (const GadgetCue &c : qAsConst(options.cues)) {
                if (c.kind == GadgetCue::PlugAfter)
                    deferred.insert(lab.deviceAt(c.device));
            }
            if (!lab.plugAll(deferred, signalFd, &signal, &error)
                || !lab.settle(options.settleMs, signalFd, &signal)) {
                if (!signal)
                    log.error(error);
                ok = false;
            }
        }
        if (ok) {
            std::vector<char *> command;
            for (int i = options.commandIndex + 1; i < argc; ++i)
                command.push_back(argv[i]);
            command.push_back(nullptr);
            status = lab.run(command.data(), original, options.cues, signalFd);
            if (lab.failed()) {
                log.error(QStringLiteral("the devices did not behave as asked (see above); the "
                                         "command ended with status %1")
                              .arg(status));
                status = 2;
            }
            if (!options.dumpDir.isEmpty() && !lab.dump(options.dumpDir, &error)) {
                log.error(error);
                status = 2;
            }
        } else if (signal) {
            log.tell(QStringLiteral("signal %1 before the command started").arg(signal));
            status = 128 + signal;
        }
        if (!lab.tearDown(&error))
            status = 2;
    }
    return status;
}
