// Text and JSON Lines reports of runs without a window. See eventwriter.h.
#include "runplan/eventwriter.h"

#include <QIODevice>
#include <QJsonDocument>

#include "dfu/engine/outcome.h"
#include "dfu/engine/transferrate.h"

// JSON switches the terminal mode off whatever the caller passes, so m_terminal alone decides
// later whether a line is rewritten in place. The clock starts here, which makes now() count from
// construction unless setClock() replaces it.
EventWriter::EventWriter(Format format, QIODevice *out, QIODevice *err, bool terminal)
    : m_format(format)
    , m_out(out)
    , m_err(err)
    , m_terminal(terminal && format == Format::Text)
{
    m_clock.start();
}

// The copy starts with its own progress state: its first operation and steps are reported whatever
// this writer has already shown. Passing false for terminal sends its text progress through the
// branch that writes whole lines.
EventWriter EventWriter::tagged(const QString &tag) const
{
    EventWriter w(m_format, m_out, m_err, false);
    w.m_now = m_now;
    // Replaces the clock the constructor has just started, so both writers count from the same
    // moment.
    w.m_clock = m_clock;
    w.m_tag = tag;
    return w;
}

qint64 EventWriter::now() const
{
    return m_now ? m_now() : m_clock.elapsed();
}

QString EventWriter::operationName(Operation operation)
{
    switch (operation) {
    case Operation::Erase:
        return QStringLiteral("erase");
    case Operation::Write:
        return QStringLiteral("write");
    case Operation::StorageErase:
        return QStringLiteral("storage-erase");
    }
    return QString();
}

QString EventWriter::levelName(Level level)
{
    switch (level) {
    case Level::Error:
        return QStringLiteral("error");
    case Level::Warning:
        return QStringLiteral("warning");
    case Level::Info:
        return QStringLiteral("info");
    }
    return QString();
}

QString EventWriter::outcomeName(int status)
{
    return dfu::outcomeName(status);
}

// The operation is padded to five characters and the percent to three, so erase and write lines
// stay aligned: Erase, 7, 1024, 16384 gives "erase   7% 1024/16384 bytes". The longer
// "storage-erase" is not cut. A write at a rate of 51200 bytes per second gets ", 50.0 KiB/s"
// added.
QString EventWriter::progressLine(Operation operation, int percent, qint64 bytes, qint64 total,
                                  qint64 elapsedMs)
{
    QString line = QStringLiteral("%1 %2% %3/%4 bytes")
                       .arg(operationName(operation), -5)
                       .arg(percent, 3)
                       .arg(bytes)
                       .arg(total);
    // An erase has no speed to speak of: its bytes are not transferred.
    const double bytesPerSecond = TransferRate::bytesPerSecond(bytes, elapsedMs);
    if (operation != Operation::Write || bytesPerSecond <= 0.0)
        return line;
    line += QStringLiteral(", %1 KiB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 1);
    // With all bytes done there is nothing left to estimate, so the last line ends with the speed.
    if (bytes < total)
        line += QStringLiteral(", %1 s left")
                    .arg(TransferRate::secondsLeft(bytes, total, elapsedMs), 0, 'f', 1);
    return line;
}

QString EventWriter::messageLine(const QString &title, const QString &text)
{
    QString line = text;
    line.replace(QLatin1String("<br>"), QLatin1String(" "));
    return QString(title + QStringLiteral(": ") + line).simplified();
}

QString EventWriter::prefix() const
{
    return m_tag.isEmpty() ? QString() : QStringLiteral("[%1] ").arg(m_tag);
}

QString EventWriter::portLine(const Port &port)
{
    QString line = QStringLiteral("serial port %1").arg(port.name);
    QStringList facts;
    if (!port.path.isEmpty() && port.path != port.name)
        facts << port.path;
    const QString what
        = QStringList { port.manufacturer, port.description }.join(QLatin1Char(' ')).simplified();
    if (!what.isEmpty())
        facts << what;
    if (port.vendorId != 0 || port.productId != 0)
        facts << QStringLiteral("%1:%2")
                     .arg(port.vendorId, 4, 16, QLatin1Char('0'))
                     .arg(port.productId, 4, 16, QLatin1Char('0'));
    if (!port.serial.isEmpty())
        facts << QStringLiteral("serial %1").arg(port.serial);
    if (!facts.isEmpty())
        line += QStringLiteral(" (%1)").arg(facts.join(QLatin1String(", ")));
    return line;
}

void EventWriter::writeJson(const QJsonObject &object)
{
    // Compact JSON has no raw line break: one object is one line. The
    // document orders members by name; "event" goes first all the same, so
    // that a person or grep sees the kind of a line at its start.
    QJsonObject rest = object;
    // An event's own serial, as device() and port() may set, wins over the tag.
    if (!m_tag.isEmpty() && !rest.contains(QLatin1String("serial")))
        rest.insert(QStringLiteral("serial"), m_tag);
    // take() also removes the member, so it is not written a second time with the rest.
    const QJsonValue event = rest.take(QStringLiteral("event"));
    QByteArray line = QJsonDocument(rest).toJson(QJsonDocument::Compact);
    if (event.isString()) {
        const QByteArray head = QJsonDocument(QJsonObject { { QStringLiteral("event"), event } })
                                    .toJson(QJsonDocument::Compact);
        // Joins two objects as text: the head without its closing brace, a comma, and the rest
        // without its opening one. {"event":"port"} and {"name":"x"} become
        // {"event":"port","name":"x"}. With an empty rest the head stands alone, or a comma would
        // be left before the brace.
        line = rest.isEmpty() ? head : head.left(head.size() - 1) + ',' + line.mid(1);
    }
    // These bytes are UTF-8, as JSON requires, while the text form uses the local encoding.
    m_out->write(line + '\n');
}

void EventWriter::writeOut(const QString &line)
{
    closeLine();
    m_out->write((prefix() + line).toLocal8Bit() + '\n');
}

// Only the terminal branch of progress() sets m_lineOpen, so this does nothing for JSON or for
// output that is not a terminal, and a second call adds no blank line.
void EventWriter::closeLine()
{
    if (!m_lineOpen)
        return;
    m_lineOpen = false;
    m_out->write("\n");
}

void EventWriter::device(const Device &device)
{
    if (m_format == Format::Text)
        return;
    QJsonObject o { { QStringLiteral("event"), QStringLiteral("device") } };
    // Empty values are left out instead of written as "", so a reader must expect these members to
    // be absent.
    auto text = [&o](const char *name, const QString &value) {
        if (!value.isEmpty())
            o.insert(QLatin1String(name), value);
    };
    text("transport", device.transport);
    text("product", device.product);
    text("manufacturer", device.manufacturer);
    text("serial", device.serial);
    text("path", device.path);
    // 0 is a valid address and is written; only negative values count as not set.
    if (device.address >= 0)
        o.insert(QStringLiteral("address"), device.address);
    text("info", device.info);
    text("type", device.type);
    writeJson(o);
}

void EventWriter::port(const Port &port)
{
    if (m_format == Format::Text) {
        writeOut(portLine(port));
        return;
    }
    QJsonObject o { { QStringLiteral("event"), QStringLiteral("port") },
                    { QStringLiteral("name"), port.name } };
    auto text = [&o](const char *name, const QString &value) {
        if (!value.isEmpty())
            o.insert(QLatin1String(name), value);
    };
    text("path", port.path);
    text("description", port.description);
    text("manufacturer", port.manufacturer);
    text("serial", port.serial);
    // The ids go in as a pair, and as decimal numbers where the text form has hex: 0x12ab is
    // written as 4779.
    if (port.vendorId != 0 || port.productId != 0) {
        o.insert(QStringLiteral("vendor_id"), int(port.vendorId));
        o.insert(QStringLiteral("product_id"), int(port.productId));
    }
    writeJson(o);
}

void EventWriter::line(const QString &text)
{
    if (m_format == Format::Text)
        writeOut(text);
}

void EventWriter::event(const QJsonObject &object)
{
    if (m_format == Format::Json)
        writeJson(object);
}

void EventWriter::package(const QString &file, quint32 hardwareId, qint64 size,
                          const QString &description, const QString &sha256)
{
    if (m_format == Format::Text)
        return;
    QJsonObject o { { QStringLiteral("event"), QStringLiteral("package") },
                    { QStringLiteral("file"), file },
                    { QStringLiteral("hardware_id"), double(hardwareId) },
                    { QStringLiteral("size"), double(size) } };
    if (!description.isEmpty())
        o.insert(QStringLiteral("description"), description);
    if (!sha256.isEmpty())
        o.insert(QStringLiteral("sha256"), sha256);
    writeJson(o);
}

void EventWriter::progress(Operation operation, int percent, qint64 bytes, qint64 total)
{
    percent = qBound(0, percent, 100);
    // Only a change of operation starts a new series. The -1 values let its first report through
    // even at 0 %, and its elapsed time counts from this first call.
    if (!m_haveOperation || operation != m_operation) {
        m_haveOperation = true;
        m_operation = operation;
        m_lastPercent = -1;
        m_lastStep = -1;
        m_operationStart = now();
        closeLine();
    }
    // Equal percents are dropped too, so many small blocks within one percent give a single
    // report.
    if (percent <= m_lastPercent)
        return;
    m_lastPercent = percent;

    if (m_format == Format::Json) {
        writeJson({ { QStringLiteral("event"), QStringLiteral("progress") },
                    { QStringLiteral("operation"), operationName(operation) },
                    { QStringLiteral("percent"), percent },
                    { QStringLiteral("bytes"), double(bytes) },
                    { QStringLiteral("total"), double(total) } });
        return;
    }
    const QString line
        = prefix() + progressLine(operation, percent, bytes, total, now() - m_operationStart);
    if (m_terminal) {
        // Carriage return, the line, and erase what a longer one left.
        m_out->write("\r" + line.toLocal8Bit() + "\x1b[K");
        m_lineOpen = true;
        return;
    }
    // Percents 3, 9, 12, 19, 20 give lines at 3, 12 and 20, the first of each step 0, 1 and 2. An
    // operation therefore writes at most eleven lines, steps 0 to 10.
    const int step = percent / 10;
    if (step <= m_lastStep)
        return;
    m_lastStep = step;
    m_out->write(line.toLocal8Bit() + '\n');
}

// JSON messages go to the output stream, in order with the other events, and keep title and text
// unfolded. Text messages go to the error stream, and are dropped when there is none.
void EventWriter::message(Level level, const QString &title, const QString &text)
{
    if (m_format == Format::Json) {
        writeJson({ { QStringLiteral("event"), QStringLiteral("message") },
                    { QStringLiteral("level"), levelName(level) },
                    { QStringLiteral("title"), title },
                    { QStringLiteral("text"), text } });
        return;
    }
    // A progress line left open on a terminal ends before the message, or
    // the two would share one line of the screen.
    if (m_lineOpen && m_terminal)
        closeLine();
    if (m_err)
        m_err->write((prefix() + messageLine(title, text)).toLocal8Bit() + '\n');
}

// The fixed members are inserted after extra, so a member of the same name in extra cannot replace
// the status or the outcome.
void EventWriter::result(int status, const QString &summary, const QJsonObject &extra)
{
    if (m_format == Format::Json) {
        QJsonObject o = extra;
        o.insert(QStringLiteral("event"), QStringLiteral("result"));
        o.insert(QStringLiteral("status"), status);
        o.insert(QStringLiteral("outcome"), outcomeName(status));
        if (!summary.isEmpty())
            o.insert(QStringLiteral("summary"), summary);
        writeJson(o);
        return;
    }
    // Needed even without a summary, so that whatever the terminal shows next starts on a line of
    // its own.
    closeLine();
    if (!summary.isEmpty())
        writeOut(summary);
}
