// What a long-running test reads of a process from /proc: its open files,
// its threads and its resident memory, to show that they do not grow over
// hundreds of boards or flashes.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

namespace yrtest {

struct ProcResources
{
    int files = -1;
    int threads = -1;
    qint64 rssKiB = -1;

    QString text() const
    {
        return QStringLiteral("%1 open files, %2 threads, VmRSS %3 KiB")
            .arg(files)
            .arg(threads)
            .arg(rssKiB);
    }
};

// proc: "/proc/self" or "/proc/PID". Listing one's own fd/ opens one
// descriptor, which that listing shows: the same in every sample.
inline ProcResources procResources(const QString &proc)
{
    const auto entries = [](const QString &dir) {
        return int(
            QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    };
    ProcResources r;
    r.files = entries(proc + QStringLiteral("/fd"));
    r.threads = entries(proc + QStringLiteral("/task"));
    QFile status(proc + QStringLiteral("/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                r.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return r;
}

} // namespace yrtest
