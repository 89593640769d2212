// The short form of a simulated device (TYPE[:KEY=VALUE,...]) that yrdfu-sim
// takes on its command line and tests use to describe boards: what a good
// form sets, the message for a malformed one, and that a config written in
// the short form reads back the same.
#include "sim/simdeviceconfig.h"

#include <QJsonDocument>
#include <QtTest>

// QtTest runs the private slots as tests: a slot named like another plus _data fills a table, and
// its partner then runs once per row with QFETCH reading that row's cells.
class TestSimShortForm : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void rejects_data();
    void rejects();
    void roundTrips_data();
    void roundTrips();
    void commaCannotBeWritten();
};

// The rows pin down shortFormToJson() alone, before a config is made from the object. They list
// exactly the keys that were given, so a default added by the parser would fail the comparison.
void TestSimShortForm::reads_data()
{
    QTest::addColumn<QString>("form");
    // The JSON description it stands for.
    QTest::addColumn<QString>("json");

    QTest::newRow("type alone") << "hid"
                                << R"({"type":"hid"})";
    // The comma leaves an empty piece after the last pair, which must be dropped and not reported
    // as a pair without '='.
    QTest::newRow("trailing comma") << "bulk:serial=B7,"
                                    << R"({"type":"bulk","serial":"B7"})";
    // space is checked as a number, as the rejected forms show, yet it stays the text "4096" in
    // the JSON. The quotes in the expected text therefore matter.
    QTest::newRow("identity")
        << "hid:product=WDG DFU,serial=A1,hardwareId=0x42,space=4096,manufacturer=Other"
        << R"({"type":"hid","product":"WDG DFU","serial":"A1","hardwareId":"0x42",)"
           R"("space":"4096","manufacturer":"Other"})";
    QTest::newRow("serial device")
        << "serial:port=ttyUSB1,address=5,name=IO-8 DFU,info=IO v2 S"
        << R"({"type":"serial","port":"ttyUSB1","address":"5","name":"IO-8 DFU",)"
           R"("info":"IO v2 S"})";
    // Timing values are numbers, faults keep their text; true and false are
    // booleans only where the key takes one.
    QTest::newRow("timing and faults")
        << "hid:serial=true,timing.scale=0.05,timing.hidBlockMs=200,faults.blockErrorAt=3,"
           "faults.stayBusy=true,faults.identifyReply=00ff"
        << R"({"type":"hid","serial":"true","timing":{"scale":0.05,"hidBlockMs":200},)"
           R"("faults":{"blockErrorAt":"3","stayBusy":true,"identifyReply":"00ff"}})";
    // Even a form with a single fault gets the nested object: the part before the dot names the
    // object, the part after it the key inside.
    QTest::newRow("raw port") << "rawserial:port=ttyUSB2,faults.refuseTtyOpen=true"
                              << R"({"type":"rawserial","port":"ttyUSB2",)"
                                 R"("faults":{"refuseTtyOpen":true}})";
    // A value runs to the next comma, '=' and spaces included.
    QTest::newRow("value with =") << "hid:info=a=b c "
                                  << R"({"type":"hid","info":"a=b c "})";
}

void TestSimShortForm::reads()
{
    QFETCH(QString, form);
    QFETCH(QString, json);

    QJsonObject o;
    QString error;
    QVERIFY2(SimDeviceConfig::shortFormToJson(form, &o, &error), qPrintable(error));
    // Both sides are parsed objects written out compactly, so spacing and key order in a row make
    // no difference, while 3 against "3" still does. Comparing strings also makes a failure print
    // both texts.
    QCOMPARE(
        QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)),
        QString::fromUtf8(QJsonDocument::fromJson(json.toUtf8()).toJson(QJsonDocument::Compact)));
}

// Messages are compared whole, so a change to the parser's wording, or to its list of types, has
// to be made here too.
void TestSimShortForm::rejects_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << ""
                           << R"(unknown type "" (hid, bulk, serial, rawserial))";
    QTest::newRow("unknown type") << "usb:serial=A1"
                                  << R"(unknown type "usb" (hid, bulk, serial, rawserial))";
    QTest::newRow("no =") << "hid:space"
                          << R"("space" is not KEY=VALUE)";
    // The '=' is there but nothing stands before it. Looking only for the presence of '=' would
    // let an empty key through.
    QTest::newRow("no key") << "hid:=A1"
                            << R"("=A1" is not KEY=VALUE)";
    QTest::newRow("misspelt key") << "hid:serail=A1"
                                  << "unknown key serail";
    // The type is given only before the colon. Taken as a key, it would let this form claim to be
    // hid and bulk at once.
    QTest::newRow("type as a key") << "hid:type=bulk"
                                   << "unknown key type";
    QTest::newRow("unknown timing") << "hid:timing.speed=2"
                                    << "unknown key timing.speed";
    QTest::newRow("unknown fault") << "hid:faults.explode=true"
                                   << "unknown key faults.explode";
    // A repeated key is an error; neither the first nor the last value wins.
    QTest::newRow("key twice") << "hid:serial=A1,serial=A2"
                               << "serial is given twice";
    QTest::newRow("timing not a number") << "hid:timing.scale=fast"
                                         << R"(timing.scale must be a number, not "fast")";
    QTest::newRow("fault not a number") << "hid:faults.blockErrorAt=abc"
                                        << R"(faults.blockErrorAt must be a number, not "abc")";
    // Only the words true and false count as booleans, so yes here and 1 in the next row are both
    // refused.
    QTest::newRow("fault not a boolean") << "hid:faults.stayBusy=yes"
                                         << R"(faults.stayBusy must be true or false, not "yes")";
    QTest::newRow("bulk not a boolean") << "hid:bulk=1"
                                        << R"(bulk must be true or false, not "1")";
    QTest::newRow("space not a number") << "hid:space=big"
                                        << R"(space must be a number, not "big")";
    // 0 is a valid number, so this passes the number check and fails on the range. That message
    // puts the key in quotes, unlike the ones about the kind of value.
    QTest::newRow("space out of range") << "hid:space=0"
                                        << R"("space" must be between 1 and 64 MiB)";
    QTest::newRow("address out of range") << "serial:address=300"
                                          << R"("address" must be between 0 and 254)";
}

void TestSimShortForm::rejects()
{
    QFETCH(QString, form);
    QFETCH(QString, message);

    // The object starts with a marker entry, so the last comparison shows that a failed parse
    // neither clears the target nor leaves half of the pairs in it.
    QJsonObject o { { "kept", true } };
    QString error;
    QVERIFY(!SimDeviceConfig::shortFormToJson(form, &o, &error));
    QCOMPARE(error, message);
    QCOMPARE(o, (QJsonObject { { "kept", true } }));

    // The same form goes through the second entry point, which must give the same message and also
    // leave its target alone.
    SimDeviceConfig cfg;
    cfg.serial = QStringLiteral("KEPT");
    // Without this the message of the first call would still be there and could hide that the
    // second call set none.
    error.clear();
    QVERIFY(!SimDeviceConfig::fromShortForm(form, &cfg, &error));
    QCOMPARE(error, message);
    QCOMPARE(cfg.serial, QStringLiteral("KEPT"));
}

void TestSimShortForm::roundTrips_data()
{
    QTest::addColumn<QString>("form");

    QTest::newRow("default") << "hid";
    QTest::newRow("usb board") << "hid:product=UPY DFU,serial=A1,hardwareId=0x42,space=4096";
    QTest::newRow("bulk board")
        << "bulk:serial=B7,bulkMaxPacket=64,strictLanguage=true,timing.scale=0.05";
    QTest::newRow("bus device") << "serial:address=9,name=IO-16 DFU,info=IO v2 E";
    QTest::newRow("every kind of value")
        << "hid:vid=0x1234,pid=0x5678,initialMemory=c0ffee,timing.pickupMs=0,"
           "faults.statusFailAt=2,faults.statusFailCount=-1,faults.infoFails=true,"
           "faults.identifyReply=0102";
}

void TestSimShortForm::roundTrips()
{
    QFETCH(QString, form);

    SimDeviceConfig read;
    QString error;
    QVERIFY2(SimDeviceConfig::fromShortForm(form, &read, &error), qPrintable(error));
    // Without a colon section() gives the whole form, so "hid" yields hid just as "hid:serial=A1"
    // does.
    const QString type = form.section(QLatin1Char(':'), 0, 0);
    // Written again it names what differs from a default config, in its own
    // order: read back, it is the same config.
    const QString written = read.toShortForm(type == QLatin1String("serial") ? type : QString());
    // Catches a wrong type directly: a bulk board passes no type to toShortForm(), so the word
    // bulk has to come from the config itself.
    QVERIFY(written.startsWith(type));
    SimDeviceConfig again;
    QVERIFY2(SimDeviceConfig::fromShortForm(written, &again, &error),
             qPrintable(written + QStringLiteral(": ") + error));
    QCOMPARE(again.toJson(), read.toJson());
    // Memory and the bulk flag are compared on their own, so the check on them holds whether or
    // not toJson() carries them.
    QCOMPARE(again.initialMemory, read.initialMemory);
    QCOMPARE(again.bulk, type == QLatin1String("bulk"));
}

// The form has no way to escape a comma: "info=IO v2, S" would be read as the pair info=IO v2 and
// a stray " S". toShortForm() gives an empty string instead of such a form, and the same text
// without the comma shows that the comma is the reason.
void TestSimShortForm::commaCannotBeWritten()
{
    SimDeviceConfig cfg;
    cfg.info = QStringLiteral("IO v2, S");
    QCOMPARE(cfg.toShortForm(), QString());
    cfg.info = QStringLiteral("IO v2 S");
    QCOMPARE(cfg.toShortForm(), QStringLiteral("hid:info=IO v2 S"));
}

QTEST_GUILESS_MAIN(TestSimShortForm)
#include "tst_simshortform.moc"
