// Start-up with large local catalogues: many entries build the selector page
// in time that grows with the number of entries, not with its square, and
// very long names and descriptions are shown shortened.
#include "mainwindowfixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace fixture;

namespace {

// A catalogue of count entries, small enough that 20,000 of them stay under
// the file size cap: each has a title and a product name, every fourth a
// transport, every fourth another one a description.
QByteArray catalogue(int count)
{
    QJsonObject devices;
    for (int i = 0; i < count; ++i) {
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), QStringLiteral("B%1").arg(i));
        entry.insert(QStringLiteral("id"), QJsonArray { QStringLiteral("P%1").arg(i) });
        if (i % 4 == 0)
            entry.insert(QStringLiteral("transport"), QStringLiteral("usb"));
        else if (i % 4 == 1)
            entry.insert(QStringLiteral("descr"), QStringLiteral("D%1").arg(i));
        devices.insert(QStringLiteral("b%1").arg(i, 5, 10, QLatin1Char('0')), entry);
    }
    return QJsonDocument(QJsonObject { { QStringLiteral("devices"), devices } })
        .toJson(QJsonDocument::Compact);
}

// Milliseconds from creating the window to a built and laid-out selector
// page with no start-up work left in the event queue; titles gets the button
// titles in page order.
qint64 startUp(QStringList *titles)
{
    QElapsedTimer clock;
    clock.start();
    auto w = openWindow();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    const qint64 elapsed = clock.elapsed();
    *titles = buttonTitles(w.get());
    return elapsed;
}

// The titles catalogue(count) gives, in key order.
QStringList titlesOf(int count)
{
    QStringList titles;
    for (int i = 0; i < count; ++i)
        titles << QStringLiteral("B%1").arg(i);
    return titles;
}

} // namespace

class TestLargeCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpGrowsLinearly();
    void longTextsShortened_data();
    void longTextsShortened();
};

void TestLargeCatalogue::initTestCase()
{
    initApplication();
}

void TestLargeCatalogue::init()
{
    resetSettings();
    removeLocalCatalogue();
}

void TestLargeCatalogue::cleanup()
{
    removeLocalCatalogue();
}

void TestLargeCatalogue::startUpGrowsLinearly()
{
    // Compared with a tenth of the entries, a linear start-up takes about ten
    // times as long and a quadratic one a hundred times. The small run goes
    // first and twice, so that one-off costs (fonts, styles) are paid before.
    // (The sizes keep the test short under the sanitizers, which unwind the
    // stack at every allocation here.)
    constexpr int small = 500;
    constexpr int large = 5000;
    QStringList titles;
    QVERIFY(writeLocalCatalogue(catalogue(small)));
    startUp(&titles);
    const qint64 smallMs = qMax<qint64>(startUp(&titles), 1);
    QCOMPARE(titles, titlesOf(small));

    const QByteArray largeCatalogue = catalogue(large);
    QVERIFY(largeCatalogue.size() <= Catalogue::MaxFileBytes);
    QVERIFY(writeLocalCatalogue(largeCatalogue));
    const qint64 largeMs = startUp(&titles);
    // Every entry has its button, in key order.
    QCOMPARE(titles, titlesOf(large));
    std::printf("start-up: %d entries %lld ms, %d entries %lld ms\n", small, smallMs, large,
                largeMs);
    QVERIFY2(largeMs < 30 * smallMs + 200,
             qPrintable(QStringLiteral("%1 entries took %2 ms, %3 entries %4 ms")
                            .arg(small)
                            .arg(smallMs)
                            .arg(large)
                            .arg(largeMs)));
}

void TestLargeCatalogue::longTextsShortened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("descr");
    QTest::addColumn<int>("maxName");
    QTest::addColumn<int>("maxDescr");

    const QString shortName = QStringLiteral("Boot A");
    const QString shortDescr = QStringLiteral("Small-size devices");
    const int maxName = Catalogue::MaxShownName;
    const int maxDescr = Catalogue::MaxShownDescription;
    QTest::newRow("short texts unchanged")
        << shortName << shortDescr << shortName.size() << shortDescr.size();
    QTest::newRow("at the limits unchanged")
        << QString(maxName, QLatin1Char('n')) << QString(maxDescr, QLatin1Char('d')) << maxName
        << maxDescr;
    QTest::newRow("900 KiB description")
        << shortName << QString(900 * 1024, QLatin1Char('d')) << shortName.size() << maxDescr;
    QTest::newRow("long name") << QString(50000, QLatin1Char('n')) << shortDescr << maxName
                               << shortDescr.size();
    // A cut never splits a character outside the basic plane in two.
    QString pairs;
    for (int i = 0; i < 2000; ++i)
        pairs += QString::fromUcs4(U"\U0001F600");
    QTest::newRow("surrogate pairs") << pairs << pairs << maxName << maxDescr;
    QTest::newRow("one character over")
        << QString(maxName + 1, QLatin1Char('n')) << QString(maxDescr + 1, QLatin1Char('d'))
        << maxName << maxDescr;
}

void TestLargeCatalogue::longTextsShortened()
{
    QFETCH(QString, name);
    QFETCH(QString, descr);
    QFETCH(int, maxName);
    QFETCH(int, maxDescr);

    QJsonObject entry { { QStringLiteral("name"), name },
                        { QStringLiteral("descr"), descr },
                        { QStringLiteral("transport"), QStringLiteral("usb") },
                        { QStringLiteral("id"), QJsonArray { QStringLiteral("WDG DFU") } } };
    const QByteArray doc
        = QJsonDocument(QJsonObject { { QStringLiteral("devices"),
                                        QJsonObject { { QStringLiteral("boot1"), entry } } } })
              .toJson(QJsonDocument::Compact);
    QVERIFY(doc.size() < 1024 * 1024);
    QVERIFY(writeLocalCatalogue(doc));

    auto w = openWindow();
    const auto list = buttons(w.get());
    QCOMPARE(list.size(), 1);
    const QString shownName = list.first()->text();
    const QString shownDescr = list.first()->description();
    QVERIFY2(shownName.size() <= maxName, qPrintable(QString::number(shownName.size())));
    QVERIFY2(shownDescr.size() <= maxDescr, qPrintable(QString::number(shownDescr.size())));
    // Nothing is cut that fits.
    QCOMPARE(shownName == name, name.size() <= Catalogue::MaxShownName);
    QCOMPARE(shownDescr == descr, descr.size() <= Catalogue::MaxShownDescription);
    // What is shown is the start of the text, marked when something was cut.
    for (const auto &pair : { qMakePair(name, shownName), qMakePair(descr, shownDescr) }) {
        if (pair.first == pair.second)
            continue;
        QVERIFY(pair.second.endsWith(QChar(0x2026)));
        const QString kept = pair.second.chopped(1);
        QVERIFY(!kept.isEmpty());
        QVERIFY(pair.first.startsWith(kept));
        QVERIFY(!kept.back().isHighSurrogate());
    }
}

QTEST_MAIN(TestLargeCatalogue)
#include "tst_mainwindow_largecatalogue.moc"
