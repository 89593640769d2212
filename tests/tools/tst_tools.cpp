// The companion programs as a user runs them: dfupack builds and reads
// packages, yrdfu-sim runs a command among simulated devices, yrdfu-gadget
// refuses a bad command line before it sets anything up.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// YR_BINARY_DIR must name the build's output directory. When it is unset the path becomes
// /bin/NAME, and the existence checks in initTestCase() decide whether the tests go on.
QString bin(const QString &name)
{
    return qEnvironmentVariable("YR_BINARY_DIR") + QStringLiteral("/bin/") + name;
}

struct Run
{
    // Stays -1 when the program did not start, ran past the time limit or crashed. The tests
    // expect codes from 0 to 127, so -1 fails each of their comparisons.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs program to its end and collects its exit code and both streams. A program that cannot start
// takes the same path as one that is too slow: waitForFinished() returns false, and the result has
// code -1 and empty output.
Run run(const QString &program, const QStringList &args, int ms = 60000)
{
    QProcess p;
    p.start(program, args);
    Run r;
    // While it waits, QProcess also drains both pipes into its own buffers, so a program that
    // writes a lot does not block on a full pipe and the output can be read afterwards.
    if (!p.waitForFinished(ms)) {
        p.kill();
        // The second wait reaps the killed process, so that p is not destroyed while it is still
        // running.
        p.waitForFinished();
        return r;
    }
    // exitCode() means something only after a normal exit; a crash is turned into -1, but its
    // output is still kept for the failure message.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A file that is missing or unreadable gives the same empty array as an empty one, so callers must
// check the size or the content of what they get.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

class TestTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dfupackRoundTrip_data();
    void dfupackRoundTrip();
    void dfupackRejectsBadInput_data();
    void dfupackRejectsBadInput();
    void dfupackInfoRejectsBadPackages_data();
    void dfupackInfoRejectsBadPackages();
    void simRunsCommandAmongDevices();
    void simDumpsDevices();
    void simRejectsBadUse_data();
    void simRejectsBadUse();
    void gadgetRejectsBadUseFirst_data();
    void gadgetRejectsBadUseFirst();

private:
    QTemporaryDir m_dir;
};

void TestTools::initTestCase()
{
    // A failure here keeps all the other tests from running, so a missing program is reported once
    // and not as a failure of every row.
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo::exists(bin(QStringLiteral("dfupack"))), "dfupack not built");
    QVERIFY2(QFileInfo::exists(bin(QStringLiteral("yrdfu-sim"))), "yrdfu-sim not built");
}

// infoLength is the length of the base64 text, four characters for every three bytes begun.
// "Firmware 1.2" has 12 bytes and gives 16; the Cyrillic word has 8 letters of two UTF-8 bytes
// each, so 16 bytes, which give 24.
void TestTools::dfupackRoundTrip_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<quint32>("idValue");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("infoLength");
    QTest::newRow("hex id, padded") << "0x1234abcd" << 0x1234abcdu << "Firmware 1.2" << 100 << 16;
    QTest::newRow("decimal id, one pad byte") << "42" << 42u << "ab" << 1 << 4;
    QTest::newRow("no description") << "0" << 0u << "" << 4 << 0;
    QTest::newRow("largest id, one-byte image") << "4294967295" << 0xFFFFFFFFu << "x" << 1 << 4;
    QTest::newRow("cyrillic text") << "7" << 7u << QStringLiteral("Прошивка") << 57 << 24;
}

void TestTools::dfupackRoundTrip()
{
    QFETCH(QString, id);
    QFETCH(quint32, idValue);
    QFETCH(QString, description);
    QFETCH(int, imageSize);
    QFETCH(int, infoLength);
    // Since 3 is odd, the values i * 3 + 1 repeat only after 256 bytes. The largest image has 100,
    // so no two of its bytes are equal and a shifted or reordered image fails the comparison.
    QByteArray image(imageSize, '\0');
    for (int i = 0; i < imageSize; ++i)
        image[i] = char(i * 3 + 1);
    const QString imagePath = m_dir.filePath(QStringLiteral("image.bin"));
    const QString pkgPath = m_dir.filePath(QStringLiteral("out.dfu"));
    QVERIFY(writeAll(imagePath, image));

    Run r = run(bin(QStringLiteral("dfupack")),
                { QStringLiteral("create"), imagePath, pkgPath, QStringLiteral("--hardware-id"), id,
                  QStringLiteral("--description"), description });
    QVERIFY2(r.code == 0, r.err.constData());

    const QByteArray pkg = readAll(pkgPath);
    QCOMPARE(pkg.left(4), QByteArray("\xF0\x10\x42\x42", 4));
    // The two header fields are put together low byte first, whatever the byte order of the host:
    // 0x1234abcd is stored as CD AB 34 12. The cast to quint8 matters where char is signed, as
    // 0xCD would otherwise widen to 0xFFFFFFCD and spoil the upper bytes.
    quint32 hw = 0, n = 0;
    for (int i = 0; i < 4; ++i) {
        hw |= quint32(quint8(pkg.at(4 + i))) << (8 * i);
        n |= quint32(quint8(pkg.at(8 + i))) << (8 * i);
    }
    QCOMPARE(hw, idValue);
    QCOMPARE(int(n), infoLength);
    QCOMPARE(QByteArray::fromBase64(pkg.mid(12, int(n))), description.toUtf8());
    // The outer % 4 turns a padding of 4 into 0: for infoLength 16 the offset is 12 + 16 + 0 = 28.
    // Base64 lengths are multiples of 4, so the padding is empty in each of these rows.
    const int offset = 12 + infoLength + (4 - infoLength % 4) % 4;
    QCOMPARE(offset % 4, 0);
    QCOMPARE(pkg.mid(12 + infoLength, offset - 12 - infoLength),
             QByteArray(offset - 12 - infoLength, '\0'));
    // mid() without a length runs to the end of the package, so extra bytes after the image fail
    // the test too.
    QCOMPARE(pkg.mid(offset), image);

    r = run(bin(QStringLiteral("dfupack")), { QStringLiteral("info"), pkgPath });
    QVERIFY2(r.code == 0, r.err.constData());
    const QString out = QString::fromUtf8(r.out);
    QVERIFY2(out.contains(QStringLiteral("magic: 0x424210F0")), qPrintable(out));
    // The expected lines include their line break, so that a number cannot match the start of a
    // longer one: "image length: 1" alone would also be found in "image length: 100".
    QVERIFY2(out.contains(QString::asprintf("hardware id: 0x%08X (%u)\n", idValue, idValue)),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("description: ") + description + QLatin1Char('\n')),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("image offset: %1\n").arg(offset)), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("image length: %1\n").arg(imageSize)), qPrintable(out));
}

// The words starting with @ are placeholders that dfupackRejectsBadInput() replaces. Code 1 stands
// for a value or file that was given but refused, code 2 for a command line with a missing or
// unknown part.
void TestTools::dfupackRejectsBadInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString img = QStringLiteral("@IMG");
    const QString out = QStringLiteral("@OUT");
    QTest::newRow("missing image")
        << QStringList { "create", "@DIR/none.bin", out, "--hardware-id", "1" } << 1
        << "cannot read";
    QTest::newRow("empty image") << QStringList { "create", "@DIR/empty.bin", out, "--hardware-id",
                                                  "1" }
                                 << 1 << "is empty";
    QTest::newRow("non-numeric id")
        << QStringList { "create", img, out, "--hardware-id", "12x" } << 1 << "not a 32-bit number";
    QTest::newRow("negative id") << QStringList { "create", img, out, "--hardware-id", "-1" } << 1
                                 << "not a 32-bit number";
    // This is 2^32, one more than the largest id that the round trip accepts.
    QTest::newRow("id too large") << QStringList { "create", img, out, "--hardware-id",
                                                   "0x100000000" }
                                  << 1 << "not a 32-bit number";
    QTest::newRow("huge description")
        << QStringList { "create", img, out, "--hardware-id", "1", "--description", "@HUGE" } << 1
        << "64 KiB";
    QTest::newRow("no id") << QStringList { "create", img, out } << 2 << "--hardware-id";
    QTest::newRow("missing output")
        << QStringList { "create", img, "--hardware-id", "1" } << 2 << "IMAGE and OUTPUT";
    QTest::newRow("unknown command") << QStringList { "pack" } << 2 << "unknown command";
    QTest::newRow("no command") << QStringList {} << 2 << "no command";
    QTest::newRow("unwritable output")
        << QStringList { "create", img, "@DIR/no/such/dir/x.dfu", "--hardware-id", "1" } << 1
        << "cannot write";
}

void TestTools::dfupackRejectsBadInput()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    QVERIFY(writeAll(m_dir.filePath(QStringLiteral("img.bin")), QByteArray(10, 'i')));
    QVERIFY(writeAll(m_dir.filePath(QStringLiteral("empty.bin")), QByteArray()));
    const QString out = m_dir.filePath(QStringLiteral("bad-out.dfu"));
    // An output file left by an earlier row would make the check below fail, which demands that a
    // refused call leaves no package behind.
    QFile::remove(out);
    for (QString &a : args) {
        a.replace(QStringLiteral("@IMG"), m_dir.filePath(QStringLiteral("img.bin")));
        a.replace(QStringLiteral("@OUT"), out);
        a.replace(QStringLiteral("@DIR"), m_dir.path());
        // 65537 ASCII letters are one byte more than the 64 KiB named in the message, and still
        // below the 128 KiB that Linux allows for a single argument.
        if (a == QLatin1String("@HUGE"))
            a = QString(64 * 1024 + 1, QLatin1Char('d'));
    }
    const Run r = run(bin(QStringLiteral("dfupack")), args);
    QCOMPARE(r.code, code);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    QVERIFY(!QFileInfo::exists(out));

    const Run help = run(bin(QStringLiteral("dfupack")), { QStringLiteral("--help") });
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.contains("dfupack create IMAGE OUTPUT --hardware-id N"));
}

// The lengths are given explicitly because the packages contain zero bytes, at which a plain C
// string would end. In "description past end" the header announces 0x40 = 64 bytes but only 4
// follow. In "padding missing" the description ends at 12 + 5 = 17, so the image would start at
// 20, but the package has just 18 bytes.
void TestTools::dfupackInfoRejectsBadPackages_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QByteArray() << "truncated header";
    QTest::newRow("11 bytes") << QByteArray("\xF0\x10\x42\x42\x01\x00\x00\x00\x00\x00\x00", 11)
                              << "truncated header";
    QTest::newRow("swapped magic")
        << QByteArray("\x42\x42\x10\xF0\x01\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04", 16)
        << "bad magic";
    QTest::newRow("description past end")
        << QByteArray("\xF0\x10\x42\x42\x01\x00\x00\x00\x40\x00\x00\x00QUJD", 16)
        << "runs past the end";
    QTest::newRow("padding missing")
        << QByteArray("\xF0\x10\x42\x42\x01\x00\x00\x00\x05\x00\x00\x00QUJDRA", 18)
        << "truncated padding";
}

void TestTools::dfupackInfoRejectsBadPackages()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, message);
    const QString path = m_dir.filePath(QStringLiteral("bad.dfu"));
    QVERIFY(writeAll(path, package));
    const Run r = run(bin(QStringLiteral("dfupack")), { QStringLiteral("info"), path });
    QCOMPARE(r.code, 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    // A bad package must not yield a partial listing: the fields that could be read before the
    // error are not printed either.
    QVERIFY(r.out.isEmpty());
}

void TestTools::simRunsCommandAmongDevices()
{
    // yrdfu-sim starts itself under the preload; the listing program sees
    // both devices through the real libraries.
    const Run r
        = run(bin(QStringLiteral("yrdfu-sim")),
              { QStringLiteral("--device"), QStringLiteral("hid:product=WDG DFU,serial=A1"),
                QStringLiteral("--device"),
                QStringLiteral(R"({"type":"bulk","product":"UPY DFU","serial":"B7"})"),
                QStringLiteral("--device"), QStringLiteral("serial:address=5,name=IO-8"),
                QStringLiteral("--"), bin(QStringLiteral("yr_simlist")), QStringLiteral("7") });
    // The 7 is the listing program's own status, handed through by yrdfu-sim. It differs from 2
    // and 127, which yrdfu-sim returns for its own errors.
    QVERIFY2(r.code == 7, r.err.constData());
    const QString out = QString::fromUtf8(r.out);
    QVERIFY2(out.contains(QStringLiteral("hid 0483:5750:A1 Ferrund WDG DFU")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("hid 0483:5751:B7 Ferrund UPY DFU")), qPrintable(out));
    // The description gave only an address and a name; the port and the serial number are the
    // simulator's defaults.
    QVERIFY2(out.contains(QStringLiteral("serial ttyUSB0 FT000001")), qPrintable(out));
    QVERIFY2(r.err.contains("/dev/ttyUSB0 address 5 \"IO-8\""), r.err.constData());

    // With --quiet the device list that the first run found on standard error is gone, while the
    // program's own output still arrives.
    const Run zero
        = run(bin(QStringLiteral("yrdfu-sim")),
              { QStringLiteral("--quiet"), QStringLiteral("--device"), QStringLiteral("hid"),
                QStringLiteral("--"), bin(QStringLiteral("yr_simlist")), QStringLiteral("0") });
    QCOMPARE(zero.code, 0);
    QVERIFY(zero.err.isEmpty());
    QVERIFY(zero.out.contains("hid 0483:5750:SIM0001"));
}

void TestTools::simDumpsDevices()
{
    const QString json = m_dir.filePath(QStringLiteral("devices.json"));
    QVERIFY(writeAll(json, R"({"timing":{"scale":0},"devices":[
        {"type":"hid","serial":"D1","space":1024,"initialMemory":"c0ffee"},
        {"type":"serial","port":"ttyUSB3","address":9,"space":512}]})"));
    const QString dump = m_dir.filePath(QStringLiteral("dump"));
    const Run r = run(bin(QStringLiteral("yrdfu-sim")),
                      { QStringLiteral("--devices"), json, QStringLiteral("--dump"), dump,
                        QStringLiteral("--"), bin(QStringLiteral("yr_simlist")),
                        QStringLiteral("3"), QStringLiteral("--launch") });
    QVERIFY2(r.code == 3, r.err.constData());
    // hid_write() returns the number of bytes sent, so 64 means that the whole report was
    // accepted.
    QVERIFY2(r.out.contains("launch 64"), r.out.constData());
    const QByteArray mem = readAll(dump + QStringLiteral("/usb0-D1.bin"));
    QCOMPARE(mem.size(), 1024);
    // initialMemory covers the first three bytes; the fourth shows that the rest of the memory
    // reads as erased, 0xFF.
    QCOMPARE(mem.left(4), QByteArray("\xC0\xFF\xEE\xFF", 4));
    const QByteArray log = readAll(dump + QStringLiteral("/usb0-D1.log"));
    QVERIFY2(log.contains("hid Command 0x05 0 error=0"), log.constData());
    QVERIFY2(log.contains("launched=yes"), log.constData());
    QCOMPARE(readAll(dump + QStringLiteral("/ttyUSB3-addr9.bin")).size(), 512);
    // The listing program sends the launch command to HID devices only, so the serial device must
    // not count as launched.
    QVERIFY(readAll(dump + QStringLiteral("/ttyUSB3-addr9.log")).contains("launched=no"));
}

void TestTools::simRejectsBadUse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList { "--device", "hid" } << 2 << "no command";
    QTest::newRow("no devices") << QStringList { "--", "true" } << 2 << "no devices";
    QTest::newRow("bad device") << QStringList { "--device", "hid:space", "--", "true" } << 2
                                << "KEY=VALUE";
    QTest::newRow("bad type") << QStringList { "--device", "floppy", "--", "true" } << 2
                              << "unknown type";
    QTest::newRow("missing file") << QStringList { "--devices", "/nonexistent.json", "--", "true" }
                                  << 2 << "nonexistent.json";
    QTest::newRow("unknown option")
        << QStringList { "--bogus", "--", "true" } << 2 << "unknown option";
    QTest::newRow("command fails to start")
        << QStringList { "--quiet", "--device", "hid", "--", "/nonexistent/program" } << 127
        << "cannot run";
}

void TestTools::simRejectsBadUse()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const Run r = run(bin(QStringLiteral("yrdfu-sim")), args);
    QCOMPARE(r.code, code);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());

    const Run help = run(bin(QStringLiteral("yrdfu-sim")), { QStringLiteral("--help") });
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.contains("--dump DIR"));
}

// yrdfu-gadget reads its whole command line and device description before it
// looks for root rights, configfs or controllers, so these fail the same way
// on any machine.
void TestTools::gadgetRejectsBadUseFirst_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList { "--device", "hid" } << "no command";
    QTest::newRow("no devices") << QStringList { "--", "true" } << "no devices";
    QTest::newRow("bad type") << QStringList { "--device", "floppy", "--", "true" }
                              << "unknown type";
    QTest::newRow("address taken")
        << QStringList { "--device", "serial:address=4", "--device", "serial:address=4", "--",
                         "true" }
        << "address 4 is taken";
    QTest::newRow("bad cue") << QStringList { "--device", "hid", "--unplug-at", "x", "--", "true" }
                             << "--unplug-at needs DEVICE:MS";
    QTest::newRow("cue past the devices")
        << QStringList { "--device",       "hid",  "--device", "hid",
                         "--replug-after", "2:10", "--",       "true" }
        << "device index 2, but there are 2 devices";
}

void TestTools::gadgetRejectsBadUseFirst()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run r = run(bin(QStringLiteral("yrdfu-gadget")), args);
    QCOMPARE(r.code, 2);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());

    const Run help = run(bin(QStringLiteral("yrdfu-gadget")), { QStringLiteral("--help") });
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.contains("--replug-after I:MS"));
}

// The guiless main creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
