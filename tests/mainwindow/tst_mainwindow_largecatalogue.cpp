// Start-up with large local catalogues: many entries build the selector page
// in time that grows with the number of entries, not with its square, 20,000
// of them start well under a second in a list whose every entry can be
// reached and chosen, and very long names and descriptions are shown
// shortened.
#include "dfu/hiddfu.h"
#include "mainwindow/catalogueentrymodel.h"
#include "mainwindowfixture.h"
#include "support/modalanswerer.h"
#include "support/slowfactor.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QTemporaryFile>

#include <cstdio>

using namespace fixture;

namespace {

// A catalogue of count entries, small enough that 20,000 of them stay under
// the file size cap: each has a title and a product name, every fourth and
// the last a transport, every fourth another one a description. Keys are
// b00000, b00001, ... so that key order is entry order. Written as text: a
// QJsonObject sorts each insertion into place, which with 20,000 entries
// cost seconds under the sanitizers.
QByteArray catalogue(int count)
{
    QByteArray doc = "{\"devices\":{";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i > 0)
            doc += ',';
        doc += "\"b" + QByteArray::number(i).rightJustified(5, '0') + "\":{\"name\":\"B" + n
            + "\",\"id\":[\"P" + n + "\"]";
        if (i % 4 == 0 || i == count - 1)
            doc += ",\"transport\":\"usb\"";
        else if (i % 4 == 1)
            doc += ",\"descr\":\"D" + n + '"';
        doc += '}';
    }
    return doc + "}}";
}

// The list a long catalogue is shown in; nullptr when there is none.
QListView *typeList(QWidget *window)
{
    return window->findChild<QListView *>(QStringLiteral("typeList"));
}

// The titles the selector page shows, in page order: those of the buttons
// of a short catalogue, or the rows of a long one's list.
QStringList shownTitles(QWidget *window)
{
    QStringList titles = buttonTitles(window);
    if (QListView *list = typeList(window)) {
        const QAbstractItemModel *model = list->model();
        for (int row = 0; row < model->rowCount(); ++row)
            titles << model->index(row, 0).data().toString();
    }
    return titles;
}

HIDDfu *currentPanel(QWidget *window)
{
    return qobject_cast<HIDDfu *>(stack(window)->currentWidget());
}

// Milliseconds from creating the window to a built, laid-out and painted
// selector page with no start-up work left in the event queue; titles gets
// the shown titles in page order.
qint64 startUp(QStringList *titles)
{
    QElapsedTimer clock;
    clock.start();
    auto w = openWindow();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    // The first paint of the window as it is shown.
    const QPixmap painted = w->grab();
    const qint64 elapsed = clock.elapsed();
    if (painted.isNull())
        qWarning("the window was not painted");
    *titles = shownTitles(w.get());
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
    void twentyThousandEntriesStartFast();
    void presentationBySize_data();
    void presentationBySize();
    void lastEntryReachable_data();
    void lastEntryReachable();
    void longTextsShortened_data();
    void longTextsShortened();
    // Last: its unattended row leaves a run behind that may end the process's
    // later event loops.
    void typeDeepInLongCatalogue_data();
    void typeDeepInLongCatalogue();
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
    // Every entry is shown, in key order.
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

void TestLargeCatalogue::twentyThousandEntriesStartFast()
{
    constexpr int count = 20000;
    const QByteArray doc = catalogue(count);
    QVERIFY(doc.size() <= Catalogue::MaxFileBytes);
    // Fonts and styles are loaded by a first window, as in a real start.
    QStringList titles;
    QVERIFY(writeLocalCatalogue(catalogue(1)));
    const qint64 oneMs = startUp(&titles);
    QVERIFY(writeLocalCatalogue(doc));

    const qint64 ms = startUp(&titles);
    std::printf("start-up: 1 entry %lld ms, %d entries %lld ms\n", oneMs, count, ms);
    // Under the sanitizers every allocation records its stack, so parsing
    // the 20,000 JSON objects alone takes seconds there; the page then gets
    // the bound on top of twice what parsing the same text takes (twice: the
    // load of a shared machine varies between the two measurements). Buttons
    // for every entry took many times that.
    QElapsedTimer parseClock;
    parseClock.start();
    QList<CatalogueEntry> parsed;
    QVERIFY(Catalogue::parse(doc, &parsed));
    const qint64 parseMs = parseClock.elapsed();
    std::printf("parsing %d entries alone: %lld ms\n", count, parseMs);
    const int slow = yrtest::slowFactor();
    const qint64 bound = 1000LL * slow + (slow > 1 ? 2 * parseMs : 0);
    QVERIFY2(ms < bound,
             qPrintable(QStringLiteral("%1 entries took %2 ms, more than %3 ms")
                            .arg(count)
                            .arg(ms)
                            .arg(bound)));
    QCOMPARE(titles, titlesOf(count));
}

void TestLargeCatalogue::presentationBySize_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("listed");
    QTest::newRow("one entry") << 1 << false;
    QTest::newRow("64 entries: buttons") << 64 << false;
    QTest::newRow("65 entries: a list") << 65 << true;
    QTest::newRow("20,000 entries: a list") << 20000 << true;
}

void TestLargeCatalogue::presentationBySize()
{
    QFETCH(int, count);
    QFETCH(bool, listed);
    QVERIFY(writeLocalCatalogue(catalogue(count)));
    auto w = openWindow();
    QCOMPARE(shownTitles(w.get()), titlesOf(count));
    QCOMPARE(buttons(w.get()).isEmpty(), listed);
    QCOMPARE(typeList(w.get()) != nullptr, listed);
    // However long the catalogue, the window fits on a screen: the list
    // scrolls instead of growing.
    if (listed)
        QVERIFY2(w->minimumSizeHint().height() < 600,
                 qPrintable(QString::number(w->minimumSizeHint().height())));
    if (QListView *list = typeList(w.get())) {
        // Rows show their texts as they are; the entry is no widget property.
        QCOMPARE(list->dynamicPropertyNames(), QList<QByteArray>());
        const QModelIndex second = list->model()->index(1, 0);
        QCOMPARE(second.data(CatalogueEntryModel::DescriptionRole).toString(),
                 QStringLiteral("D1"));
        QCOMPARE(list->model()->index(2, 0).data(CatalogueEntryModel::DescriptionRole).toString(),
                 QString());
    }
}

void TestLargeCatalogue::lastEntryReachable_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("click") << "click";
    QTest::newRow("double click") << "double click";
    QTest::newRow("End and Enter") << "keys";
}

void TestLargeCatalogue::lastEntryReachable()
{
    QFETCH(QString, how);
    constexpr int count = 20000;
    QVERIFY(writeLocalCatalogue(catalogue(count)));
    ModalAnswerer answerer;
    auto w = openWindow();
    QListView *list = typeList(w.get());
    QVERIFY(list);
    QTRY_VERIFY(list->isVisible());
    const QModelIndex last = list->model()->index(count - 1, 0);
    // A second choice would replace the first panel.
    QSignalSpy replaced(stack(w.get()), &QStackedWidget::widgetRemoved);

    if (how == QLatin1String("keys")) {
        list->setFocus();
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(list->currentIndex(), last);
        QTest::keyClick(list, Qt::Key_Return);
    } else {
        // Scrolled to the end, the last row is on screen, under the mouse.
        list->scrollToBottom();
        QCoreApplication::processEvents();
        const QRect rect = list->visualRect(last);
        QVERIFY(list->viewport()->rect().contains(rect.center()));
        QCOMPARE(list->indexAt(rect.center()), last);
        if (how == QLatin1String("click")) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        } else {
            // Through the window, so that press, release, press and double
            // click come as from a real mouse.
            QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, {},
                               list->viewport()->mapTo(w.get(), rect.center()));
        }
    }
    // Chosen as its button would be: a panel for the entry's product and
    // transport, without a question.
    QTRY_VERIFY(currentPanel(w.get()));
    QCOMPARE(currentPanel(w.get())->products(), QStringList { QStringLiteral("P19999") });
    QCOMPARE(currentPanel(w.get())->transport(), QStringLiteral("usb"));
    QCOMPARE(stack(w.get())->count(), 2);
    QCOMPARE(replaced.count(), 0);
    QCOMPARE(answerer.count(), 0);
}

void TestLargeCatalogue::typeDeepInLongCatalogue_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("product");
    QTest::newRow("interactive, last entry") << false << "b19999"
                                             << "P19999";
    QTest::newRow("interactive, middle entry") << false << "b10000"
                                               << "P10000";
    QTest::newRow("unattended, last entry") << true << "b19999"
                                            << "P19999";
}

void TestLargeCatalogue::typeDeepInLongCatalogue()
{
    QFETCH(bool, accept);
    QFETCH(QString, type);
    QFETCH(QString, product);
    QVERIFY(writeLocalCatalogue(catalogue(20000)));
    ModalAnswerer answerer;
    // An unattended run without a package would be refused at once.
    QTemporaryFile firmware;
    QVERIFY(firmware.open());
    HidDFUParams params;
    params.type = type;
    params.accept = accept;
    if (accept)
        params.file = firmware.fileName();
    auto w = openWindow(params);
    QTRY_VERIFY(currentPanel(w.get()));
    QCOMPARE(currentPanel(w.get())->products(), QStringList { product });
    QCOMPARE(currentPanel(w.get())->transport(), QStringLiteral("usb"));
    // The chosen row is the list's current one.
    QListView *list = typeList(w.get());
    QVERIFY(list);
    QCOMPARE(list->currentIndex().data().toString(), QStringLiteral("B") + product.mid(1));
    QCOMPARE(answerer.count(), 0);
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
