// yrdfu-sim: runs a command (the application, a test, a demo) inside a
// testbed of simulated DFU bootloaders, passes its exit status through, and
// on request dumps each device's memory and message log.
//
// It needs the umockdev preload; when started without it, it runs itself
// again under it (with the lock/fstat shim found next to it or at the path
// fixed at build time).
#include "plugschedule.h"
#include "sim/simcue.h"
#include "sim/simdeviceset.h"
#include "sim/simdumpfiles.h"
#include "sim/simtestbed.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

#ifndef YR_FSTAT_PRELOAD_PATH
#define YR_FSTAT_PRELOAD_PATH ""
#endif

namespace {

const char *const Usage = R"(Usage: yrdfu-sim [OPTIONS] -- COMMAND [ARGS...]

Starts simulated DFU bootloaders (USB HID, USB HID + bulk, RS485 devices behind
a ttyUSB port) that hidapi, libusb and QSerialPort see as real devices, runs
COMMAND among them and exits with COMMAND's exit status (128 + signal when it
was killed by a signal).

Options:
  --devices FILE     devices from a JSON file: {"devices": [...], "timing": {...}}
                     or a bare array (keys: see sim/README.md)
  --device DESC      one more device; DESC is a JSON object or the short form
                     TYPE[:KEY=VALUE,...], e.g.
                       hid:product=WDG DFU,serial=A1,space=65536,hardwareId=0x42
                       bulk:product=UPY DFU,serial=B7
                       serial:port=ttyUSB0,address=5,name=IO-8 DFU,info=IO v2 S
                     KEY may be timing.NAME or faults.NAME; TYPE is hid, bulk,
                     serial or rawserial
  --timing-scale X   default time scale of every device (1 = like a device,
                     0 = instant)
  --no-pacing        serial bytes are not paced at the port's baud rate
  --dump DIR         after COMMAND ends, write each device's memory (.bin) and
                     message log (.log) into DIR; the log also notes when the
                     device was plugged in and out ("# plugged at MS ms")
  --plug-after I:MS  USB device I (counted from 0 in the order given: --devices
                     first, then each --device) is plugged in only MS ms after
                     COMMAND started
  --unplug-at I:MS   USB device I is unplugged MS ms after COMMAND started
  --replug-after I:MS
                     USB device I is plugged in again MS ms after it left (by
                     --unplug-at, by vanishing or by LaunchFirmware); once per
                     time given. It comes back with a new hidraw node and USB
                     address and the memory and log it had
  --quiet            do not list the devices on standard error
  --help             show this help

Plugging in and out sends the uevents a kernel sends (udev monitors hear
them). A USB device with a cue leaves the bus when it is told to launch its
firmware, or vanishes, as a real bootloader does.

Example:
  yrdfu-sim --devices demo.json -- build/bin/yrhiddfu
  yrdfu-sim --device "hid:serial=A1,hardwareId=0x42" --dump out -- ./flash-test
)";

// Process ID of the running command, shared between main and the signal handler; -1 while there is
// none. In the forked child the value is 0.
pid_t g_child = -1;

// Signal handler that relays SIGINT, SIGTERM and SIGHUP to the command instead of ending the
// simulator, which has to outlive the command to collect its status and write the dumps.
void forward(int sig)
{
    // The guard matters because kill() treats 0 and -1 as a process group and as every process it
    // may signal, not as "no process".
    if (g_child > 0)
        kill(g_child, sig);
}

// Returns the exit status 2 as well as printing, so that callers can end with "return fail(...)"
// in one step.
int fail(const QString &message)
{
    fprintf(stderr, "yrdfu-sim: %s\n", qPrintable(message));
    return 2;
}

// The shim lives in lib/ beside bin/ in the build tree; the build also fixes
// its path.
QString findShim(const char *argv0)
{
    const QString exe = QFileInfo(QFile::decodeName(argv0)).absoluteFilePath();
    const QDir binDir = QFileInfo(exe).absoluteDir();
    const QStringList candidates
        = { binDir.filePath(QStringLiteral("libyr_fstat_preload.so")),
            binDir.filePath(QStringLiteral("../lib/libyr_fstat_preload.so")),
            QString::fromUtf8(YR_FSTAT_PRELOAD_PATH) };
    // The first candidate that exists wins, so a shim next to the program takes precedence over
    // the path fixed at build time. The canonical path removes the "../" and symbolic links before
    // it goes into LD_PRELOAD.
    for (const QString &c : candidates) {
        if (!c.isEmpty() && QFileInfo::exists(c))
            return QFileInfo(c).canonicalFilePath();
    }
    // A null string is no error: the caller then preloads umockdev alone.
    return QString();
}

// Re-executes this program under the umockdev preload; returns only on
// failure.
int reexecUnderPreload(char **argv)
{
    // A bare library name, which the dynamic loader looks up on its own search path.
    QByteArray preload = "libumockdev-preload.so.0";
    // The loader resolves symbols in list order, so the shim goes in front of umockdev, and
    // preloads the user already had go last: "/x/lib/shim.so:libumockdev-preload.so.0:old.so".
    const QString shim = findShim(argv[0]);
    if (!shim.isEmpty())
        preload = QFile::encodeName(shim) + ':' + preload;
    const QByteArray old = qgetenv("LD_PRELOAD");
    if (!old.isEmpty())
        preload += ':' + old;
    qputenv("LD_PRELOAD", preload);
    // Sanitizer builds: the preload comes before the ASan runtime.
    QByteArray asan = qgetenv("ASAN_OPTIONS");
    // Options already set are kept and ours is appended after a colon: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0". A value the user chose for this very option is
    // left alone.
    if (!asan.contains("verify_asan_link_order"))
        qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    // Starts the same binary whatever argv[0] says, with unchanged arguments, so the new process
    // parses the options from the start. LD_PRELOAD stays in the environment and is inherited by
    // the command too. execv returns only when it failed.
    execv("/proc/self/exe", argv);
    return fail(QStringLiteral("cannot run itself under the umockdev preload: %1")
                    .arg(QString::fromLocal8Bit(strerror(errno))));
}

} // namespace

int main(int argc, char **argv)
{
    QStringList deviceDescs;
    QString devicesFile, dumpDir, error;
    QList<SimCue> cues;
    double scale = -1;
    bool pacing = true, quiet = false;
    int cmdIndex = -1;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        auto value = [&](QString *out) {
            if (i + 1 >= argc)
                return false;
            *out = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        QString v;
        if (a == QLatin1String("--")) {
            cmdIndex = i + 1;
            break;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            fputs(Usage, stdout);
            return 0;
        } else if (a == QLatin1String("--devices")) {
            if (!value(&devicesFile))
                return fail(QStringLiteral("--devices needs a file"));
        } else if (a == QLatin1String("--device")) {
            if (!value(&v))
                return fail(QStringLiteral("--device needs a description"));
            deviceDescs.append(v);
        } else if (a == QLatin1String("--dump")) {
            if (!value(&dumpDir))
                return fail(QStringLiteral("--dump needs a directory"));
        } else if (a == QLatin1String("--timing-scale")) {
            bool ok = false;
            if (!value(&v) || (scale = v.toDouble(&ok), !ok) || scale < 0)
                return fail(QStringLiteral("--timing-scale needs a number >= 0"));
        } else if (a == QLatin1String("--no-pacing")) {
            pacing = false;
        } else if (SimCue::isOption(a)) {
            SimCue c;
            value(&v);
            if (!SimCue::read(a, v, &c, &error))
                return fail(error);
            cues.append(c);
        } else if (a == QLatin1String("--quiet")) {
            quiet = true;
        } else {
            return fail(QStringLiteral("unknown option %1 (the command follows --)").arg(a));
        }
    }
    if (cmdIndex < 0 || cmdIndex >= argc)
        return fail(QStringLiteral("no command given; usage: yrdfu-sim [OPTIONS] -- COMMAND"));

    // Build the description before anything else, so mistakes are reported
    // without starting a testbed.
    QJsonObject description;
    if (!SimDeviceSet::fromOptions(devicesFile, deviceDescs, scale, &description, &error))
        return fail(error);
    // Cues name devices by their place in the description; the testbed
    // counts its USB devices alone.
    SimDeviceSet set;
    if (!set.read(QJsonDocument(description).toJson(), &error) || !SimCue::check(cues, set.count, &error))
        return fail(error);
    for (SimCue &c : cues) {
        const int usb = set.usbPositions.indexOf(c.device);
        if (usb < 0)
            return fail(QStringLiteral("device %1 is no USB device: only USB devices are "
                                       "plugged in and out")
                            .arg(c.device));
        c.device = usb;
    }

    if (!SimTestbed::underPreload())
        return reexecUnderPreload(argv);

    int status = 0;
    {
        SimTestbed bed;
        if (!bed.addFromJson(QJsonDocument(description).toJson(), &error))
            return fail(error);
        for (const SimCue &c : qAsConst(cues)) {
            if (c.kind == SimCue::PlugAfter)
                bed.deferUsb(c.device);
        }
        if (!bed.start(&error))
            return fail(error);
        PlugSchedule schedule(bed, cues);
        for (int i = 0; i < bed.serialBusCount(); ++i)
            bed.serialBus(i)->setPacing(pacing);

        if (!quiet) {
            for (int i = 0; i < bed.usbDeviceCount(); ++i) {
                SimHidDevice *d = bed.usbDevice(i);
                fprintf(stderr, "yrdfu-sim: %s %s \"%s\" %s%s hwid 0x%08x space %u\n",
                        qPrintable(d->hidrawNode()), qPrintable(d->deviceName()),
                        qPrintable(d->config().product), qPrintable(d->usbNode()),
                        d->config().bulk ? " (bulk)" : "", d->config().hardwareId,
                        d->config().space);
            }
            for (int i = 0; i < bed.serialBusCount(); ++i) {
                SimSerialBus *b = bed.serialBus(i);
                for (int k = 0; k < b->deviceCount(); ++k) {
                    const SimDeviceConfig &c = b->model(k).config();
                    fprintf(stderr, "yrdfu-sim: %s address %d \"%s\" hwid 0x%08x space %u\n",
                            qPrintable(b->node()), c.address, qPrintable(c.name), c.hardwareId,
                            c.space);
                }
                if (b->deviceCount() == 0)
                    fprintf(stderr, "yrdfu-sim: %s (raw, nobody answers)\n", qPrintable(b->node()));
            }
        }

        g_child = fork();
        if (g_child < 0)
            return fail(
                QStringLiteral("cannot start %1").arg(QString::fromLocal8Bit(argv[cmdIndex])));
        if (g_child == 0) {
            execvp(argv[cmdIndex], argv + cmdIndex);
            fprintf(stderr, "yrdfu-sim: cannot run %s: %s\n", argv[cmdIndex], strerror(errno));
            _exit(127);
        }
        struct sigaction sa = {};
        sa.sa_handler = forward;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
        int ws = 0;
        schedule.start();
        bool scheduleFailed = false;
        while (true) {
            // Without cues the wait blocks; with them it wakes for what is due.
            const pid_t ended = waitpid(g_child, &ws, schedule.isEmpty() ? 0 : WNOHANG);
            if (ended == g_child)
                break;
            if (ended < 0 && errno != EINTR) {
                ws = 0;
                break;
            }
            if (schedule.isEmpty() || scheduleFailed)
                continue;
            if (!schedule.runDue(&error)) {
                fprintf(stderr, "yrdfu-sim: %s\n", qPrintable(error));
                scheduleFailed = true;
                continue;
            }
            const int ms = schedule.msUntilDue(1000);
            const timespec pause { ms / 1000, long(ms % 1000) * 1000000L };
            nanosleep(&pause, nullptr);
        }
        g_child = -1;
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : (WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : 1);

        if (!dumpDir.isEmpty()) {
            QDir dir;
            if (!dir.mkpath(dumpDir))
                return fail(QStringLiteral("cannot create %1").arg(dumpDir));
            dir.setPath(dumpDir);
            for (int i = 0; i < bed.usbDeviceCount(); ++i) {
                SimHidDevice *d = bed.usbDevice(i);
                const QString base = SimDumpFiles::usbBaseName(i, d->config().serial);
                if (!SimDumpFiles::write(dir, base, d->model(), &error, schedule.notes(i)))
                    return fail(error);
            }
            for (int i = 0; i < bed.serialBusCount(); ++i) {
                SimSerialBus *b = bed.serialBus(i);
                for (int k = 0; k < b->deviceCount(); ++k) {
                    const QString base = SimDumpFiles::serialBaseName(b->portInfo().port,
                                                                      b->model(k).config().address);
                    if (!SimDumpFiles::write(dir, base, b->model(k), &error))
                        return fail(error);
                }
            }
        }
    }
    return status;
}
