// The panel's words for devices: the line that names the connected device,
// the entries of the choice among several, and the question before a flash,
// which names the device and the package. Device strings are taken as they
// are, also when they hold %-markers or markup.
#include "dfu/engine/paneltexts.h"

#include <QtTest>

// Checks three text builders against whole expected strings, one table row at a time. A row holds
// four device fields, the package description and the three texts they must give. The test slot
// fills a fresh device record from the row and passes it to each builder, so a row shows that the
// line, the choice entry and the question name the device in the same way. Rows share no state.
class TestPanelTexts : public QObject
{
    Q_OBJECT

private slots:
    void deviceTexts_data();
    void deviceTexts();
};

void TestPanelTexts::deviceTexts_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("question");

    QTest::newRow("usb") << "WDG DFU"
                         << "WDG0001" << -1 << "WDG boot 2.1"
                         << "WDG firmware 3.0"
                         << "WDG DFU (serial WDG0001)"
                         << "WDG DFU (serial WDG0001): WDG boot 2.1"
                         << "Update WDG DFU (serial WDG0001) with WDG firmware 3.0 (fw.dfu)?";
    // Empty parts vanish together with their punctuation: no serial drops the brackets, no info
    // drops the colon. An empty package description is different, as the question then shows "<no
    // info>" in its place.
    QTest::newRow("usb without serial number, package without description")
        << "WDG DFU" << QString() << -1 << QString() << QString() << "WDG DFU"
        << "WDG DFU"
        << "Update WDG DFU with <no info> (fw.dfu)?";
    QTest::newRow("rs485") << "IO-8 DFU" << QString() << 7 << QString() << "IO-8 fw 2"
                           << "IO-8 DFU at address 7"
                           << "IO-8 DFU at address 7"
                           << "Update IO-8 DFU at address 7 with IO-8 fw 2 (fw.dfu)?";
    // Address 0 is a real address and must be shown; only the -1 of the USB rows means there is
    // none. A plain test for non-zero would lose "at address 0" here.
    QTest::newRow("rs485 address 0") << "IO-8 DFU" << QString() << 0 << "IO-8 boot 1.4"
                                     << "IO-8 fw 2"
                                     << "IO-8 DFU at address 0"
                                     << "IO-8 DFU at address 0: IO-8 boot 1.4"
                                     << "Update IO-8 DFU at address 0 with IO-8 fw 2 (fw.dfu)?";
    // Markers in one string must not take the next one's place.
    QTest::newRow("markers in device strings") << "P%2"
                                               << "S%1" << -1 << "I%1"
                                               << "D%3"
                                               << "P%2 (serial S%1)"
                                               << "P%2 (serial S%1): I%1"
                                               << "Update P%2 (serial S%1) with D%3 (fw.dfu)?";
    // Filling "%1 at address %2" in two steps would put the 9 into the name and give "N9 at
    // address %2".
    QTest::newRow("rs485 name with a marker") << "N%1" << QString() << 9 << QString() << "x"
                                              << "N%1 at address 9"
                                              << "N%1 at address 9"
                                              << "Update N%1 at address 9 with x (fw.dfu)?";
}

void TestPanelTexts::deviceTexts()
{
    QFETCH(QString, product);
    QFETCH(QString, serial);
    QFETCH(int, address);
    QFETCH(QString, info);
    QFETCH(QString, description);
    QFETCH(QString, device);
    QFETCH(QString, candidate);
    QFETCH(QString, question);

    DeviceCandidate d;
    // None of the expected texts contains this id, so a builder that used the name instead of the
    // product would fail in every row.
    d.name = QStringLiteral("0483:5750:") + serial;
    d.product = product;
    d.serial = serial;
    d.address = address;
    d.info = info;
    QCOMPARE(PanelTexts::device(d), device);
    QCOMPARE(PanelTexts::candidate(d), candidate);
    QCOMPARE(PanelTexts::updateQuestion(d, description, QStringLiteral("fw.dfu")), question);
}

QTEST_MAIN(TestPanelTexts)
#include "tst_paneltexts.moc"
