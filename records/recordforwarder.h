// Sends the station's records to the shared server (Qt SQL, QPSQL) and marks
// them sent in the local file. Every record goes to the local file first;
// the forwarder takes the ones not sent yet, oldest first, inserts them by
// record_uuid so that a resend (after a crash between the insert and the
// mark) never makes a duplicate, and marks them forwarded. When the server
// cannot be reached the records simply stay pending for the next time.
//
// It creates the "flashes" table on the server when it is missing (the same
// columns as the local one, without forwarded_at, with a unique record_uuid).
//
// Synchronous, with bounded waits: connecting gives up after
// ConnectTimeoutS, a statement after StatementTimeoutMs. Use it on one
// thread; RecordSender runs it off the caller's.
#pragma once

#include <QCoreApplication>
#include <QString>

#include "records/recordserver.h"

class RecordStore;

class RecordForwarder
{
    Q_DECLARE_TR_FUNCTIONS(RecordForwarder)

public:
    static constexpr int ConnectTimeoutS = 5;
    static constexpr int StatementTimeoutMs = 10000;
    // Records sent in one transaction.
    static constexpr int Batch = 200;

    explicit RecordForwarder(const RecordServer &server);
    ~RecordForwarder();
    RecordForwarder(const RecordForwarder &) = delete;
    RecordForwarder &operator=(const RecordForwarder &) = delete;

    // Sends every pending record of store. The number sent (0 when none was
    // pending), or -1 with the reason in *error: the server cannot be
    // reached or refused them ("could not connect to server: ..."); what was
    // not sent stays pending.
    int forward(RecordStore &store, QString *error);

private:
    bool connectServer(QString *error);

    RecordServer m_server;
    QString m_connection;
    bool m_connected = false;
};
