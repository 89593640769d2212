// The firmware package check against a status reader: header size, magic,
// hardware id, info text and padding, and packages that would leave the
// device without an image.
#include <QtTest>

#include <QTemporaryDir>

#include "../support/testpackage.h"
#include "dfu/engine/packagecheck.h"

// Writes package bytes to temporary files, runs dfu::check_package() on them with a lambda
// standing in for the device, and compares the result, the text, the image bounds and the state of
// the file afterwards. Table rows feed check() and description(); the remaining tests cover one
// scenario each. Files pass from write() to the check by path, so a failed write surfaces when the
// test opens the file. The metatype declaration lets PackageResult serve as a data column and be
// fetched again.
Q_DECLARE_METATYPE(dfu::PackageResult)

using dfu::PackageResult;

namespace {
// builtByDfupack() passes the same value to the tool as text, so the two must change together.
constexpr quint32 BoardId = 0x12345678;
}

class TestPackageCheck : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the other slots; a failure here stops the run, since every package is written
    // into this directory.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void check_data();
    void check();
    void readerAskedOnlyForGoodHeader();
    void positionedAtImage();
    void description_data();
    void description();
    void builtByDfupack();

private:
    QString write(const QByteArray &bytes);
    QTemporaryDir m_dir;
    // Shared by all tests and never reset, so each write() gets a new name: p1.dfu, p2.dfu and so
    // on.
    int m_files = 0;
};

// Returns the path of a new file holding the bytes, or a null string if opening or writing fails.
// The local QFile closes on return, which flushes the data before the caller reopens the path.
QString TestPackageCheck::write(const QByteArray &bytes)
{
    const QString path = m_dir.filePath(QStringLiteral("p%1.dfu").arg(++m_files));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// An accepted image starts at 12 header bytes plus N info bytes, rounded up to a multiple of 4.
// The zero offsets and lengths in refused rows are fillers that check() does not compare.
void TestPackageCheck::check_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<bool>("deviceAnswers");
    QTest::addColumn<quint32>("deviceId");
    QTest::addColumn<PackageResult>("result");
    QTest::addColumn<qint64>("imageOffset");
    QTest::addColumn<qint64>("imageLength");

    using namespace testpkg;
    const QByteArray img4 = image(4);
    // One byte below the smallest accepted size: 12 + 3 = 15. The next row adds a byte and passes.
    QTest::newRow("15 bytes") << raw(Magic, BoardId, 0, {}, 0, QByteArray(3, 'x')) << true
                              << BoardId << PackageResult::Invalid << qint64(0) << qint64(0);
    QTest::newRow("16 bytes, N 0") << raw(Magic, BoardId, 0, {}, 0, img4) << true << BoardId
                                   << PackageResult::Ok << qint64(12) << qint64(4);
    QTest::newRow("empty file") << QByteArray() << true << BoardId << PackageResult::Invalid
                                << qint64(0) << qint64(0);
    // The file has 16 bytes and a matching id, so the magic is the sole reason for refusal.
    QTest::newRow("swapped magic")
        << (QByteArray::fromHex("424210f0") + le32(BoardId) + le32(0) + img4) << true << BoardId
        << PackageResult::NotAPackage << qint64(0) << qint64(0);
    QTest::newRow("zero magic") << raw(0, BoardId, 0, {}, 0, image(100)) << true << BoardId
                                << PackageResult::NotAPackage << qint64(0) << qint64(0);
    // 12 + 1 = 13 rounds up to 16, hence three padding bytes. N 5 gives 17, rounded to 20; N 8
    // gives exactly 20 and needs none.
    QTest::newRow("N 1") << raw(Magic, BoardId, 1, "Q", 3, image(10)) << true << BoardId
                         << PackageResult::Ok << qint64(16) << qint64(10);
    QTest::newRow("N 5") << raw(Magic, BoardId, 5, "QUJD=", 3, image(10)) << true << BoardId
                         << PackageResult::Ok << qint64(20) << qint64(10);
    QTest::newRow("N 8") << raw(Magic, BoardId, 8, "QUJDREVG", 0, image(10)) << true << BoardId
                         << PackageResult::Ok << qint64(20) << qint64(10);
    // This row and the next change the lowest and the highest bit, so a comparison that drops
    // either end of the 32-bit id would fail.
    QTest::newRow("id differs in bit 0")
        << build(BoardId, "x", image(64)) << true << (BoardId ^ 1u)
        << PackageResult::IncompatibleHardware << qint64(0) << qint64(0);
    QTest::newRow("id differs in bit 31")
        << build(BoardId, "x", image(64)) << true << (BoardId ^ 0x80000000u)
        << PackageResult::IncompatibleHardware << qint64(0) << qint64(0);
    // The id matches here, so the refusal comes from the reader returning false.
    QTest::newRow("no status reply")
        << build(BoardId, "x", image(64)) << false << BoardId << PackageResult::IncompatibleHardware
        << qint64(0) << qint64(0);
    // An image with no bytes would leave the device erased: refused.
    QTest::newRow("header only, N 4") << raw(Magic, BoardId, 4, "QUJD", 0, {}) << true << BoardId
                                      << PackageResult::Invalid << qint64(0) << qint64(0);
    QTest::newRow("info runs to the end")
        << raw(Magic, BoardId, 8, "QUJDREVG", 0, {}) << true << BoardId << PackageResult::Invalid
        << qint64(0) << qint64(0);
    // N claims 64 bytes but the file ends after 20, so the info length has to be checked against
    // the file size.
    QTest::newRow("info runs past the end")
        << raw(Magic, BoardId, 64, "QUJDREVG", 0, {}) << true << BoardId << PackageResult::Invalid
        << qint64(0) << qint64(0);
    // The file has 12 + 5 + 2 = 19 bytes while the image would start at 20, so the computed length
    // would be -1, not zero.
    QTest::newRow("padding eats the image")
        << raw(Magic, BoardId, 5, "QUJDR", 2, {}) << true << BoardId << PackageResult::Invalid
        << qint64(0) << qint64(0);
    // As a signed 32-bit number this N is -16, which would put the image before the info text. The
    // next row is the most negative such value.
    QTest::newRow("huge N") << raw(Magic, BoardId, 0xFFFFFFF0u, "QUJD", 0, image(32)) << true
                            << BoardId << PackageResult::Invalid << qint64(0) << qint64(0);
    QTest::newRow("N 0x80000000") << raw(Magic, BoardId, 0x80000000u, "QUJD", 0, image(32)) << true
                                  << BoardId << PackageResult::Invalid << qint64(0) << qint64(0);
    QTest::newRow("one image byte") << build(BoardId, "abc", image(1)) << true << BoardId
                                    << PackageResult::Ok << qint64(16) << qint64(1);
}

// Also fixes what happens to the caller's file: left open at the first image byte on Ok, closed on
// any other result.
void TestPackageCheck::check()
{
    QFETCH(QByteArray, package);
    QFETCH(bool, deviceAnswers);
    QFETCH(quint32, deviceId);
    QFETCH(PackageResult, result);

    QFile file(write(package));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const dfu::PackageCheck check = dfu::check_package(file, [&](DFUStatus &st) {
        if (!deviceAnswers)
            return false;
        st.hardwareId = deviceId;
        return true;
    });
    QCOMPARE(check.result, result);
    if (result == PackageResult::Ok) {
        QVERIFY(file.isOpen());
        QTEST(check.imageOffset, "imageOffset");
        QTEST(check.imageLength, "imageLength");
        QCOMPARE(file.pos(), check.imageOffset);
        QCOMPARE(file.readAll(), package.mid(int(check.imageOffset)));
    } else {
        QVERIFY(!file.isOpen());
    }
}

// Counts reader calls to show that the device is not queried until size and magic have passed, and
// then exactly once.
void TestPackageCheck::readerAskedOnlyForGoodHeader()
{
    int asked = 0;
    auto reader = [&](DFUStatus &st) {
        ++asked;
        st.hardwareId = BoardId;
        return true;
    };
    QFile bad(write(testpkg::raw(0x11223344, BoardId, 0, {}, 0, testpkg::image(8))));
    QVERIFY(bad.open(QIODevice::ReadOnly));
    QCOMPARE(dfu::check_package(bad, reader).result, PackageResult::NotAPackage);
    // Fifteen zero bytes fail on both size and magic; expecting Invalid pins the size test as the
    // one that decides.
    QFile shortFile(write(QByteArray(15, '\0')));
    QVERIFY(shortFile.open(QIODevice::ReadOnly));
    QCOMPARE(dfu::check_package(shortFile, reader).result, PackageResult::Invalid);
    QCOMPARE(asked, 0);

    QFile good(write(testpkg::build(BoardId, "v1", testpkg::image(8))));
    QVERIFY(good.open(QIODevice::ReadOnly));
    QCOMPARE(dfu::check_package(good, reader).result, PackageResult::Ok);
    QCOMPARE(asked, 1);

    // A file opened for writing only cannot be read: invalid, and closed.
    QFile writeOnly(write(testpkg::build(BoardId, "v1", testpkg::image(8))));
    // Append keeps the valid contents, which WriteOnly alone would truncate, so the refusal is due
    // to the open mode and not to an empty file.
    QVERIFY(writeOnly.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(dfu::check_package(writeOnly, reader).result, PackageResult::Invalid);
    QVERIFY(!writeOnly.isOpen());
}

void TestPackageCheck::positionedAtImage()
{
    // The workers take the image from the file position the check leaves.
    const QByteArray img = testpkg::image(1000, 7);
    // The 12-character text becomes 16 base64 characters, so the image starts at 12 + 16 = 28.
    QFile file(write(testpkg::build(BoardId, "Firmware 2.1", img)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto check = dfu::check_package(file, [](DFUStatus &st) {
        st.hardwareId = BoardId;
        return true;
    });
    QCOMPARE(check.result, PackageResult::Ok);
    QCOMPARE(check.description, QStringLiteral("Firmware 2.1"));
    QCOMPARE(check.imageLength, qint64(img.size()));
    QCOMPARE(file.pos() % 4, qint64(0));
    QCOMPARE(file.readAll(), img);
}

// The isNull column is needed because QString compares null and empty as equal. Only N 0 expects
// null; info that decodes to no text expects an empty, non-null string.
void TestPackageCheck::description_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("isNull");
    QTest::newRow("N 0 gives a null text") << QByteArray() << QString() << true;
    QTest::newRow("plain") << QByteArray("WDG firmware 1.2").toBase64()
                           << QStringLiteral("WDG firmware 1.2") << false;
    // The explicit length of 7 keeps the bytes after the zero, where a plain literal would stop.
    // The expected text ends at that zero.
    QTest::newRow("zero byte inside")
        << QByteArray("abc\0def", 7).toBase64() << QStringLiteral("abc") << false;
    QTest::newRow("zero byte first") << QByteArray("\0abc", 4).toBase64() << QString() << false;
    // N counts the skipped characters too: 16 stored bytes put the image at 28, however few of
    // them decode.
    QTest::newRow("characters outside the alphabet skipped")
        << QByteArray("V0RH\nIHYx\r\n*IDI=") << QStringLiteral("WDG v1 2") << false;
    // Byte 0xE9 must map straight to U+00E9; read as UTF-8 it would be an incomplete sequence.
    QTest::newRow("latin-1") << QByteArray("caf\xe9").toBase64() << QStringLiteral("caf\u00e9")
                             << false;
    QTest::newRow("nothing decodable") << QByteArray("!!!!") << QString() << false;
}

void TestPackageCheck::description()
{
    QFETCH(QByteArray, info);
    QFETCH(bool, isNull);
    // The outer modulo turns 4 into 0 for sizes already aligned; a size of 5 would give 3. Reading
    // the image back at the end shows that the odd info texts do not shift its start.
    const int pad = int((4 - info.size() % 4) % 4);
    const QByteArray img = testpkg::image(20);
    QFile file(write(testpkg::raw(testpkg::Magic, BoardId, quint32(info.size()), info, pad, img)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto check = dfu::check_package(file, [](DFUStatus &st) {
        st.hardwareId = BoardId;
        return true;
    });
    QCOMPARE(check.result, PackageResult::Ok);
    QTEST(check.description, "description");
    QCOMPARE(check.description.isNull(), isNull);
    QCOMPARE(file.readAll(), img);
}

void TestPackageCheck::builtByDfupack()
{
    // The package builder shipped with the simulator writes well-formed
    // packages; the check must accept them as they are.
    const QString tool
        = QString::fromLocal8Bit(qgetenv("YR_BINARY_DIR")) + QStringLiteral("/bin/dfupack");
    if (!QFileInfo(tool).isExecutable())
        QSKIP("dfupack is not built");
    // 777 is not a multiple of 4, so the final comparison also shows that nothing is appended
    // after the image.
    const QByteArray img = testpkg::image(777, 3);
    const QString imgPath = m_dir.filePath(QStringLiteral("img.bin"));
    QFile imgFile(imgPath);
    QVERIFY(imgFile.open(QIODevice::WriteOnly));
    imgFile.write(img);
    // Closing flushes the buffered bytes, so the separate process reads the complete image.
    imgFile.close();
    const QString out = m_dir.filePath(QStringLiteral("tool.dfu"));
    QProcess p;
    p.start(tool,
            { QStringLiteral("create"), imgPath, out, QStringLiteral("--hardware-id"),
              QStringLiteral("0x12345678"), QStringLiteral("--description"),
              QStringLiteral("Tool built 3.0") });
    // False if the tool fails to start or runs longer than ten seconds; the exit code is
    // meaningful only after this.
    QVERIFY(p.waitForFinished(10000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto check = dfu::check_package(file, [](DFUStatus &st) {
        st.hardwareId = BoardId;
        return true;
    });
    QCOMPARE(check.result, PackageResult::Ok);
    QCOMPARE(check.description, QStringLiteral("Tool built 3.0"));
    QCOMPARE(file.readAll(), img);
}

// Uses a QCoreApplication, so the tests need no display. The moc output is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPackageCheck)
#include "tst_packagecheck.moc"
