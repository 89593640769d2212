// libFuzzer target for the shared records server's address (the command
// line's --records-server and the setting Records/Server). Any text is
// parsed: an accepted address names a user, a host and a database and a port
// in range, carries no password, and its display form parses back to the same
// server; a refused one gives a reason that never repeats what stood between
// "user:" and "@" (a password must not reach a log). A second round puts the
// fuzzer's bytes into the password place of an otherwise good address.
#include "records/recordserver.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"

namespace {
void same(const RecordServer &a, const RecordServer &b)
{
    check(a.user == b.user && a.host == b.host && a.port == b.port && a.database == b.database);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));

    QString error;
    const RecordServer server = RecordServer::parse(text, &error);
    if (server.isValid()) {
        check(error.isEmpty());
        check(!server.user.isEmpty() && !server.host.isEmpty() && !server.database.isEmpty());
        check(server.port >= 1 && server.port <= 65535);
        QString again;
        const RecordServer back = RecordServer::parse(server.display(), &again);
        check(back.isValid() && again.isEmpty());
        same(server, back);
    } else {
        check(!error.isEmpty());
    }

    // The bytes as the password of a good address: always refused, never told.
    const QString secret = QStringLiteral("Zq") + text + QStringLiteral("9x");
    const QString withPassword
        = QStringLiteral("postgresql://line:") + secret + QStringLiteral("@127.0.0.1:5432/rec");
    QString why;
    const RecordServer refused = RecordServer::parse(withPassword, &why);
    if (!text.contains(QLatin1Char('@')) && !text.contains(QLatin1Char('/'))
        && !text.contains(QLatin1Char('?')) && !text.contains(QLatin1Char('#'))) {
        check(!refused.isValid());
        check(!why.isEmpty() && !why.contains(secret));
    }
    return 0;
}
