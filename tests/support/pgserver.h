// A real PostgreSQL server for the tests of the shared records: a fresh
// cluster (initdb) in a temporary folder, listening on 127.0.0.1 at a free
// port and on a unix socket in that folder, stopped and removed with the
// fixture. initdb takes seconds: one server per test program.
//
// Authentication is what a production line has: scram-sha-256 with a
// password for the station's role over TCP and over the socket, so that the
// code under test must find its password in PGPASSFILE (writePassFile()).
// Only the superuser "postgres" is trusted, on the socket, for the tests'
// own assertions (admin()).
//
// PostgreSQL refuses to run as root. As root (CI) the server programs run as
// "nobody" through setpriv, which owns the folder; as anyone else they run as
// that user. The server is this program's child and gets SIGINT (a fast
// shutdown) if the program dies, so a test killed at its time-out leaves no
// server behind.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class PgServer
{
public:
    PgServer();
    ~PgServer(); // stops the server
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // The first call makes the cluster, the role and the database; later
    // calls start the same server again (after stop()) on the same port.
    bool start(QString *error);
    // pg_ctl stop -m fast, bounded; true when the server has ended.
    bool stop(QString *error = nullptr);
    bool isRunning() const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString socketDir() const { return m_dir ? m_dir->path() : QString(); }
    QString user() const { return QStringLiteral("yr_station"); }
    QString password() const { return m_password; }
    QString database() const { return QStringLiteral("records"); }
    // postgresql://yr_station@127.0.0.1:<port>/records
    QString url() const;

    // Writes a password file (mode 0600) that gives password for this
    // server, over TCP and over the socket, any database and any role.
    bool writePassFile(const QString &path, const QString &password, QString *error) const;
    // Another login role, with the same password as user()'s.
    bool addRole(const QString &name, QString *error);

    // The superuser's connection to database over the socket, opened again
    // when the server restarted since; invalid with *error on failure.
    QSqlDatabase admin(QString *error, const QString &database = QStringLiteral("records"));
    // Runs one statement as the superuser.
    bool exec(const QString &sql, QString *error,
              const QString &database = QStringLiteral("records"));

    // What the server printed so far.
    QString log() const;

private:
    bool initCluster(QString *error);
    bool launch(QString *error);
    bool createRoles(QString *error);
    // The program as the server's user (through setpriv when root).
    bool run(const QString &program, const QStringList &args, int timeoutMs, QString *output);
    void prepare(QProcess &process, const QString &program, const QStringList &args) const;
    QString tool(const QString &name) const;
    QString logTail() const;
    void closeAdmin();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    QString m_binDir;
    QString m_password;
    int m_port = 0;
    bool m_asRoot = false;
    unsigned m_uid = 0;
    unsigned m_gid = 0;
    mutable QByteArray m_log;
    QStringList m_adminConnections;
};
