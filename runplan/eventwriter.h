// What a run without a window tells its caller, in one of two forms: text
// for people and scripts (progress on standard output, one line rewritten in
// place on a terminal, otherwise a new line per 10 % step at most; messages
// on standard error, one line each; a final line on success), or JSON Lines
// on standard output for programs (one object per line with a string member
// "event": device, package, progress, message, result). The schema is
// described in docs/command-line.md.
//
// Scripts parse the text form's progress and port lines, and the JSON names
// (members, events, operations, levels, outcomes): they are written in
// English whatever the interface language. The messages and final lines are
// the drivers' texts, already translated.
//
// The writer knows nothing of devices or jobs: a driver hands it plain
// values, so the forms can be checked without a device, and a driver that
// lists devices or runs several jobs writes through the same calls.
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <functional>

class QIODevice;

class EventWriter
{
public:
    enum class Format { Text, Json };
    enum class Operation { Erase, Write, StorageErase };
    enum class Level { Error, Warning, Info };

    // A device as found: members that do not apply stay empty (or -1).
    struct Device
    {
        QString transport; // "hid", "bulk" or "uart"
        QString product;
        QString manufacturer;
        QString serial;
        QString path;
        int address = -1;
        QString info;
        QString type; // the catalogue's device type, when a listing matched one
    };

    // A serial port as the system lists it: members that do not apply stay
    // empty (or 0).
    struct Port
    {
        QString path; // the device node, "/dev/ttyUSB0"
        QString name; // what --device takes, "ttyUSB0"
        QString description;
        QString manufacturer;
        QString serial;
        quint16 vendorId = 0; // both 0 when the port is not on USB
        quint16 productId = 0;
    };

    // out takes progress, final lines and JSON; err the text messages. Both
    // stay the caller's. terminal: out is a terminal, where progress is one
    // line rewritten in place.
    EventWriter(Format format, QIODevice *out, QIODevice *err, bool terminal);

    // Milliseconds on a monotonic clock, for speeds and times left; tests
    // give their own.
    void setClock(std::function<qint64()> now) { m_now = std::move(now); }

    Format format() const { return m_format; }

    // One run among several (--all): text lines on both streams start with
    // "[tag] ", and every JSON event carries the tag as its "serial" member.
    void setTag(const QString &tag) { m_tag = tag; }
    QString tag() const { return m_tag; }
    // A writer to the same streams, in the same format and on the same
    // clock, with this tag, that writes a new progress line per 10 % step
    // even on a terminal: lines of several runs cannot share one line.
    EventWriter tagged(const QString &tag) const;

    void device(const Device &device);
    // sha256: the package's hash, when the run names it (a run over many
    // boards that read the package once); left out when empty.
    void package(const QString &file, quint32 hardwareId, qint64 size, const QString &description,
                 const QString &sha256 = QString());
    // percent 0..100 of the operation, bytes of total done so far. Within one
    // operation a percent below the last one is not reported again, and the
    // text form writes a new line (not on a terminal) only when the percent
    // reaches the next multiple of 10.
    void progress(Operation operation, int percent, qint64 bytes, qint64 total);
    void message(Level level, const QString &title, const QString &text);
    void port(const Port &port);
    // A line of text on standard output, as it stands; nothing in JSON.
    void line(const QString &text);
    // A JSON event as it stands (its "event" member names it); nothing in
    // text.
    void event(const QJsonObject &object);
    // The end of the run: status is the exit status. summary is the final
    // text line (written on standard output when not empty); extra members
    // go into the JSON result.
    void result(int status, const QString &summary, const QJsonObject &extra = QJsonObject());

    // The names the JSON form uses.
    static QString operationName(Operation operation);
    static QString levelName(Level level);
    // The outcome a status stands for: "succeeded", "not-started", ...
    static QString outcomeName(int status);
    // One text progress line: operation, percent, bytes done/total, and for a
    // write, once there is a speed (elapsedMs > 0, bytes > 0), KiB/s and the
    // time left.
    static QString progressLine(Operation operation, int percent, qint64 bytes, qint64 total,
                                qint64 elapsedMs);
    // A port as one line of a listing.
    static QString portLine(const Port &port);
    // A message as one line of standard error: "title: text" with line breaks
    // and runs of spaces folded into single spaces.
    static QString messageLine(const QString &title, const QString &text);

private:
    void writeJson(const QJsonObject &object);
    void writeOut(const QString &line);
    // Ends a progress line left open on a terminal.
    void closeLine();
    qint64 now() const;

    // The tag's prefix for a text line.
    QString prefix() const;

    Format m_format;
    QString m_tag;
    QIODevice *m_out;
    QIODevice *m_err;
    bool m_terminal;
    std::function<qint64()> m_now;
    QElapsedTimer m_clock;

    // The operation being reported, its last percent and the start of it.
    bool m_haveOperation = false;
    Operation m_operation = Operation::Erase;
    int m_lastPercent = -1;
    int m_lastStep = -1;
    qint64 m_operationStart = 0;
    bool m_lineOpen = false;
};
