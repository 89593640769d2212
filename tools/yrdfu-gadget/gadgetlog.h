// yrdfu-gadget's own record: DIR/gadget.log (with --dump) gets every line,
// with the seconds since the program started; errors also go to standard
// error, and so do the device listings unless --quiet. Any thread.
#pragma once

#include <QFile>
#include <QString>
#include <chrono>
#include <mutex>

class GadgetLog
{
public:
    explicit GadgetLog(bool quiet);

    // Starts writing the log file; false with the reason in *error.
    bool open(const QString &path, QString *error);

    // A line for the log only.
    void note(const QString &text);
    // A line for the log, and for standard error unless quiet.
    void tell(const QString &text);
    // An error: the log and standard error.
    void error(const QString &text);

    // Seconds since the program started.
    double elapsed() const;

private:
    void write(const QString &text);

    bool m_quiet;
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;
    QFile m_file;
};
