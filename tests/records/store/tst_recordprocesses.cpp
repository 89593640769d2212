// The records file written by more than one program, and by a user who may
// not write it. The writers are yr_records_writer processes: two (or four)
// of them appending at once lose nothing, whether they create the file, find it,
// migrate it or find a bad one to move aside. A folder or file the user
// cannot write makes opening for writing fail with the path in the message,
// and leaves reading possible.
//
// Permission bits do not stop root, so the read-only cases run the writer as
// the user nobody when the tests run as root (and as the test's own user
// otherwise); the folder below a regular file cannot be made by anyone.
#include <QDir>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <unistd.h>
#include <vector>

#include "records/recordstore.h"
#include "storetestutil.h"
#include "support/slowfactor.h"

using namespace storetest;

namespace {

struct Run
{
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

Run runWriter(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(YR_RECORDS_WRITER), args);
    Run run;
    if (!p.waitForStarted(10000)) {
        run.err = p.errorString();
        return run;
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(60000 * yrtest::slowFactor()))
        p.kill();
    p.waitForFinished(5000);
    run.crashed = p.exitStatus() != QProcess::NormalExit;
    run.exitCode = p.exitCode();
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

// Whether the user nobody can reach files below folder.
bool reachableByOthers(const QString &folder)
{
    for (QDir dir(folder); !dir.isRoot(); dir.cdUp()) {
        if (!QFileInfo(dir.absolutePath()).permission(QFile::ExeOther))
            return false;
    }
    return true;
}

} // namespace

class TestRecordProcesses : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void twoWriters_data();
    void twoWriters();
    void readOnly_data();
    void readOnly();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRecordProcesses::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestRecordProcesses::cleanup()
{
    // Writable again, so that the folder can be removed by any user.
    const QString root = m_dir->path();
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir dir(root);
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        QFile::setPermissions(dir.filePath(e),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir sub(dir.filePath(e));
        for (const QString &f : sub.entryList(QDir::Files))
            QFile::setPermissions(sub.filePath(f), QFile::ReadOwner | QFile::WriteOwner);
    }
    m_dir.reset();
}

void TestRecordProcesses::twoWriters_data()
{
    QTest::addColumn<QString>("start"); // what the file is before the writers start
    QTest::addColumn<int>("before"); // the records it holds
    QTest::addColumn<int>("writers");

    QTest::newRow("no file yet: both create it") << "missing" << 0 << 2;
    QTest::newRow("a records file") << "current" << 10 << 2;
    QTest::newRow("a version-1 file: both migrate it") << "version1" << 5 << 2;
    QTest::newRow("not a database: moved aside once") << "garbage" << 0 << 2;
    QTest::newRow("four writers, not a database: moved aside once") << "garbage" << 0 << 4;
    QTest::newRow("four writers, no file yet") << "missing" << 0 << 4;
}

void TestRecordProcesses::twoWriters()
{
    QFETCH(QString, start);
    QFETCH(int, before);
    QFETCH(int, writers);
    const int each = 300;
    const QString path = m_dir->filePath("station/records.sqlite");
    const QByteArray junk = QByteArray("not a database ").repeated(500);
    if (start != "missing")
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (start == "current") {
        RecordStore store(path);
        QString error;
        QVERIFY2(store.open(&error), qPrintable(error));
        for (int i = 0; i < before; ++i) {
            FlashRecord r = fullRecord();
            QVERIFY2(store.append(r, &error), qPrintable(error));
        }
    } else if (start == "version1") {
        QList<FlashRecord> old;
        for (int i = 0; i < before; ++i)
            old << fullRecord();
        const QString made = makeVersion1(path, &old);
        QVERIFY2(made.isEmpty(), qPrintable(made));
    } else if (start == "garbage") {
        QVERIFY(write(path, junk));
    }

    std::vector<std::unique_ptr<QProcess>> processes;
    QStringList tags;
    for (int i = 0; i < writers; ++i) {
        tags << QString(QChar('A' + i));
        processes.push_back(std::make_unique<QProcess>());
        QProcess *p = processes.back().get();
        p->start(YR_RECORDS_WRITER,
                 { "--wait", "append", path, QString::number(each), tags.at(i) });
        QVERIFY2(p->waitForStarted(10000), qPrintable(p->errorString()));
    }
    // All are ready: they open the file at the same moment. (QProcess
    // writes to a child only in its own waits: each one is flushed here,
    // not while another runs.)
    for (const auto &p : processes)
        p->write("go\n");
    for (const auto &p : processes)
        QVERIFY(p->waitForBytesWritten(10000));
    for (const auto &p : processes)
        p->closeWriteChannel();
    QStringList notices;
    for (int i = 0; i < writers; ++i) {
        QProcess *p = processes.at(i).get();
        QVERIFY(p->waitForFinished(120000 * yrtest::slowFactor()));
        const QString out = QString::fromLocal8Bit(p->readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QVERIFY2(p->exitCode() == 0 && err.isEmpty(), qPrintable(tags.at(i) + ": " + err));
        QVERIFY2(out.contains(QStringLiteral("appended %1").arg(each)), qPrintable(out));
        if (out.contains("notice: "))
            notices << out;
    }

    QString error;
    RecordStore reader(path);
    QVERIFY2(reader.open(&error, RecordStore::Access::Read), qPrintable(error));
    QCOMPARE(reader.schemaVersion(), 2);
    bool ok = false;
    const QList<FlashRecord> records = reader.list({}, &ok, &error);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(records.size(), before + writers * each);
    QSet<QString> uuids;
    QSet<qint64> ids;
    QSet<QString> serials;
    QMap<QString, int> byWriter;
    for (const FlashRecord &r : records) {
        uuids.insert(r.recordUuid);
        ids.insert(r.id);
        if (tags.contains(r.station)) {
            ++byWriter[r.station];
            serials.insert(r.serial);
        }
    }
    QCOMPARE(uuids.size(), records.size());
    QCOMPARE(ids.size(), records.size());
    for (const QString &tag : qAsConst(tags))
        QCOMPARE(tag + ' ' + QString::number(byWriter.value(tag)),
                 tag + ' ' + QString::number(each));
    QCOMPARE(serials.size(), writers * each); // every one of them, none twice

    if (start == "garbage") {
        // One of them moved it aside; the others found the new file.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(contents(path + ".bad"), junk);
        QVERIFY(!QFileInfo::exists(path + ".bad.1"));
    } else {
        QCOMPARE(notices, QStringList());
        QVERIFY(!QFileInfo::exists(path + ".bad"));
    }
    QVERIFY(!QFileInfo::exists(path + ".lock"));
}

void TestRecordProcesses::readOnly_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("unprivileged"); // as nobody when the tests run as root
    QTest::addColumn<int>("records"); // in the file beforehand; -1: no file

    QTest::newRow("folder below a regular file") << "below-file" << false << -1;
    QTest::newRow("read-only folder, no file yet") << "folder" << true << -1;
    QTest::newRow("read-only folder with a records file") << "folder" << true << 3;
    QTest::newRow("read-only records file") << "file" << true << 3;
    QTest::newRow("read-only file and folder") << "both" << true << 3;
}

void TestRecordProcesses::readOnly()
{
    QFETCH(QString, setup);
    QFETCH(bool, unprivileged);
    QFETCH(int, records);

    const bool root = geteuid() == 0;
    QStringList as;
    if (unprivileged) {
        as << "--unprivileged";
        if (root) {
            QFile::setPermissions(m_dir->path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadOther | QFile::ExeOther);
            if (!reachableByOthers(m_dir->path()))
                QSKIP("the temporary folder cannot be reached by the user nobody");
            // The control: nobody can write a folder open to all.
            const QString open = m_dir->filePath("open");
            QVERIFY(QDir().mkpath(open));
            QVERIFY(QFile::setPermissions(open, QFile::Permissions(0x7777)));
            const Run control = runWriter(as + QStringList { "write", open + "/records.sqlite" });
            if (control.exitCode == 3)
                QSKIP("the user cannot be changed to nobody here");
            QVERIFY2(control.exitCode == 0 && control.out.contains("opened"),
                     qPrintable(control.out + control.err));
        }
    }

    const QString folder = m_dir->filePath("station");
    QString path = folder + "/records.sqlite";
    QByteArray before;
    if (setup == "below-file") {
        QVERIFY(write(folder, "a regular file where the folder would be"));
        path = folder + "/records/records.sqlite";
    } else {
        QVERIFY(QDir().mkpath(folder));
        if (records >= 0) {
            RecordStore store(path);
            QString error;
            QVERIFY2(store.open(&error), qPrintable(error));
            for (int i = 0; i < records; ++i) {
                FlashRecord r = fullRecord();
                QVERIFY2(store.append(r, &error), qPrintable(error));
            }
        }
        before = contents(path);
        const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        const QFile::Permissions enter = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        const QFile::Permissions writable
            = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        const bool folderReadOnly = setup == "folder" || setup == "both";
        const bool fileReadOnly = setup == "file" || setup == "both";
        if (records >= 0)
            QVERIFY(QFile::setPermissions(path, fileReadOnly ? readable : readable | writable));
        QVERIFY(QFile::setPermissions(
            folder, folderReadOnly ? readable | enter : readable | enter | writable));
    }
    // SQLite's own companions may come and stay (a reader that cannot remove
    // them); nothing else may.
    const auto ownEntries = [&folder] {
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const QString &n) {
                                       return n == "records.sqlite-wal"
                                           || n == "records.sqlite-shm";
                                   }),
                    names.end());
        return names;
    };
    const QStringList entries = ownEntries();

    const Run write = runWriter(as + QStringList { "write", path });
    QVERIFY2(!write.crashed, qPrintable(write.err));
    QVERIFY2(write.exitCode == 1, qPrintable(write.out + write.err));
    QVERIFY2(!write.out.contains("opened"), qPrintable(write.out));
    QVERIFY2(write.err.startsWith("error: ") && write.err.contains(path), qPrintable(write.err));
    qInfo("%s", qPrintable(write.err.trimmed()));

    if (setup != "below-file") {
        QCOMPARE(contents(path), before);
        QCOMPARE(ownEntries(), entries);
    } else {
        QVERIFY(QFileInfo(folder).isFile());
    }

    // Reading still works: the records are listed, a missing file is empty.
    const Run read = runWriter(as + QStringList { "read", path });
    QVERIFY2(read.exitCode == 0, qPrintable(read.out + read.err));
    QCOMPARE(read.out.trimmed(), QStringLiteral("listed %1").arg(qMax(records, 0)));
    if (setup != "below-file")
        QCOMPARE(contents(path), before);
}

QTEST_GUILESS_MAIN(TestRecordProcesses)
#include "tst_recordprocesses.moc"
