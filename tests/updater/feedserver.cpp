// The loopback HTTP server of the updater tests (see feedserver.h).
#include "feedserver.h"

#include <QHostAddress>
#include <QTcpSocket>

FeedServer::FeedServer(QObject *parent)
    : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, &FeedServer::onNewConnection);
}

// Port 0 lets the system pick a free port, so servers running side by side do not collide. url()
// gives a usable address only after this has succeeded.
bool FeedServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

QString FeedServer::url(const QString &path) const
{
    // The path is inserted last, so percent signs in it are not taken for placeholders.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void FeedServer::serveJson(const QByteArray &path, const QByteArray &body)
{
    Answer a;
    a.body = body;
    a.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    serve(path, a);
}

namespace {
// The endless body is sent in pieces of this size, one more whenever less
// than two are still waiting to go out, so the server holds little itself.
constexpr qint64 endlessPiece = 64 * 1024;
} // namespace

void FeedServer::onNewConnection()
{
    while (QTcpSocket *socket = nextPendingConnection()) {
        ++m_connections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 n) { m_bytesSent += n; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Tops up the socket until at least 128 KiB are waiting. The state check ends the loop once the
// client has gone.
void FeedServer::sendMore(QTcpSocket *socket)
{
    static const QByteArray piece(endlessPiece, ' ');
    while (socket->state() == QAbstractSocket::ConnectedState
           && socket->bytesToWrite() < 2 * endlessPiece)
        socket->write(piece);
}

void FeedServer::onReadyRead(QTcpSocket *socket)
{
    // Requests are small GETs: wait until the whole head is there.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    // A head may arrive in several pieces, so what has come so far is kept on the socket;
    // "answered" stops later bytes from causing a second reply.
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);

    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray path = requestLine.value(1);
    m_requested.append(path);
    emit requestReceived(path);

    const Answer answer = m_answers.value(path, Answer { 404, "Not Found", "no such feed", {} });
    // The client gets no reply and the connection stays open; it is counted once it has closed.
    if (answer.silent) {
        connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_droppedSilent; });
        return;
    }
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + answer.reason
        + "\r\nConnection: close\r\n";
    // Without a Content-Length the client can take only the closing of the connection as the end
    // of the body.
    if (!answer.endless)
        reply += "Content-Length: "
            + QByteArray::number(answer.announcedLength >= 0 ? answer.announcedLength
                                                             : answer.body.size())
            + "\r\n";
    for (const auto &h : answer.headers)
        reply += h.first + ": " + h.second + "\r\n";
    reply += "\r\n" + answer.body;
    socket->write(reply);
    if (answer.endless) {
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { sendMore(socket); });
        sendMore(socket);
        return;
    }
    // disconnectFromHost() closes after the pending bytes are written. With an announced length
    // the connection stays open, so a client promised more than the body keeps waiting.
    if (answer.announcedLength < 0)
        socket->disconnectFromHost();
}
