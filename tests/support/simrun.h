// Runs a built program the way a user does, but among simulated bootloaders:
// yrdfu-sim starts the devices, runs the program as its child, passes its
// exit status through and dumps every device's memory and message log when
// the program has ended. End-to-end tests describe the devices (yrdfu-sim's
// short form), the program's arguments and environment, a time bound and
// signals to send; they get back the exit status, both output streams, the
// time taken and the devices' dumps.
//
// Every run has a fresh home (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME) so that
// nothing one run stores reaches the next; prepareHome() hands a test the
// next run's home beforehand, to put settings or a catalogue there.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

// One device's dump: its message log (a line per message, then a summary
// line starting with '#') and its memory.
struct SimDump
{
    bool exists = false; // the log was written
    QString log;
    QByteArray memory;

    // The messages the device received, without the summary line.
    QStringList messages() const;
    // The kinds of those messages ("Identify", "Status", "Data@0+56", ...).
    QSet<QString> kinds() const;
    // The summary line ("# erases=... launched=...").
    QString summary() const;
    // A counter of the summary line, or -1 when it is missing.
    int counter(const QString &name) const;
    int blocks() const { return counter(QStringLiteral("blocks")); }
    bool launched() const { return log.contains(QLatin1String("launched=yes")); }
    bool firstBlockLast() const { return log.contains(QLatin1String("firstBlockLast=yes")); }
};

struct SimRunRequest
{
    QStringList devices; // yrdfu-sim --device descriptions
    // More of the runner's own options, before the program (a device
    // runner's cues, say).
    QStringList runnerArgs;
    // The program's arguments. "@" stands for the package fw.dfu in the
    // scratch directory, "@name" for name.dfu there.
    QStringList args;
    // Environment on top of the test's own (and the fresh home's).
    QMap<QString, QString> env;
    QStringList unsetEnv;
    int limitMs = 60000; // past it the run is ended, and counts as timed out
    // Signals to the runner (it passes them on to the program), in ms after
    // the start; once more as soon as standard error shows signalAgainOn.
    QList<int> signalAtMs;
    QString signalAgainOn;
    // A signal once as soon as standard output shows this text.
    QString signalOnOut;
    int signal = SIGTERM;
    // Every line of standard output as it arrives, with the program's
    // process id (0 while it is not known), for a test that looks at the
    // running program.
    std::function<void(const QString &line, qint64 programPid)> onOutLine;
};

struct SimRunResult
{
    bool started = false;
    bool timedOut = false;
    // The exit status; 128 + the signal's number when a signal ended it.
    int status = -1;
    QString out;
    QString err;
    qint64 ms = 0;
    qint64 afterSignalMs = -1; // from the (last) signal to the end
    QString home;
    QString dumpDir;
    // Every device's dump by its base name ("usb0-A1", "ttyUSB0-addr5").
    QMap<QString, SimDump> dumps;

    SimDump dump(const QString &base) const { return dumps.value(base); }
    QStringList outLines() const;
    QStringList errLines() const;
    // Status, time and standard error, for a failed check's message.
    QString describe() const;
};

class SimRun
{
public:
    SimRun(const QString &runner, const QString &program);

    // Whether the runner, the program and the scratch directory are there.
    bool ready(QString *why) const;
    // The scratch directory: packages, homes and dumps.
    QString dir() const { return m_dir.path(); }
    // A package name as "@name" stands for it.
    QString package(const QString &name = QStringLiteral("fw")) const;

    // Every run as on a machine without a display and without a login
    // session: DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM and XDG_RUNTIME_DIR
    // unset. Otherwise the program gets the offscreen platform.
    void setHeadless(bool headless) { m_headless = headless; }

    // Creates the home the next run gets (with config/ and data/) and
    // returns it.
    QString prepareHome();
    QString configDir() const { return m_home + QStringLiteral("/config"); }
    QString dataDir() const { return m_home + QStringLiteral("/data"); }

    SimRunResult run(const SimRunRequest &request);
    SimRunResult run(const QStringList &devices, const QStringList &args, int limitMs = 60000);

    // Every line of out as a JSON object with a string "event"; on the first
    // line that is not one, an empty list and that line in *bad.
    static QList<QJsonObject> jsonLines(const QString &out, QString *bad);

    // The first child process of pid (the program the runner started), 0
    // when it has none (yet).
    static qint64 childOf(qint64 pid);

private:
    QStringList expanded(const QStringList &args) const;

    QString m_runner;
    QString m_program;
    QTemporaryDir m_dir;
    QString m_home;
    int m_runs = 0;
    bool m_headless = false;
};
