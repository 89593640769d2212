// The temporary PostgreSQL server of the records tests. See pgserver.h.
#include "support/pgserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QVersionNumber>

#include "support/slowfactor.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QByteArray Ready = "database system is ready to accept connections";

// Debian and Ubuntu keep each major version's programs apart; the newest
// installed one is taken. Elsewhere they are on the PATH.
QString findBinDir()
{
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    QVersionNumber best;
    QString bestDir;
    const QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : versions) {
        const QVersionNumber version = QVersionNumber::fromString(entry);
        const QString bin = root.filePath(entry + QLatin1String("/bin"));
        if (version.isNull() || !QFileInfo::exists(bin + QLatin1String("/initdb"))
            || !QFileInfo::exists(bin + QLatin1String("/postgres")))
            continue;
        if (bestDir.isEmpty() || version > best) {
            best = version;
            bestDir = bin;
        }
    }
    if (!bestDir.isEmpty())
        return bestDir;
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    return initdb.isEmpty() ? QString() : QFileInfo(initdb).absolutePath();
}

int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

int bound(int ms)
{
    return ms * yrtest::slowFactor();
}

} // namespace

PgServer::PgServer() = default;

PgServer::~PgServer()
{
    stop();
    for (const QString &name : qAsConst(m_adminConnections))
        QSqlDatabase::removeDatabase(name);
}

QString PgServer::url() const
{
    return QStringLiteral("postgresql://%1@%2:%3/%4")
        .arg(user(), host())
        .arg(m_port)
        .arg(database());
}

bool PgServer::start(QString *error)
{
    if (isRunning())
        return true;
    const bool fresh = !m_dir;
    if (fresh && !initCluster(error))
        return false;
    if (!launch(error))
        return false;
    return !fresh || createRoles(error);
}

bool PgServer::isRunning() const
{
    return m_server && m_server->state() != QProcess::NotRunning;
}

bool PgServer::initCluster(QString *error)
{
    m_binDir = findBinDir();
    if (m_binDir.isEmpty()) {
        *error = QStringLiteral("no PostgreSQL server programs (initdb) found: install postgresql");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1String("/yrpg-XXXXXX"));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("no temporary folder for the server: ") + m_dir->errorString();
        m_dir.reset();
        return false;
    }

    m_asRoot = geteuid() == 0;
    if (m_asRoot) {
        const passwd *pw = getpwnam("nobody");
        if (!pw) {
            *error = QStringLiteral("running as root, and there is no user \"nobody\" to run the "
                                    "server as");
            return false;
        }
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            *error = QStringLiteral("running as root needs setpriv (util-linux) to start the "
                                    "server as \"nobody\"");
            return false;
        }
        m_uid = pw->pw_uid;
        m_gid = pw->pw_gid;
        if (chown(QFile::encodeName(m_dir->path()).constData(), m_uid, m_gid) != 0) {
            *error = QStringLiteral("cannot hand %1 to nobody").arg(m_dir->path());
            return false;
        }
    }

    m_port = freePort();
    if (m_port == 0) {
        *error = QStringLiteral("no free port on 127.0.0.1");
        return false;
    }

    const QString data = m_dir->filePath(QStringLiteral("data"));
    QString output;
    if (!run(tool(QStringLiteral("initdb")),
             { QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"),
               QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
               QStringLiteral("UTF8"), QStringLiteral("--no-locale"), QStringLiteral("--no-sync") },
             bound(120000), &output)) {
        *error = QStringLiteral("initdb failed: ") + output;
        return false;
    }

    // Passwords for everyone but the superuser, who is trusted on the socket
    // (this folder's, which only the server's user and root can enter).
    QFile hba(data + QLatin1String("/pg_hba.conf"));
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || hba.write("local all postgres trust\n"
                     "local all all scram-sha-256\n"
                     "host all all 127.0.0.1/32 scram-sha-256\n")
            < 0) {
        *error = QStringLiteral("cannot write ") + hba.fileName();
        return false;
    }
    hba.close();
    if (m_asRoot && chown(QFile::encodeName(hba.fileName()).constData(), m_uid, m_gid) != 0) {
        *error = QStringLiteral("cannot hand %1 to nobody").arg(hba.fileName());
        return false;
    }
    return true;
}

bool PgServer::launch(QString *error)
{
    const QString data = m_dir->filePath(QStringLiteral("data"));
    m_server = std::make_unique<QProcess>();
    // A throwaway cluster: no fsync, little memory.
    prepare(*m_server, tool(QStringLiteral("postgres")),
            { QStringLiteral("-D"), data,
              QStringLiteral("-p"), QString::number(m_port),
              QStringLiteral("-k"), m_dir->path(),
              QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
              QStringLiteral("-c"), QStringLiteral("password_encryption=scram-sha-256"),
              QStringLiteral("-c"), QStringLiteral("fsync=off"),
              QStringLiteral("-c"), QStringLiteral("synchronous_commit=off"),
              QStringLiteral("-c"), QStringLiteral("full_page_writes=off"),
              QStringLiteral("-c"), QStringLiteral("max_connections=40"),
              QStringLiteral("-c"), QStringLiteral("shared_buffers=16MB") });
    m_server->start();
    if (!m_server->waitForStarted(bound(10000))) {
        *error = QStringLiteral("postgres did not start: ") + m_server->errorString();
        m_server.reset();
        return false;
    }

    // Ready when it says so; its output is read as it comes, within a bound.
    const int from = m_log.size();
    const QDeadlineTimer deadline(bound(30000));
    for (;;) {
        m_log += m_server->readAll();
        if (m_log.indexOf(Ready, from) >= 0)
            return true;
        if (m_server->state() == QProcess::NotRunning || deadline.hasExpired())
            break;
        m_server->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    *error = QStringLiteral("postgres did not get ready: ") + logTail();
    if (m_server->state() != QProcess::NotRunning) {
        m_server->kill();
        m_server->waitForFinished(bound(5000));
    }
    m_server.reset();
    return false;
}

bool PgServer::createRoles(QString *error)
{
    // Hex only: it goes into the statements as it is.
    m_password = QString::number(QRandomGenerator::global()->generate64(), 16)
        + QString::number(QRandomGenerator::global()->generate64(), 16);
    return addRole(user(), error)
        && exec(QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(database(), user()), error,
                QStringLiteral("postgres"));
}

bool PgServer::addRole(const QString &name, QString *error)
{
    return exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(name, m_password), error,
                QStringLiteral("postgres"));
}

bool PgServer::stop(QString *error)
{
    if (!isRunning()) {
        m_server.reset();
        return true;
    }
    closeAdmin();
    QString output;
    const bool asked = run(tool(QStringLiteral("pg_ctl")),
                           { QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")),
                             QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                             QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("stop") },
                           bound(40000), &output);
    bool ended = m_server->waitForFinished(asked ? bound(10000) : 0);
    if (!ended) {
        m_server->kill();
        m_server->waitForFinished(bound(5000));
    }
    m_log += m_server->readAll();
    m_server.reset();
    if (!ended && error)
        *error = QStringLiteral("pg_ctl stop failed: ") + output;
    return ended;
}

bool PgServer::run(const QString &program, const QStringList &args, int timeoutMs, QString *output)
{
    QProcess process;
    prepare(process, program, args);
    process.start();
    const bool finished
        = process.waitForStarted(bound(10000)) && process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(bound(5000));
    }
    *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (!finished)
        *output = program + QLatin1String(" did not end: ") + process.errorString()
            + QLatin1Char('\n') + *output;
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void PgServer::prepare(QProcess &process, const QString &program, const QStringList &args) const
{
    // Nothing of the tests' own PG* settings (PGPASSFILE above all) reaches
    // the server's programs; messages in English for the readiness line.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList keys = env.keys();
    for (const QString &key : keys) {
        if (key.startsWith(QLatin1String("PG")))
            env.remove(key);
    }
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir->path());

    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        process.setProgram(program);
        process.setArguments(args);
        return;
    }
    QStringList full;
    if (m_asRoot)
        full << QStringLiteral("--reuid=%1").arg(m_uid) << QStringLiteral("--regid=%1").arg(m_gid)
             << QStringLiteral("--clear-groups");
    full << QStringLiteral("--pdeathsig") << QStringLiteral("INT") << QStringLiteral("--")
         << program << args;
    process.setProgram(setpriv);
    process.setArguments(full);
}

QString PgServer::tool(const QString &name) const
{
    return m_binDir + QLatin1Char('/') + name;
}

bool PgServer::writePassFile(const QString &path, const QString &password, QString *error) const
{
    // libpq ignores a password file that others may read.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = file.errorString();
        return false;
    }
    const QString line = QStringLiteral(":%1:*:*:%2\n").arg(m_port).arg(password);
    // libpq looks a socket connection up by its folder (the default
    // folder's by "localhost").
    const QByteArray text = (host() + line + socketDir() + line).toUtf8();
    if (file.write(text) != text.size()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

QSqlDatabase PgServer::admin(QString *error, const QString &database)
{
    const QString name = QStringLiteral("pgserver-admin-%1-%2").arg(m_port).arg(database);
    QSqlDatabase db;
    if (QSqlDatabase::contains(name)) {
        db = QSqlDatabase::database(name, false);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(socketDir());
        db.setPort(m_port);
        db.setUserName(QStringLiteral("postgres"));
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("connect_timeout=5"));
        m_adminConnections << name;
    }
    if (db.isOpen())
        return db;
    // The driver prints the server's notices ("... does not exist,
    // skipping") on the standard error.
    if (!db.open() || !QSqlQuery(db).exec(QStringLiteral("SET client_min_messages = warning"))) {
        *error = db.lastError().text();
        db.close();
        return QSqlDatabase();
    }
    return db;
}

bool PgServer::exec(const QString &sql, QString *error, const QString &database)
{
    QSqlDatabase db = admin(error, database);
    if (!db.isValid())
        return false;
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

QString PgServer::log() const
{
    if (m_server)
        m_log += m_server->readAll();
    return QString::fromLocal8Bit(m_log);
}

QString PgServer::logTail() const
{
    return log().right(2000);
}

void PgServer::closeAdmin()
{
    for (const QString &name : qAsConst(m_adminConnections)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
}
