// Device-type catalogue parsing: documents that are no object, key order,
// odd members, only the documented members kept, and the product-to-transport
// lookup.
#include "catalogue/catalogue.h"

#include <QtTest>

// Feeds JSON texts to Catalogue::parse() and checks the entries it fills in, then the helpers that
// read product names, type ids, prompts and the transport from them. Parsing fails when the
// document's root is no object; odd content further down gives empty or reduced values instead.
// Entries come out sorted by key whatever order the text has, and both the indexes in members()
// and the winner in the product lookup depend on that. Each test parses its own data, so the tests
// can run in any order.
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
    // Valid JSON, as is the next row, but the root is not an object.
    QTest::newRow("array") << QByteArray("[{\"devices\": {}}]");
    QTest::newRow("string") << QByteArray("\"devices\"");
    // The length is given because the bytes contain a zero, at which the one-argument constructor
    // would stop after two bytes.
    QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01", 4);
}

void TestCatalogue::notAnObject()
{
    QFETCH(QByteArray, data);
    // Starts with one entry, so the list can be empty afterwards only if a failed parse clears it.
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
    // Plain character comparison: "B" sorts before "b", and "boot10" before "boot2" because "1" is
    // less than "2".
    QTest::newRow("code-unit order")
        << QByteArray(R"({"devices":{"boot2":{},"boot10":{},"Boot3":{}}})")
        << QStringList { "Boot3", "boot10", "boot2" };
    // A missing or unusable "devices" member still counts as a successful parse, with no entries.
    QTest::newRow("no devices") << QByteArray(R"({"version":"1"})") << QStringList();
    QTest::newRow("devices not an object")
        << QByteArray(R"({"devices":[{"name":"x"}]})") << QStringList();
    // The key alone makes an entry, even when its value is a number or a string.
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
    // Sorted by key the entries are n, x, y, z, so they sit at indexes 0 to 3 and not in the order
    // written.
    const QByteArray data = R"({"devices":{
        "x": {"name": "X", "descr": "dx", "transport": "usb", "id": ["A", "B"],
              "select": ["serial"], "speed": 57600, "flag": true, "nested": {"k": 1},
              "enabled": false, "visible": false, "text": "T", "styleSheet": "color: red"},
        "y": {"name": 7, "id": "A", "transport": ["usb"], "select": "speed"},
        "z": {"descr": null},
        "n": {"transport": 5, "id": [1, "B", null], "select": ["address", 2]}
    }})";
    QList<CatalogueEntry> entries;
    QVERIFY(Catalogue::parse(data, &entries));
    // Must hold before the at() calls below, which need a valid index.
    QCOMPARE(entries.size(), 4);

    const CatalogueEntry &x = entries.at(1);
    QCOMPARE(x.key, QStringLiteral("x"));
    QCOMPARE(x.name, QStringLiteral("X"));
    QCOMPARE(x.descr, QStringLiteral("dx"));
    // The file is data: what is not documented is not kept at all.
    QCOMPARE(x.members.keys(), QStringList({ "id", "select", "transport" }));
    QCOMPARE(x.members.value(QStringLiteral("transport")), QVariant(QStringLiteral("usb")));
    QCOMPARE(x.members.value(QStringLiteral("id")).toStringList(), QStringList({ "A", "B" }));
    // With nothing but strings in "id", productNames() and typeIds() agree; entry n below shows
    // where they part.
    QCOMPARE(Catalogue::productNames(x), QStringList({ "A", "B" }));
    QCOMPARE(Catalogue::transport(x), QStringLiteral("usb"));
    QCOMPARE(Catalogue::typeIds(x), QStringList({ "A", "B" }));
    QCOMPARE(Catalogue::prompts(x), QStringList { "serial" });

    // Odd members give empty texts and no product names, never a failure.
    const CatalogueEntry &y = entries.at(2);
    // The name is the number 7, which is not turned into text here, unlike the transport of entry
    // n.
    QCOMPARE(y.name, QString());
    QCOMPARE(y.descr, QString());
    QCOMPARE(Catalogue::productNames(y), QStringList());
    QCOMPARE(Catalogue::transport(y), QString());
    // A bare string is not taken as a list of one.
    QCOMPARE(Catalogue::typeIds(y), QStringList());
    QCOMPARE(Catalogue::prompts(y), QStringList());
    const CatalogueEntry &z = entries.at(3);
    QCOMPARE(z.name, QString());
    QCOMPARE(z.descr, QString());
    QVERIFY(z.members.isEmpty());

    // Choosing a type reads numbers as their digits; a product lookup only
    // takes names.
    const CatalogueEntry &n = entries.at(0);
    QCOMPARE(Catalogue::transport(n), QStringLiteral("5"));
    // The id list is [1, "B", null]: typeIds() keeps all three places, null as an empty text,
    // while productNames() keeps just "B".
    QCOMPARE(Catalogue::typeIds(n), QStringList({ "1", "B", "" }));
    QCOMPARE(Catalogue::productNames(n), QStringList { "B" });
    QCOMPARE(Catalogue::prompts(n), QStringList({ "address", "2" }));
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
    // "rs485" is a transport in this catalogue, but the product is spelled "RS485", so nothing
    // matches.
    QTest::newRow("case-sensitive") << builtIn << "rs485"
                                    << "";
    QTest::newRow("unknown") << builtIn << "Nothing"
                             << "";
    // Both entries list "P". The text has b first, but a comes first by key, so the answer is
    // rs485.
    QTest::newRow("first key wins") << QByteArray(R"({"devices":{"b":{"transport":"usb","id":["P"]},
                                        "a":{"transport":"rs485","id":["P"]}}})")
                                    << "P"
                                    << "rs485";
    // Entry a matches the product but cannot answer, so the search has to go on to b.
    QTest::newRow("entry without transport is passed over")
        << QByteArray(R"({"devices":{"a":{"id":["P"]},"b":{"transport":"usb","id":["P"]}}})") << "P"
        << "usb";
    QTest::newRow("id not an array")
        << QByteArray(R"({"devices":{"a":{"transport":"usb","id":"P"}}})") << "P"
        << "";
    // The number is skipped without spoiling the rest of the list.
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
    // QTEST fetches the expected value from the named column itself, which is why there is no
    // QFETCH for it.
    QTEST(Catalogue::transportForProduct(entries, product), "transport");
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
