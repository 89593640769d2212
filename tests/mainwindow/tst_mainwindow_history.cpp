// File > History…: the table of the station's journal read from a real
// SQLite file in this run's own data folder (newest first, local times,
// shortened and full texts), its filters, the CSV export of exactly the rows
// shown (byte for byte, and a failed write that leaves nothing behind), a
// journal that cannot be read said so in place, and a missing one that stays
// missing. The filter and the CSV text are also checked as the pure
// functions the window uses.
#include "mainwindowfixture.h"
#include "support/modalanswerer.h"
#include "support/nofileoverride.h"

#include "mainwindow/historydialog.h"
#include "mainwindow/historymodel.h"
#include "records/recordstore.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

using namespace fixture;

Q_DECLARE_METATYPE(FlashRecord)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(HistoryModel::Outcomes)

namespace {
const QString Sha
    = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QByteArray CsvHeader
    = "id,record_uuid,started_at,finished_at,station,user_name,operation,transport,product,serial,"
      "port,address,hardware_id,package_path,package_size,image_size,package_sha256,mode,status,"
      "outcome,message,tool_version\r\n";

FlashRecord record(const QString &serial, const QString &product, const QString &outcome,
                   const QString &finished)
{
    FlashRecord r;
    r.finishedAt = FlashRecord::parseTime(finished);
    r.startedAt = r.finishedAt.addSecs(-4);
    r.station = QStringLiteral("bench-3");
    r.userName = QStringLiteral("tech");
    r.operation = QStringLiteral("flash");
    r.transport = QStringLiteral("hid");
    r.product = product;
    r.serial = serial;
    r.port = QStringLiteral("/dev/hidraw0");
    r.packagePath = QStringLiteral("/srv/fw/wdg-1.2.dfu");
    r.packageSize = 4096;
    r.imageSize = 3968;
    r.packageSha256 = Sha;
    r.mode = QStringLiteral("standard");
    r.status = outcome == QLatin1String("succeeded") ? 0 : 4;
    r.outcome = outcome;
    r.message = QStringLiteral("Done");
    r.toolVersion = QStringLiteral("1.2.3");
    return r;
}

// The journal of the filter tests, in the order it was written (which is
// not the order of the times).
QList<FlashRecord> journal()
{
    return {
        record("IO0001", "IO DFU", "not-started", "2027-01-03T10:00:00.000Z"),
        record("WDG0001", "WDG DFU", "succeeded", "2027-01-04T06:01:02.345Z"),
        // No device was found: no serial, no product.
        record("", "", "not-started", "2027-01-02T09:00:00.000Z"),
        record("XWDG00011", "IO DFU", "package-refused", "2027-01-05T08:30:00.000Z"),
        record("WDG0002", "WDG DFU", "operation-failed", "2027-01-04T07:00:00.000Z"),
    };
}

// journal() as the store lists it.
const QStringList NewestFirst { "XWDG00011", "WDG0002", "WDG0001", "IO0001", "" };

QStringList serials(const QList<FlashRecord> &records)
{
    QStringList result;
    for (const FlashRecord &r : records)
        result << r.serial;
    return result;
}

bool writeJournal(QList<FlashRecord> records)
{
    RecordStore store(RecordStore::defaultPath());
    QString error;
    if (!store.open(&error, RecordStore::Access::Write)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    for (FlashRecord &r : records) {
        if (!store.append(r, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void removeJournal()
{
    const QString path = RecordStore::defaultPath();
    for (const char *suffix : { "", "-wal", "-shm", "-journal" }) {
        QFile::remove(path + QLatin1String(suffix));
        QDir(path + QLatin1String(suffix)).removeRecursively();
    }
}

template<class T> T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

QStringList shownSerials(QWidget *dialog)
{
    QAbstractItemModel *model = child<QTableView>(dialog, "historyTable")->model();
    QStringList result;
    for (int row = 0; row < model->rowCount(); ++row)
        result << model->index(row, HistoryModel::Serial).data().toString();
    return result;
}

QStringList items(QComboBox *combo)
{
    QStringList result;
    for (int i = 0; i < combo->count(); ++i)
        result << combo->itemText(i);
    return result;
}

bool choose(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text);
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

} // namespace

class TestMainWindowHistory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // The pure functions.
    void csvField_data();
    void csvField();
    void csv_data();
    void csv();
    void filter_data();
    void filter();
    void cells();
    void toolTipsStayText_data();
    void toolTipsStayText();
    void countText_data();
    void countText();
    void writeFile_data();
    void writeFile();

    // The window.
    void menuOpensOneDialog();
    void newestFirst();
    void dialogFilters_data();
    void dialogFilters();
    void refreshKeepsChoices();
    void exportShownRows();
    void exportFails_data();
    void exportFails();
    void unreadableJournal_data();
    void unreadableJournal();
    void missingJournalStaysMissing();

private:
    // The History dialog opened through the menu of a new main window.
    HistoryDialog *openHistory();

    std::unique_ptr<YRHidDFUMain> m_window;
};

void TestMainWindowHistory::initTestCase()
{
    initApplication();
    // The journal the window reads is the one this test writes: in the data
    // folder main() gave this run.
    QCOMPARE(RecordStore::defaultPath(),
             qEnvironmentVariable("XDG_DATA_HOME")
                 + QStringLiteral("/Ferrund/YRHidDFU/records.sqlite"));
}

void TestMainWindowHistory::init()
{
    resetSettings();
    removeJournal();
}

void TestMainWindowHistory::cleanup()
{
    m_window.reset();
    removeJournal();
}

HistoryDialog *TestMainWindowHistory::openHistory()
{
    m_window = openWindow();
    QAction *history = action(m_window.get(), "actionHistory");
    if (!history)
        return nullptr;
    history->trigger();
    return m_window->findChild<HistoryDialog *>();
}

void TestMainWindowHistory::csvField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "WDG0001"
                           << "WDG0001";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("spaces stay") << " a b "
                                 << " a b ";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("only a quote") << "\""
                                  << "\"\"\"\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "\"a\rb\"";
    QTest::newRow("crlf") << "a\r\nb"
                          << "\"a\r\nb\"";
    QTest::newRow("not ascii") << "Плата №1"
                               << "Плата №1";
    QTest::newRow("semicolon is no separator") << "a;b"
                                               << "a;b";
}

void TestMainWindowHistory::csvField()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(HistoryModel::csvField(text), field);
}

void TestMainWindowHistory::csv_data()
{
    QTest::addColumn<QList<FlashRecord>>("records");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("none: the header only") << QList<FlashRecord>() << CsvHeader;

    // Numbers as numbers, NULL (-1 here) and empty texts as empty fields.
    QTest::newRow("defaults") << QList<FlashRecord> { FlashRecord() }
                              << CsvHeader + "0,,,,,,,,,,,,,,,,,,0,,,\r\n";

    FlashRecord full = record("WDG0001", "WDG DFU", "succeeded", "2027-01-04T06:01:02.345Z");
    full.id = 7;
    full.recordUuid = QStringLiteral("6f1c2a9e-0000-4000-8000-000000000001");
    full.address = 5;
    full.hardwareId = 4660;
    const QByteArray fullLine = "7,6f1c2a9e-0000-4000-8000-000000000001,2027-01-04T06:00:58.345Z,"
                                "2027-01-04T06:01:02.345Z,bench-3,tech,flash,hid,WDG DFU,WDG0001,"
                                "/dev/hidraw0,5,4660,/srv/fw/wdg-1.2.dfu,4096,3968,"
        + Sha.toLatin1() + ",standard,0,succeeded,Done,1.2.3\r\n";
    QTest::newRow("every column") << QList<FlashRecord> { full } << CsvHeader + fullLine;

    FlashRecord quoted = full;
    quoted.id = 8;
    quoted.message = QStringLiteral("Flashed, \"fast\" mode\nthen launched");
    quoted.serial = QStringLiteral("Плата,1");
    quoted.packagePath = QStringLiteral("/srv/fw/a\"b.dfu");
    const QByteArray quotedLine = "8,6f1c2a9e-0000-4000-8000-000000000001,2027-01-04T06:00:58.345Z,"
                                  "2027-01-04T06:01:02.345Z,bench-3,tech,flash,hid,WDG DFU,"
                                  "\"\xd0\x9f\xd0\xbb\xd0\xb0\xd1\x82\xd0\xb0,1\","
                                  "/dev/hidraw0,5,4660,\"/srv/fw/a\"\"b.dfu\",4096,3968,"
        + Sha.toLatin1()
        + ",standard,0,succeeded,\"Flashed, \"\"fast\"\" mode\nthen launched\",1.2.3\r\n";
    // In the order given, which is the order shown.
    QTest::newRow("quoting, UTF-8, order")
        << QList<FlashRecord> { quoted, full } << CsvHeader + quotedLine + fullLine;
}

void TestMainWindowHistory::csv()
{
    QFETCH(QList<FlashRecord>, records);
    QFETCH(QByteArray, expected);
    QCOMPARE(HistoryModel::csv(records), expected);
}

void TestMainWindowHistory::filter_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<std::optional<QString>>("product");
    QTest::addColumn<HistoryModel::Outcomes>("outcomes");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("expected");
    using O = HistoryModel::Outcomes;
    const std::optional<QString> any;

    QTest::newRow("no filter") << "" << any << O::All << "" << NewestFirst;
    // A serial matches where it is contained, in any case.
    QTest::newRow("serial") << "WDG0001" << any << O::All << ""
                            << QStringList { "XWDG00011", "WDG0001" };
    QTest::newRow("serial, other case")
        << "wdg" << any << O::All << "" << QStringList { "XWDG00011", "WDG0002", "WDG0001" };
    QTest::newRow("serial with spaces")
        << " IO0001 " << any << O::All << "" << QStringList { "IO0001" };
    QTest::newRow("serial nowhere") << "ZZ" << any << O::All << "" << QStringList();
    QTest::newRow("product") << "" << std::optional<QString>("IO DFU") << O::All << ""
                             << QStringList { "XWDG00011", "IO0001" };
    QTest::newRow("no product") << "" << std::optional<QString>("") << O::All << ""
                                << QStringList { "" };
    QTest::newRow("product nowhere")
        << "" << std::optional<QString>("IO") << O::All << "" << QStringList();
    QTest::newRow("succeeded") << "" << any << O::Succeeded << "" << QStringList { "WDG0001" };
    QTest::newRow("failed") << "" << any << O::Failed << ""
                            << QStringList { "XWDG00011", "WDG0002", "IO0001", "" };
    QTest::newRow("one outcome") << "" << any << O::Named << "not-started"
                                 << QStringList { "IO0001", "" };
    // The name only counts for a named outcome.
    QTest::newRow("name without named") << "" << any << O::All << "not-started" << NewestFirst;
    QTest::newRow("all three") << "wdg" << std::optional<QString>("WDG DFU") << O::Failed << ""
                               << QStringList { "WDG0002" };
}

void TestMainWindowHistory::filter()
{
    QFETCH(QString, serial);
    QFETCH(std::optional<QString>, product);
    QFETCH(HistoryModel::Outcomes, outcomes);
    QFETCH(QString, outcome);
    QFETCH(QStringList, expected);

    QList<FlashRecord> newestFirst = journal();
    std::sort(
        newestFirst.begin(), newestFirst.end(),
        [](const FlashRecord &a, const FlashRecord &b) { return a.finishedAt > b.finishedAt; });
    QCOMPARE(serials(newestFirst), NewestFirst);
    HistoryModel::Filter filter;
    filter.serial = serial;
    filter.product = product;
    filter.outcomes = outcomes;
    filter.outcome = outcome;
    QCOMPARE(serials(HistoryModel::filtered(newestFirst, filter)), expected);
}

void TestMainWindowHistory::cells()
{
    FlashRecord r = record("WDG0001", "WDG DFU", "succeeded", "2027-01-04T06:01:02.345Z");
    r.message = QStringLiteral("Flashed\nlaunched\r\nbye");
    FlashRecord other = record("", "", "device-vanished", "2027-01-04T23:59:59.000Z");
    other.operation = QStringLiteral("storage-erase");
    other.packagePath.clear();
    other.packageSha256 = QStringLiteral("abc");
    FlashRecord unknown = other;
    unknown.operation = QStringLiteral("reboot");
    unknown.finishedAt = QDateTime();
    HistoryModel model;
    model.setRecords({ r, other, unknown });
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 12);

    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers,
             QStringList({ "Finished", "Serial", "Product", "Operation", "Outcome", "Status",
                           "Package", "SHA-256", "Transport", "Port", "Station", "Message" }));

    auto cells = [&model](int row) {
        QStringList result;
        for (int c = 0; c < model.columnCount(); ++c)
            result << model.index(row, c).data().toString();
        return result;
    };
    // Local time (main() sets three hours east of UTC), the file's name,
    // the short hash and the message on one line.
    QCOMPARE(cells(0),
             QStringList({ "2027-01-04 09:01:02", "WDG0001", "WDG DFU", "Flash", "Succeeded", "0",
                           "wdg-1.2.dfu", QStringLiteral("01234567\u2026"), "hid", "/dev/hidraw0",
                           "bench-3", "Flashed launched bye" }));
    // The next day in local time; a short hash stays whole, an unknown
    // outcome as the journal names it.
    QCOMPARE(cells(1),
             QStringList({ "2027-01-05 02:59:59", "", "", "Storage erase", "device-vanished", "4",
                           "", "abc", "hid", "/dev/hidraw0", "bench-3", "Done" }));
    QCOMPARE(cells(2).mid(0, 4), QStringList({ "", "", "", "reboot" }));

    auto tip = [&model](int row, int column) {
        return ModalAnswerer::rendered(model.index(row, column).data(Qt::ToolTipRole).toString(),
                                       Qt::AutoText);
    };
    QCOMPARE(tip(0, HistoryModel::Finished),
             QStringLiteral("Started: 2027-01-04 09:00:58\nFinished: 2027-01-04 09:01:02\n"
                            "UTC: 2027-01-04T06:01:02.345Z"));
    QCOMPARE(tip(0, HistoryModel::Sha256), Sha);
    QCOMPARE(tip(0, HistoryModel::Package), QStringLiteral("/srv/fw/wdg-1.2.dfu"));
    QCOMPARE(tip(0, HistoryModel::Message), QStringLiteral("Flashed\nlaunched\nbye"));
    QCOMPARE(tip(0, HistoryModel::Outcome), QStringLiteral("succeeded"));
    QCOMPARE(tip(1, HistoryModel::Operation), QStringLiteral("storage-erase"));
    // Nothing to show: no tooltip.
    QVERIFY(!model.index(1, HistoryModel::Package).data(Qt::ToolTipRole).isValid());
    QVERIFY(!model.index(2, HistoryModel::Finished).data(Qt::ToolTipRole).isValid());
    QVERIFY(!model.index(0, HistoryModel::Serial).data(Qt::ToolTipRole).isValid());

    QCOMPARE(model.index(0, HistoryModel::Status).data(Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignRight | Qt::AlignVCenter));
    // Outside the table.
    QVERIFY(!model.index(3, 0).data().isValid());
}

void TestMainWindowHistory::toolTipsStayText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("markup") << "<b>bold</b> <a href=\"http://example.com\">x</a>";
    QTest::newRow("entity") << "a &lt; b &amp; c";
    QTest::newRow("spaces") << "  two  spaces  ";
    QTest::newRow("plain") << "Flashed";
}

void TestMainWindowHistory::toolTipsStayText()
{
    QFETCH(QString, text);
    FlashRecord r = record("S", "P", "succeeded", "2027-01-04T06:01:02.345Z");
    r.message = text;
    r.packagePath = text;
    HistoryModel model;
    model.setRecords({ r });
    for (int column : { HistoryModel::Message, HistoryModel::Package }) {
        const QString tip = model.index(0, column).data(Qt::ToolTipRole).toString();
        QStringList links;
        QCOMPARE(ModalAnswerer::rendered(tip, Qt::AutoText, &links), text);
        QVERIFY(links.isEmpty());
    }
}

void TestMainWindowHistory::countText_data()
{
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << 0 << "0 records shown";
    QTest::newRow("one") << 1 << 1 << "1 record shown";
    QTest::newRow("all") << 12 << 12 << "12 records shown";
    QTest::newRow("filtered") << 3 << 12 << "3 records shown (12 in the journal)";
    QTest::newRow("one of many") << 1 << 21 << "1 record shown (21 in the journal)";
    QTest::newRow("none of many") << 0 << 2 << "0 records shown (2 in the journal)";
}

void TestMainWindowHistory::countText()
{
    QFETCH(int, shown);
    QFETCH(int, total);
    QFETCH(QString, text);
    QCOMPARE(HistoryDialog::countText(shown, total), text);
}

void TestMainWindowHistory::writeFile_data()
{
    QTest::addColumn<QString>("where"); // relative to a temporary folder, or absolute
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("written");
    QTest::newRow("new file") << "history.csv" << false << true;
    QTest::newRow("replaces a file") << "history.csv" << true << true;
    QTest::newRow("missing folder") << "no/such/folder/history.csv" << false << false;
    QTest::newRow("unwritable place") << "/proc/yr-history.csv" << false << false;
    QTest::newRow("a folder") << "" << false << false;
}

void TestMainWindowHistory::writeFile()
{
    QFETCH(QString, where);
    QFETCH(bool, existing);
    QFETCH(bool, written);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = QDir::isAbsolutePath(where) ? where : dir.filePath(where);
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("an older and much longer export than the new one\n") > 0);
    }
    const QByteArray data = "a,b\r\n\"1\r\n2\",3\r\n";
    QString why;
    QCOMPARE(HistoryDialog::writeFile(path, data, &why), written);
    if (written) {
        QVERIFY(why.isEmpty());
        QCOMPARE(readFile(path), data);
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList({ "history.csv" }));
    } else {
        QVERIFY(!why.isEmpty());
        QVERIFY(!QFileInfo(path).isFile());
    }
}

void TestMainWindowHistory::menuOpensOneDialog()
{
    QVERIFY(writeJournal(journal()));
    m_window = openWindow();
    QAction *history = action(m_window.get(), "actionHistory");
    QVERIFY(history);
    QCOMPARE(history->text(), QStringLiteral("History…"));
    QCOMPARE(history->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
    QVERIFY(history->isEnabled());
    QVERIFY(m_window->findChild<QMenu *>(QStringLiteral("menuFile"))->actions().contains(history));
    QVERIFY(!m_window->findChild<HistoryDialog *>());

    history->trigger();
    QPointer<HistoryDialog> dialog = m_window->findChild<HistoryDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // Beside the window, which stays usable.
    QVERIFY(!dialog->isModal());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("History"));
    QCOMPARE(shownSerials(dialog).size(), 5);

    // Asked for again: the same dialog, read again.
    FlashRecord later = record("WDG0003", "WDG DFU", "succeeded", "2027-01-06T08:00:00.000Z");
    QVERIFY(writeJournal({ later }));
    history->trigger();
    QCOMPARE(m_window->findChildren<HistoryDialog *>().size(), 1);
    QCOMPARE(m_window->findChild<HistoryDialog *>(), dialog.data());
    QCOMPARE(shownSerials(dialog).value(0), QStringLiteral("WDG0003"));
    QCOMPARE(shownSerials(dialog).size(), 6);

    // Closed, it is gone; the next one is a new one.
    dialog->close();
    QTRY_VERIFY(dialog.isNull());
    history->trigger();
    QVERIFY(m_window->findChild<HistoryDialog *>());
    QCOMPARE(m_window->findChildren<HistoryDialog *>().size(), 1);
}

void TestMainWindowHistory::newestFirst()
{
    QVERIFY(writeJournal(journal()));
    HistoryDialog *dialog = openHistory();
    QVERIFY(dialog);
    QVERIFY(child<QTableView>(dialog, "historyTable")->isVisible());
    QVERIFY(!child<QLabel>(dialog, "unreadableLabel")->isVisible());
    QCOMPARE(shownSerials(dialog), NewestFirst);
    QAbstractItemModel *model = child<QTableView>(dialog, "historyTable")->model();
    QCOMPARE(model->index(0, HistoryModel::Finished).data().toString(),
             QStringLiteral("2027-01-05 11:30:00"));
    QCOMPARE(model->index(0, HistoryModel::Outcome).data().toString(),
             QStringLiteral("Package refused"));
    QCOMPARE(child<QLabel>(dialog, "countLabel")->text(), QStringLiteral("5 records shown"));
    QCOMPARE(child<QLabel>(dialog, "countLabel")->textFormat(), Qt::PlainText);

    // The choices are those of the journal.
    QCOMPARE(items(child<QComboBox>(dialog, "productFilter")),
             QStringList({ "All products", "(none)", "IO DFU", "WDG DFU" }));
    QCOMPARE(items(child<QComboBox>(dialog, "outcomeFilter")),
             QStringList({ "All outcomes", "Succeeded", "Not succeeded", "Not started",
                           "Operation failed", "Package refused" }));
}

void TestMainWindowHistory::dialogFilters_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("count");

    QTest::newRow("all") << ""
                         << "All products"
                         << "All outcomes" << NewestFirst << "5 records shown";
    QTest::newRow("serial contained") << "WDG0001"
                                      << "All products"
                                      << "All outcomes" << QStringList { "XWDG00011", "WDG0001" }
                                      << "2 records shown (5 in the journal)";
    QTest::newRow("serial in any case")
        << "io0001 "
        << "All products"
        << "All outcomes" << QStringList { "IO0001" } << "1 record shown (5 in the journal)";
    QTest::newRow("product") << ""
                             << "IO DFU"
                             << "All outcomes" << QStringList { "XWDG00011", "IO0001" }
                             << "2 records shown (5 in the journal)";
    QTest::newRow("no product") << ""
                                << "(none)"
                                << "All outcomes" << QStringList { "" }
                                << "1 record shown (5 in the journal)";
    QTest::newRow("succeeded") << ""
                               << "All products"
                               << "Succeeded" << QStringList { "WDG0001" }
                               << "1 record shown (5 in the journal)";
    QTest::newRow("failed") << ""
                            << "All products"
                            << "Not succeeded"
                            << QStringList { "XWDG00011", "WDG0002", "IO0001", "" }
                            << "4 records shown (5 in the journal)";
    QTest::newRow("one outcome") << ""
                                 << "All products"
                                 << "Not started" << QStringList { "IO0001", "" }
                                 << "2 records shown (5 in the journal)";
    QTest::newRow("all three") << "wdg"
                               << "WDG DFU"
                               << "Not succeeded" << QStringList { "WDG0002" }
                               << "1 record shown (5 in the journal)";
    QTest::newRow("nothing left") << "IO"
                                  << "WDG DFU"
                                  << "All outcomes" << QStringList()
                                  << "0 records shown (5 in the journal)";
}

void TestMainWindowHistory::dialogFilters()
{
    QFETCH(QString, serial);
    QFETCH(QString, product);
    QFETCH(QString, outcome);
    QFETCH(QStringList, expected);
    QFETCH(QString, count);

    QVERIFY(writeJournal(journal()));
    HistoryDialog *dialog = openHistory();
    QVERIFY(dialog);
    // As a person sets them: typed, then chosen.
    QTest::keyClicks(child<QLineEdit>(dialog, "serialFilter"), serial);
    QVERIFY(choose(child<QComboBox>(dialog, "productFilter"), product));
    QVERIFY(choose(child<QComboBox>(dialog, "outcomeFilter"), outcome));
    QCOMPARE(shownSerials(dialog), expected);
    QCOMPARE(child<QLabel>(dialog, "countLabel")->text(), count);

    // Cleared again, everything is back.
    child<QLineEdit>(dialog, "serialFilter")->clear();
    QVERIFY(choose(child<QComboBox>(dialog, "productFilter"), QStringLiteral("All products")));
    QVERIFY(choose(child<QComboBox>(dialog, "outcomeFilter"), QStringLiteral("All outcomes")));
    QCOMPARE(shownSerials(dialog), NewestFirst);
}

void TestMainWindowHistory::refreshKeepsChoices()
{
    QVERIFY(writeJournal(journal()));
    HistoryDialog *dialog = openHistory();
    QVERIFY(dialog);
    auto *product = child<QComboBox>(dialog, "productFilter");
    auto *outcome = child<QComboBox>(dialog, "outcomeFilter");
    QVERIFY(choose(product, QStringLiteral("WDG DFU")));
    QVERIFY(choose(outcome, QStringLiteral("Not succeeded")));
    QCOMPARE(shownSerials(dialog), QStringList({ "WDG0002" }));

    // A flash meanwhile, with a product and an outcome new to the journal.
    QVERIFY(
        writeJournal({ record("WDG0009", "WDG DFU", "operation-failed", "2027-01-06T08:00:00.000Z"),
                       record("UPY1", "UPY DFU", "stopped", "2027-01-06T09:00:00.000Z") }));
    QCOMPARE(shownSerials(dialog), QStringList({ "WDG0002" }));
    child<QPushButton>(dialog, "refreshButton")->click();
    QCOMPARE(product->currentText(), QStringLiteral("WDG DFU"));
    QCOMPARE(outcome->currentText(), QStringLiteral("Not succeeded"));
    QCOMPARE(shownSerials(dialog), QStringList({ "WDG0009", "WDG0002" }));
    QCOMPARE(child<QLabel>(dialog, "countLabel")->text(),
             QStringLiteral("2 records shown (7 in the journal)"));
    QVERIFY(items(product).contains(QStringLiteral("UPY DFU")));
    QVERIFY(items(outcome).contains(QStringLiteral("stopped")));
}

void TestMainWindowHistory::exportShownRows()
{
    FlashRecord first = record("WDG0001", "WDG DFU", "succeeded", "2027-01-04T06:01:02.345Z");
    first.recordUuid = QStringLiteral("00000000-0000-4000-8000-000000000001");
    first.message = QStringLiteral("Flashed, \"fast\" mode\nlaunched");
    FlashRecord hidden = record("IO0001", "IO DFU", "not-started", "2027-01-05T00:00:00.000Z");
    hidden.recordUuid = QStringLiteral("00000000-0000-4000-8000-000000000002");
    FlashRecord second
        = record("WDG0002", "WDG DFU", "operation-failed", "2027-01-04T07:00:00.000Z");
    second.recordUuid = QStringLiteral("00000000-0000-4000-8000-000000000003");
    second.address = 5;
    second.transport = QStringLiteral("uart");
    second.port = QStringLiteral("/dev/ttyUSB0");
    second.hardwareId = 4660;
    second.message = QStringLiteral("Плата не отвечает");
    QVERIFY(writeJournal({ first, hidden, second }));

    HistoryDialog *dialog = openHistory();
    QVERIFY(dialog);
    QVERIFY(choose(child<QComboBox>(dialog, "productFilter"), QStringLiteral("WDG DFU")));
    QCOMPARE(shownSerials(dialog), QStringList({ "WDG0002", "WDG0001" }));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("history.csv"));
    ModalAnswerer answerer;
    answerer.acceptInput(path);
    child<QPushButton>(dialog, "exportButton")->click();
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().kind, QStringLiteral("file"));
    QCOMPARE(answerer.last().title, QStringLiteral("Export CSV"));

    const QByteArray sha = Sha.toLatin1();
    const QByteArray expected = CsvHeader
        + "3,00000000-0000-4000-8000-000000000003,2027-01-04T06:59:56.000Z,"
          "2027-01-04T07:00:00.000Z,bench-3,tech,flash,uart,WDG DFU,WDG0002,/dev/ttyUSB0,5,4660,"
          "/srv/fw/wdg-1.2.dfu,4096,3968,"
        + sha
        + ",standard,4,operation-failed,"
          "\xd0\x9f\xd0\xbb\xd0\xb0\xd1\x82\xd0\xb0 \xd0\xbd\xd0\xb5 "
          "\xd0\xbe\xd1\x82\xd0\xb2\xd0\xb5\xd1\x87\xd0\xb0\xd0\xb5\xd1\x82,1.2.3\r\n"
          "1,00000000-0000-4000-8000-000000000001,2027-01-04T06:00:58.345Z,"
          "2027-01-04T06:01:02.345Z,bench-3,tech,flash,hid,WDG DFU,WDG0001,/dev/hidraw0,,,"
          "/srv/fw/wdg-1.2.dfu,4096,3968,"
        + sha + ",standard,0,succeeded,\"Flashed, \"\"fast\"\" mode\nlaunched\",1.2.3\r\n";
    QCOMPARE(readFile(path), expected);
    // Nothing else was left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList({ "history.csv" }));

    // Cancelled: nothing written, nothing said.
    QVERIFY(QFile::remove(path));
    answerer.rejectInput();
    QVERIFY(!dialog->exportCsv());
    QCOMPARE(answerer.count(), 2);
    QVERIFY(!QFileInfo::exists(path));
}

void TestMainWindowHistory::exportFails_data()
{
    QTest::addColumn<QString>("where"); // relative to a temporary folder, or absolute
    QTest::addColumn<bool>("existing"); // a file is there already, in a read-only folder
    // Nobody, root included, creates a file there.
    QTest::newRow("unwritable place") << "/proc/yr-history.csv" << false;
    QTest::newRow("file in a read-only folder") << "history.csv" << true;
}

void TestMainWindowHistory::exportFails()
{
    QFETCH(QString, where);
    QFETCH(bool, existing);

    QVERIFY(writeJournal(journal()));
    HistoryDialog *dialog = openHistory();
    QVERIFY(dialog);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = QDir::isAbsolutePath(where) ? where : dir.filePath(where);
    const QByteArray old = "an older export that must stay as it is\n";
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), qint64(old.size()));
        file.close();
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    ModalAnswerer answerer;
    answerer.acceptInput(path);
    if (existing)
        answerer.pressButton(QMessageBox::Yes); // the file dialog's "replace it?"
    bool exported = true;
    {
        yrtest::NoFileOverride readOnlyHolds;
        exported = dialog->exportCsv();
    }
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!exported);

    // The file and the reason are named, as text.
    const ModalRecord box = answerer.last();
    QCOMPARE(box.kind, QStringLiteral("message"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Export CSV"));
    QCOMPARE(box.textFormat, Qt::PlainText);
    const QString start = QStringLiteral("Cannot export the records to %1: ").arg(path);
    QVERIFY2(box.text.startsWith(start), qPrintable(answerer.dump()));
    QVERIFY2(box.text.size() > start.size(), qPrintable(box.text));
    QCOMPARE(answerer.count(), existing ? 3 : 2);

    // Nothing new, nothing half-written.
    if (existing) {
        QCOMPARE(readFile(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList({ "history.csv" }));
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
    // The dialog goes on.
    QVERIFY(dialog->isVisible());
    QCOMPARE(shownSerials(dialog), NewestFirst);
}

void TestMainWindowHistory::unreadableJournal_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
    QTest::newRow("not a database") << "garbage";
}

void TestMainWindowHistory::unreadableJournal()
{
    QFETCH(QString, kind);
    const QString path = RecordStore::defaultPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    const QByteArray garbage(4096, 'x');
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(garbage), qint64(garbage.size()));
    }

    HistoryDialog *dialog = openHistory();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    auto *label = child<QLabel>(dialog, "unreadableLabel");
    QVERIFY(label->isVisible());
    QVERIFY(!child<QTableView>(dialog, "historyTable")->isVisible());
    QCOMPARE(label->textFormat(), Qt::PlainText);
    const QString start = QStringLiteral("The records of this station cannot be read.\n");
    QVERIFY2(label->text().startsWith(start), qPrintable(label->text()));
    QVERIFY2(label->text().size() > start.size(), qPrintable(label->text()));
    QVERIFY(!child<QPushButton>(dialog, "exportButton")->isEnabled());
    QVERIFY(!child<QLineEdit>(dialog, "serialFilter")->isEnabled());
    QVERIFY(child<QPushButton>(dialog, "refreshButton")->isEnabled());

    // Only read: what is there stays where it is, as it is.
    if (kind == QLatin1String("folder"))
        QVERIFY(QFileInfo(path).isDir());
    else
        QCOMPARE(readFile(path), garbage);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".bad")));

    // Put right, Refresh shows the table.
    removeJournal();
    QVERIFY(writeJournal(journal()));
    child<QPushButton>(dialog, "refreshButton")->click();
    QVERIFY(!label->isVisible());
    QVERIFY(child<QTableView>(dialog, "historyTable")->isVisible());
    QCOMPARE(shownSerials(dialog), NewestFirst);
    QVERIFY(child<QPushButton>(dialog, "exportButton")->isEnabled());
    QCOMPARE(child<QLabel>(dialog, "countLabel")->text(), QStringLiteral("5 records shown"));
}

void TestMainWindowHistory::missingJournalStaysMissing()
{
    const QString path = RecordStore::defaultPath();
    QVERIFY(!QFileInfo::exists(path));
    HistoryDialog *dialog = openHistory();
    QVERIFY(dialog);
    QVERIFY(child<QTableView>(dialog, "historyTable")->isVisible());
    QCOMPARE(shownSerials(dialog), QStringList());
    QCOMPARE(child<QLabel>(dialog, "countLabel")->text(), QStringLiteral("0 records shown"));
    child<QPushButton>(dialog, "refreshButton")->click();
    QVERIFY(!QFileInfo::exists(path));

    // An empty journal exports its header.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ModalAnswerer answerer;
    answerer.acceptInput(dir.filePath(QStringLiteral("empty.csv")));
    QVERIFY(dialog->exportCsv());
    QCOMPARE(readFile(dir.filePath(QStringLiteral("empty.csv"))), CsvHeader);
    QVERIFY(!QFileInfo::exists(path));
}

int main(int argc, char *argv[])
{
    // The journal lives in a data folder of this run's own, and local times
    // are three hours east of UTC, whatever the machine's zone is.
    QTemporaryDir data;
    if (!data.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    qputenv("TZ", "MSK-3");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestMainWindowHistory test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow_history.moc"
