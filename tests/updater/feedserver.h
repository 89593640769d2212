// A tiny HTTP server on the loopback interface for the updater tests: it
// serves fixed answers per path, counts the requests it receives, can accept
// a request and never answer it, and can send a body that never ends.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

class FeedServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Answer
    {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool silent = false; // accept the request, never answer
        // After the head, send body bytes for as long as the client reads
        // them (no Content-Length, the body never ends).
        bool endless = false;
        // Content-Length to announce instead of the body's size; the body is
        // sent as it is and the connection then held open.
        qint64 announcedLength = -1;
    };

    explicit FeedServer(QObject *parent = nullptr);

    // Listens on 127.0.0.1 on a free port; false when that fails.
    bool start();
    QString url(const QString &path) const;

    void serve(const QByteArray &path, const Answer &answer) { m_answers.insert(path, answer); }
    void serveJson(const QByteArray &path, const QByteArray &body);

    int requests() const { return m_requested.size(); }
    // Connections accepted so far, whatever was sent on them.
    int connections() const { return m_connections; }
    const QList<QByteArray> &requestedPaths() const { return m_requested; }
    // Connections the client closed while the server kept silent.
    int droppedSilent() const { return m_droppedSilent; }
    // Bytes of answers handed to the network so far, heads included.
    qint64 bytesSent() const { return m_bytesSent; }

signals:
    void requestReceived(const QByteArray &path);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void sendMore(QTcpSocket *socket);

    QHash<QByteArray, Answer> m_answers;
    QList<QByteArray> m_requested;
    int m_droppedSilent = 0;
    int m_connections = 0;
    qint64 m_bytesSent = 0;
};
