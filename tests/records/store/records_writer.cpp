// yr_records_writer: writes to a records file from a process of its own, for
// the tests that need several programs at once or another user.
//
//   yr_records_writer [--unprivileged] [--wait] append PATH COUNT TAG
//       opens PATH for writing and appends COUNT records (station TAG,
//       serials TAG-0, TAG-1, ...); prints "appended COUNT"
//   yr_records_writer [--unprivileged] [--wait] write PATH
//       opens PATH for writing and appends one record; prints "opened" first
//   yr_records_writer [--unprivileged] [--wait] read PATH
//       opens PATH for reading and lists it; prints "listed N"
//
// --unprivileged: run as root, first becomes the user nobody (65534), for
//   whom permission bits count; run as another user, changes nothing.
// --wait: reads one line from the standard input before opening, so that a
//   test can start several and let them go at once.
//
// A notice of the store is printed as "notice: ...". A failure is printed as
// "error: ..." on the standard error, with exit status 1; 2 is a usage error
// and 3 means the user could not be changed.
#include <QCoreApplication>
#include <QTextStream>

#include <grp.h>
#include <stdio.h>
#include <unistd.h>

#include "records/recordstore.h"

namespace {

int fail(const QString &text)
{
    QTextStream(stderr) << "error: " << text << '\n';
    return 1;
}

bool dropToNobody()
{
    if (geteuid() != 0)
        return true;
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
        return false;
    // And no way back.
    return geteuid() == nobody && setuid(0) != 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const bool unprivileged = args.removeAll(QStringLiteral("--unprivileged")) > 0;
    const bool wait = args.removeAll(QStringLiteral("--wait")) > 0;
    if (unprivileged && !dropToNobody()) {
        perror("yr_records_writer: cannot become nobody");
        return 3;
    }
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    const QString command = args.value(0);
    const bool append = command == QLatin1String("append") && args.size() == 4;
    if (!append
        && !((command == QLatin1String("write") || command == QLatin1String("read"))
             && args.size() == 2)) {
        QTextStream(stderr) << "usage: yr_records_writer [--unprivileged] [--wait] "
                               "append PATH COUNT TAG | write PATH | read PATH\n";
        return 2;
    }
    if (wait) {
        char line[64];
        if (!fgets(line, sizeof line, stdin))
            return fail(QStringLiteral("no start signal"));
    }

    RecordStore store(args.at(1));
    QString error;
    const bool reading = command == QLatin1String("read");
    if (!store.open(&error, reading ? RecordStore::Access::Read : RecordStore::Access::Write))
        return fail(error);
    if (!store.notice().isEmpty())
        out << "notice: " << store.notice() << '\n';

    if (reading) {
        bool ok = false;
        const QList<FlashRecord> records = store.list({}, &ok, &error);
        if (!ok)
            return fail(error);
        out << "listed " << records.size() << '\n';
        return 0;
    }
    if (!append)
        out << "opened\n" << Qt::flush;
    const int count = append ? args.at(2).toInt() : 1;
    const QString tag = append ? args.at(3) : QStringLiteral("writer");
    for (int i = 0; i < count; ++i) {
        FlashRecord r;
        r.fillStation();
        r.station = tag;
        r.startedAt = QDateTime::currentDateTimeUtc();
        r.finishedAt = r.startedAt;
        r.operation = QStringLiteral("flash");
        r.transport = QStringLiteral("hid");
        r.product = QStringLiteral("WDG DFU");
        r.serial = tag + QLatin1Char('-') + QString::number(i);
        r.outcome = QStringLiteral("succeeded");
        r.message = QStringLiteral("written by process %1").arg(QCoreApplication::applicationPid());
        if (!store.append(r, &error))
            return fail(QStringLiteral("record %1 of %2: %3").arg(i + 1).arg(count).arg(error));
    }
    out << "appended " << count << '\n';
    return 0;
}
