// A tiny HTTP server on the loopback interface for the updater tests: it
// serves fixed answers per path, counts the requests it receives, and can
// accept a request and never answer it.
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
    };

    explicit FeedServer(QObject *parent = nullptr);

    // Listens on 127.0.0.1 on a free port; false when that fails.
    bool start();
    QString url(const QString &path) const;

    void serve(const QByteArray &path, const Answer &answer) { m_answers.insert(path, answer); }
    void serveJson(const QByteArray &path, const QByteArray &body);

    int requests() const { return m_requested.size(); }
    const QList<QByteArray> &requestedPaths() const { return m_requested; }
    // Connections the client closed while the server kept silent.
    int droppedSilent() const { return m_droppedSilent; }

signals:
    void requestReceived(const QByteArray &path);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    QHash<QByteArray, Answer> m_answers;
    QList<QByteArray> m_requested;
    int m_droppedSilent = 0;
};
