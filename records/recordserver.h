// Where the records of many stations are gathered: a PostgreSQL database
// named by an address "postgresql://user@host:port/db" (--records-server or
// the setting Records/Server). The password never comes from the address or
// the command line: the database library reads PGPASSFILE or ~/.pgpass, as
// every PostgreSQL client does. An address that carries a password, another
// scheme, or no host, user or database is refused with a message.
//
// The host may be a socket folder, written percent-encoded as the database
// library's own addresses allow ("postgresql://yr@%2Fvar%2Frun%2Fpg:5432/rec").
#pragma once

#include <QCoreApplication>
#include <QString>

struct RecordServer
{
    Q_DECLARE_TR_FUNCTIONS(RecordServer)

public:
    QString user;
    QString host; // a host name or address, or an absolute socket folder
    int port = 5432;
    QString database;

    bool isValid() const { return !user.isEmpty() && !host.isEmpty() && !database.isEmpty(); }
    // Parses an address; an invalid server with the reason in *error.
    static RecordServer parse(const QString &url, QString *error);
    // The address for messages: "postgresql://user@host:port/db".
    QString display() const;
};
