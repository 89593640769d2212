// The shared server's address: parsed strictly, so that a mistyped address is
// refused before a run starts instead of sending the records somewhere else,
// and shown without anything that could be a secret. Refusals never repeat
// the address: a password or a "?password=" parameter typed into it must not
// reach a log or a screen.
#include "records/recordserver.h"

#include <QUrl>

namespace {

const QString Usage = QStringLiteral("postgresql://user@host/database");

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strict percent-decoding: a '%' not followed by two hex digits, a NUL or
// bytes that are not UTF-8 make the part unusable (QUrl would pass them on).
bool percentDecode(const QString &text, QString *decoded)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (int i = 0; i < in.size(); ++i) {
        if (in.at(i) != '%') {
            out += in.at(i);
            continue;
        }
        if (i + 2 >= in.size())
            return false;
        const int high = hexValue(in.at(i + 1));
        const int low = hexValue(in.at(i + 2));
        if (high < 0 || low < 0)
            return false;
        out += char(high * 16 + low);
        i += 2;
    }
    if (out.contains('\0'))
        return false;
    *decoded = QString::fromUtf8(out);
    return decoded->toUtf8() == out;
}

bool isHostName(const QString &host)
{
    for (const QChar c : host) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '-' || u == '.' || u == '_';
        if (!ok)
            return false;
    }
    return !host.startsWith(QLatin1Char('-')) && !host.startsWith(QLatin1Char('.'));
}

bool isIpv6Literal(const QString &host)
{
    if (!host.contains(QLatin1Char(':')))
        return false;
    for (const QChar c : host) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || (u >= '0' && u <= '9')
            || u == ':' || u == '.';
        if (!ok)
            return false;
    }
    return true;
}

RecordServer refuse(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return {};
}

} // namespace

RecordServer RecordServer::parse(const QString &url, QString *error)
{
    const QString text = url.trimmed();
    if (text.isEmpty())
        return refuse(error, tr("No records server address given (%1).").arg(Usage));

    const int schemeEnd = text.indexOf(QLatin1String("://"));
    const QString scheme = schemeEnd < 0 ? QString() : text.left(schemeEnd).toLower();
    if (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))
        return refuse(
            error, tr("The records server address must start with postgresql:// (%1).").arg(Usage));
    QString rest = text.mid(schemeEnd + 3);

    // Parameters are where the database library would take a password or an
    // other server from; the station's connection is configured in one place.
    if (rest.contains(QLatin1Char('?')) || rest.contains(QLatin1Char('#')))
        return refuse(error,
                      tr("The records server address must not carry parameters (after \"?\" or "
                         "\"#\"): %1.")
                          .arg(Usage));

    // "user:password@": the ':' before the first '@' (a password may hold '/'
    // or '@' itself, so this is looked for before the address is split).
    const int firstAt = rest.indexOf(QLatin1Char('@'));
    if (firstAt >= 0 && rest.left(firstAt).contains(QLatin1Char(':')))
        return refuse(error,
                      tr("The records server address must not carry a password: put it in the "
                         "file that PGPASSFILE names, or in ~/.pgpass."));

    const int slash = rest.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? rest : rest.left(slash);
    const QString path = slash < 0 ? QString() : rest.mid(slash + 1);

    // The '%' go in through arg(): in the text itself they would read as
    // placeholders.
    const QString badEncoding = tr("The records server address has a bad percent-encoding: "
                                   "\"%1\" must be followed by two hex digits of UTF-8 text.")
                                    .arg(QLatin1Char('%'));
    const QString badHost = tr("The records server host must be a host name, an address or an "
                               "absolute socket folder written as %1.")
                                .arg(QLatin1String("%2Fvar%2Frun%2Fpostgresql"));
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    RecordServer server;
    if (at >= 0 && !percentDecode(authority.left(at), &server.user))
        return refuse(error, badEncoding);
    if (at < 0 || server.user.isEmpty())
        return refuse(error, tr("The records server address names no user (%1).").arg(Usage));

    const QString hostPort = authority.mid(at + 1);
    QString hostText;
    QString portText;
    bool hasPort = false;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const int close = hostPort.indexOf(QLatin1Char(']'));
        const QString after = close < 0 ? QString() : hostPort.mid(close + 1);
        if (close < 0 || (!after.isEmpty() && !after.startsWith(QLatin1Char(':'))))
            return refuse(error, badHost);
        hostText = hostPort.mid(1, close - 1);
        hasPort = !after.isEmpty();
        portText = after.mid(1);
        if (!isIpv6Literal(hostText))
            return refuse(error, badHost);
        server.host = hostText;
    } else {
        const int colon = hostPort.lastIndexOf(QLatin1Char(':'));
        hostText = colon < 0 ? hostPort : hostPort.left(colon);
        hasPort = colon >= 0;
        portText = colon < 0 ? QString() : hostPort.mid(colon + 1);
        if (hostText.isEmpty())
            return refuse(error, tr("The records server address names no host (%1).").arg(Usage));
        QString host;
        if (!percentDecode(hostText, &host))
            return refuse(error, badEncoding);
        if (!host.startsWith(QLatin1Char('/')) && !isHostName(host))
            return refuse(error, badHost);
        server.host = host;
    }
    if (server.host.isEmpty())
        return refuse(error, tr("The records server address names no host (%1).").arg(Usage));

    if (hasPort) {
        bool ok = false;
        const int port = portText.toInt(&ok, 10);
        // toInt() takes a sign and surrounding spaces: only digits are a port.
        bool digits = !portText.isEmpty();
        for (const QChar c : portText)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digits || !ok || port < 1 || port > 65535)
            return refuse(error, tr("The records server port must be a number from 1 to 65535."));
        server.port = port;
    }

    if (!path.contains(QLatin1Char('/')) && !percentDecode(path, &server.database))
        return refuse(error, badEncoding);
    if (path.contains(QLatin1Char('/')) || server.database.isEmpty())
        return refuse(error,
                      tr("The records server address must name one database after the host "
                         "(%1).")
                          .arg(Usage));

    if (error)
        error->clear();
    return server;
}

QString RecordServer::display() const
{
    // Percent-encoded as parse() reads it, so that a shown address can be
    // copied back into the setting.
    const bool ipv6
        = !this->host.startsWith(QLatin1Char('/')) && this->host.contains(QLatin1Char(':'));
    const QString host = ipv6 ? QLatin1Char('[') + this->host + QLatin1Char(']')
                              : QString::fromLatin1(QUrl::toPercentEncoding(this->host));
    return QLatin1String("postgresql://") + QString::fromLatin1(QUrl::toPercentEncoding(user))
        + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(database));
}
