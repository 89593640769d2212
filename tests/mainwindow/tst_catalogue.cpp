// Device-type catalogue parsing: documents that are no object, key order,
// odd members, and the product-to-transport lookup.
#include "mainwindow/catalogue.h"

#include <QtTest>

// Feeds JSON texts to Catalogue::parse, checks the entries it produces and looks up product names
// in them. Each test parses into a list of its own, so nothing passes from one test to another and
// their order does not matter. A function ending in _data fills the table over which Qt Test runs
// the function of the same name, one call per row; members() has no table and examines a single
// document in detail.
class TestCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void notAnObject_data();
    void notAnObject();
    void keyOrder_data();
    void keyOrder();
    void members();
    void transportForProduct_data();
    void transportForProduct();
};

void TestCatalogue::notAnObject_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("{ \"devices\": ");
    QTest::newRow("array") << QByteArray("[{\"devices\": {}}]");
    QTest::newRow("string") << QByteArray("\"devices\"");
    // The explicit length is needed: taken as a C string, the data would end at the zero byte and
    // hold two bytes instead of four.
    QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01", 4);
}

void TestCatalogue::notAnObject()
{
    QFETCH(QByteArray, data);
    // Starting with one entry in the list shows that a failed parse clears old content instead of
    // leaving it.
    QList<CatalogueEntry> entries { CatalogueEntry() };
    QVERIFY(!Catalogue::parse(data, &entries));
    QVERIFY(entries.isEmpty());
}

void TestCatalogue::keyOrder_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("b a c") << QByteArray(R"({"devices":{"b":{},"a":{},"c":{}}})")
                           << QStringList { "a", "b", "c" };
    // Keys compare by code unit: 'B' (0x42) sorts before 'b' (0x62), and '1' before '2' puts
    // boot10 ahead of boot2, so numbers in keys do not sort by value.
    QTest::newRow("code-unit order")
        << QByteArray(R"({"devices":{"boot2":{},"boot10":{},"Boot3":{}}})")
        << QStringList { "Boot3", "boot10", "boot2" };
    // A missing or wrongly typed devices member is still a successful parse, with no entries.
    QTest::newRow("no devices") << QByteArray(R"({"version":"1"})") << QStringList();
    QTest::newRow("devices not an object")
        << QByteArray(R"({"devices":[{"name":"x"}]})") << QStringList();
    // An entry that is no object keeps its place under its key.
    QTest::newRow("entry not an object")
        << QByteArray(R"({"devices":{"a":5,"b":"x"}})") << QStringList { "a", "b" };
}

void TestCatalogue::keyOrder()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, keys);
    QList<CatalogueEntry> entries;
    QVERIFY(Catalogue::parse(data, &entries));
    QStringList got;
    for (const CatalogueEntry &e : qAsConst(entries))
        got << e.key;
    QCOMPARE(got, keys);
}

void TestCatalogue::members()
{
    const QByteArray data = R"({"devices":{
        "x": {"name": "X", "descr": "dx", "transport": "usb", "id": ["A", "B"],
              "select": ["serial"], "speed": 57600, "flag": true, "nested": {"k": 1}},
        "y": {"name": 7, "id": "A", "transport": ["usb"]},
        "z": {"descr": null}
    }})";
    QList<CatalogueEntry> entries;
    QVERIFY(Catalogue::parse(data, &entries));
    QCOMPARE(entries.size(), 3);

    const CatalogueEntry &x = entries.at(0);
    QCOMPARE(x.name, QStringLiteral("X"));
    QCOMPARE(x.descr, QStringLiteral("dx"));
    // The two texts have fields of their own and are taken out of members.
    QVERIFY(!x.members.contains(QStringLiteral("name")));
    QVERIFY(!x.members.contains(QStringLiteral("descr")));
    QCOMPARE(x.members.value(QStringLiteral("transport")), QVariant(QStringLiteral("usb")));
    QCOMPARE(x.members.value(QStringLiteral("id")).toStringList(), QStringList({ "A", "B" }));
    QCOMPARE(x.members.value(QStringLiteral("speed")).toDouble(), 57600.0);
    QCOMPARE(x.members.value(QStringLiteral("flag")), QVariant(true));
    QCOMPARE(x.members.value(QStringLiteral("nested")).toMap().value(QStringLiteral("k")).toInt(),
             1);
    QCOMPARE(Catalogue::productNames(x), QStringList({ "A", "B" }));

    // Odd members give empty texts and no product names, never a failure.
    const CatalogueEntry &y = entries.at(1);
    QCOMPARE(y.name, QString());
    QCOMPARE(y.descr, QString());
    QCOMPARE(Catalogue::productNames(y), QStringList());
    const CatalogueEntry &z = entries.at(2);
    QCOMPARE(z.name, QString());
    QCOMPARE(z.descr, QString());
    QVERIFY(z.members.isEmpty());
}

void TestCatalogue::transportForProduct_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("transport");

    const QByteArray builtIn = R"({"devices":{
        "boot1": {"transport": "usb", "id": ["WDG DFU", "IO DFU"]},
        "boot2": {"transport": "usb", "id": ["UPY DFU", "UPY WDFU", "DFU HID Interface"]},
        "boot3": {"transport": "rs485", "id": ["UART", "RS485"]}}})";
    QTest::newRow("IO DFU") << builtIn << "IO DFU"
                            << "usb";
    QTest::newRow("RS485") << builtIn << "RS485"
                           << "rs485";
    QTest::newRow("case-sensitive") << builtIn << "rs485"
                                    << "";
    QTest::newRow("unknown") << builtIn << "Nothing"
                             << "";
    // The document names b first, but entries are sorted by key, so a is met first and its rs485
    // is the answer.
    QTest::newRow("first key wins") << QByteArray(R"({"devices":{"b":{"transport":"usb","id":["P"]},
                                        "a":{"transport":"rs485","id":["P"]}}})")
                                    << "P"
                                    << "rs485";
    // Entry a lists P but cannot answer, so the search goes on to b instead of returning an empty
    // text.
    QTest::newRow("entry without transport is passed over")
        << QByteArray(R"({"devices":{"a":{"id":["P"]},"b":{"transport":"usb","id":["P"]}}})") << "P"
        << "usb";
    QTest::newRow("id not an array")
        << QByteArray(R"({"devices":{"a":{"transport":"usb","id":"P"}}})") << "P"
        << "";
    // The number 5 is skipped and does not spoil the rest of the list.
    QTest::newRow("numbers in id")
        << QByteArray(R"({"devices":{"a":{"transport":"usb","id":[5,"P"]}}})") << "P"
        << "usb";
}

void TestCatalogue::transportForProduct()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, product);
    QList<CatalogueEntry> entries;
    QVERIFY(Catalogue::parse(data, &entries));
    QTEST(Catalogue::transportForProduct(entries, product), "transport");
}

// No widgets are used, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
