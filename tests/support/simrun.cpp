// The runner of end-to-end tests: yrdfu-sim with the program as its child,
// waited for in an event loop (a loopback server of the test must be able to
// answer meanwhile), bounded in time, and its dumps read back.
#include "support/simrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <sys/types.h>

namespace {

// How long a run that did not end in time gets after SIGTERM before SIGKILL.
constexpr int GraceMs = 5000;

// Output normally ends in a newline; skipping empty parts keeps that from adding a blank last
// line, which summary() would take for the end of the log and jsonLines() for a bad event.
QStringList nonEmptyLines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The logs decide which entries exist; a .bin file is read only beside a log of the same base
// name. Only the last suffix is cut, so a.b.log pairs with a.b.bin. A missing directory gives an
// empty map.
QMap<QString, SimDump> readDumps(const QString &dir)
{
    QMap<QString, SimDump> dumps;
    const QDir d(dir);
    for (const QString &name : d.entryList({ QStringLiteral("*.log") }, QDir::Files)) {
        SimDump dump;
        QFile log(d.filePath(name));
        dump.exists = log.open(QIODevice::ReadOnly);
        if (dump.exists)
            dump.log = QString::fromLatin1(log.readAll());
        const QString base = QFileInfo(name).completeBaseName();
        QFile bin(d.filePath(base + QStringLiteral(".bin")));
        if (bin.open(QIODevice::ReadOnly))
            dump.memory = bin.readAll();
        dumps.insert(base, dump);
    }
    return dumps;
}

} // namespace

QStringList SimDump::messages() const
{
    QStringList kept;
    for (const QString &line : log.split(QLatin1Char('\n')))
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            kept << line;
    return kept;
}

// The kind is the third field of a message line, counted from 0 as 2. Single spaces separate
// fields, so two in a row would shift it.
QSet<QString> SimDump::kinds() const
{
    QSet<QString> set;
    for (const QString &m : messages())
        set << m.section(QLatin1Char(' '), 2, 2);
    return set;
}

// Only the last line that is not empty can be the summary. A log that ends in anything but a '#'
// line gives an empty string, and counter() then returns -1.
QString SimDump::summary() const
{
    const QStringList lines = nonEmptyLines(log);
    return !lines.isEmpty() && lines.last().startsWith(QLatin1Char('#')) ? lines.last() : QString();
}

int SimDump::counter(const QString &name) const
{
    // The leading space and the '=' make the name match whole. In "# resent=3 sent=12", asking for
    // sent finds " sent=" at 10, skips the 3 of resent and reads 12 from position 16.
    const QString key = QLatin1Char(' ') + name + QLatin1Char('=');
    const QString line = summary();
    const int at = line.indexOf(key);
    if (at < 0)
        return -1;
    bool ok = false;
    const int n = line.mid(at + key.size()).section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? n : -1;
}

QStringList SimRunResult::outLines() const
{
    return nonEmptyLines(out);
}

QStringList SimRunResult::errLines() const
{
    return nonEmptyLines(err);
}

QString SimRunResult::describe() const
{
    QString what
        = started ? QStringLiteral("status %1").arg(status) : QStringLiteral("not started");
    // A status above 128 is read as 128 plus a signal number, the shell's convention that run()
    // also follows: 143 is shown as signal 15.
    if (status > 128)
        what += QStringLiteral(" (signal %1)").arg(status - 128);
    if (timedOut)
        what += QStringLiteral(", timed out");
    return QStringLiteral("%1 after %2 ms\n%3").arg(what).arg(ms).arg(err);
}

SimRun::SimRun(const QString &runner, const QString &program)
    : m_runner(runner)
    , m_program(program)
{ }

bool SimRun::ready(QString *why) const
{
    for (const QString &exe : { m_runner, m_program }) {
        if (!QFileInfo(exe).isExecutable()) {
            *why = QStringLiteral("%1 is not built").arg(exe);
            return false;
        }
    }
    if (!m_dir.isValid()) {
        *why = QStringLiteral("no scratch directory: %1").arg(m_dir.errorString());
        return false;
    }
    return true;
}

QString SimRun::package(const QString &name) const
{
    return m_dir.filePath(name + QStringLiteral(".dfu"));
}

// A test may call this first to put files into the home that the next run() will use. Otherwise
// run() calls it, and the counter gives each run a directory of its own.
QString SimRun::prepareHome()
{
    m_home = m_dir.filePath(QStringLiteral("home-%1").arg(++m_runs));
    QDir().mkpath(configDir());
    QDir().mkpath(dataDir());
    return m_home;
}

QStringList SimRun::expanded(const QStringList &args) const
{
    // The whole argument must be '@' and word characters: "@" becomes the path of fw.dfu and
    // "@new" that of new.dfu, while "a@b" and "@a.b" pass unchanged.
    static const QRegularExpression placeholder(QStringLiteral("^@(\\w*)$"));
    QStringList out;
    for (const QString &a : args) {
        const QRegularExpressionMatch m = placeholder.match(a);
        out << (m.hasMatch()
                    ? package(m.captured(1).isEmpty() ? QStringLiteral("fw") : m.captured(1))
                    : a);
    }
    return out;
}

SimRunResult SimRun::run(const SimRunRequest &request)
{
    if (m_home.isEmpty())
        prepareHome();
    SimRunResult r;
    r.home = m_home;
    r.dumpDir = m_home + QStringLiteral("/dump");
    QStringList args { QStringLiteral("--quiet"), QStringLiteral("--dump"), r.dumpDir };
    for (const QString &d : request.devices)
        args << QStringLiteral("--device") << d;
    args << request.runnerArgs << QStringLiteral("--") << m_program << expanded(request.args);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
    if (m_headless) {
        for (const char *name :
             { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR" })
            env.remove(QString::fromLatin1(name));
    }
    for (auto it = request.env.cbegin(); it != request.env.cend(); ++it)
        env.insert(it.key(), it.value());
    for (const QString &name : request.unsetEnv)
        env.remove(name);
    m_home.clear();

    QProcess p;
    p.setProcessEnvironment(env);
    QEventLoop loop;
    QObject::connect(&p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                     [&loop] { loop.exit(0); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });

    QElapsedTimer clock, sinceSignal;
    const int sig = request.signal;
    auto signalRunner = [&p, &sinceSignal, sig] {
        if (p.state() != QProcess::Running)
            return;
        ::kill(pid_t(p.processId()), sig);
        sinceSignal.start();
    };
    QList<QTimer *> signalTimers;
    for (int at : request.signalAtMs) {
        auto *t = new QTimer(&p);
        t->setSingleShot(true);
        QObject::connect(t, &QTimer::timeout, &p, signalRunner);
        signalTimers << t;
        t->setInterval(at);
    }
    // Two signals close together may arrive as one; the second goes out once
    // the program has taken the first.
    QString again = request.signalAgainOn;
    QByteArray err;
    QObject::connect(&p, &QProcess::readyReadStandardError, &loop, [&] {
        err += p.readAllStandardError();
        if (!again.isEmpty() && err.contains(again.toUtf8())) {
            again.clear();
            signalRunner();
        }
    });

    QByteArray out;
    int outLinesSeen = 0;
    QString onOut = request.signalOnOut;
    qint64 programPid = 0;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, &loop, [&] {
        out += p.readAllStandardOutput();
        if (!onOut.isEmpty() && out.contains(onOut.toUtf8())) {
            onOut.clear();
            signalRunner();
        }
        if (!request.onOutLine)
            return;
        if (programPid == 0)
            programPid = childOf(p.processId());
        // Only whole lines; the rest waits for its end.
        const QList<QByteArray> lines = out.split('\n');
        for (int i = outLinesSeen; i < lines.size() - 1; ++i)
            request.onOutLine(QString::fromUtf8(lines.at(i)), programPid);
        outLinesSeen = qMax(outLinesSeen, int(lines.size()) - 1);
    });

    clock.start();
    p.start(m_runner, args);
    r.started = p.waitForStarted(GraceMs);
    if (r.started) {
        for (QTimer *t : qAsConst(signalTimers))
            t->start();
        limit.start(request.limitMs);
        r.timedOut = loop.exec() != 0;
    }
    if (r.timedOut) {
        // The runner passes SIGTERM on, and still writes the dumps.
        p.terminate();
        if (!p.waitForFinished(GraceMs)) {
            p.kill();
            p.waitForFinished(GraceMs);
        }
    }
    r.ms = clock.elapsed();
    if (sinceSignal.isValid())
        r.afterSignalMs = sinceSignal.elapsed();
    if (r.started && p.state() == QProcess::NotRunning)
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128 + p.exitCode();
    err += p.readAllStandardError();
    r.err = QString::fromUtf8(err);
    out += p.readAllStandardOutput();
    r.out = QString::fromUtf8(out);
    r.dumps = readDumps(r.dumpDir);
    return r;
}

SimRunResult SimRun::run(const QStringList &devices, const QStringList &args, int limitMs)
{
    SimRunRequest request;
    request.devices = devices;
    request.args = args;
    request.limitMs = limitMs;
    return run(request);
}

qint64 SimRun::childOf(qint64 pid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(children.readAll()).section(QLatin1Char(' '), 0, 0).toLongLong();
}

// One line that is not an object with a text "event" discards the whole result and is handed back
// in *bad. Empty output also gives an empty list, so the caller tells the two apart by *bad, which
// is left untouched on success.
QList<QJsonObject> SimRun::jsonLines(const QString &out, QString *bad)
{
    QList<QJsonObject> events;
    for (const QString &line : nonEmptyLines(out)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()
            || !doc.object().value(QStringLiteral("event")).isString()) {
            *bad = line;
            return {};
        }
        events << doc.object();
    }
    return events;
}
