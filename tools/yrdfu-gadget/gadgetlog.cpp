// yrdfu-gadget's log (see gadgetlog.h).
#include "gadgetlog.h"

#include <QDateTime>
#include <cstdio>

GadgetLog::GadgetLog(bool quiet)
    : m_quiet(quiet)
    , m_start(std::chrono::steady_clock::now())
{ }

bool GadgetLog::open(const QString &path, QString *error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("%1: %2").arg(path, m_file.errorString());
        return false;
    }
    m_file.write("# yrdfu-gadget started "
                 + QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8()
                 + "; times are seconds since then\n");
    m_file.flush();
    return true;
}

double GadgetLog::elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void GadgetLog::write(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file.isOpen())
        return;
    m_file.write(QStringLiteral("[%1] %2\n").arg(elapsed(), 8, 'f', 3).arg(text).toUtf8());
    // Flushed line by line: a machine that is switched off keeps what it
    // had.
    m_file.flush();
}

void GadgetLog::note(const QString &text)
{
    write(text);
}

void GadgetLog::tell(const QString &text)
{
    write(text);
    if (!m_quiet)
        fprintf(stderr, "yrdfu-gadget: %s\n", qPrintable(text));
}

void GadgetLog::error(const QString &text)
{
    write(QStringLiteral("error: ") + text);
    fprintf(stderr, "yrdfu-gadget: %s\n", qPrintable(text));
}
