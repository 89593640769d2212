// Outside text stays text in the panel, against simulated bootloaders: the
// identify name and info text an RS485 device reports, the USB serial number
// in a device's name, a package's description in the question "Update
// firmware to ...?" and in the log, and a package's file name in the
// refusal. Each is fed every row of markuprows.h and must show literally,
// without links.
#include "../support/testpackage.h"
#include "dfu/hiddfu.h"
#include "markuprows.h"
#include "resources/resources.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>
#include <memory>

namespace {
constexpr quint32 BoardId = 0x0000b007;
constexpr int Address = 5;

QString shown(const QLabel *label, QStringList *links)
{
    return ModalAnswerer::rendered(label->text(), label->textFormat(), links);
}

// A testbed with its devices and a panel on them. The panel goes first at
// destruction: it holds the device nodes open.
struct Rig
{
    SimTestbed bed;
    SimHidDevice *usb = nullptr;
    SimSerialBus *bus = nullptr;
    std::unique_ptr<HIDDfu> panel;
    bool started = false;

    template<typename T> T *w(const char *name) const
    {
        return panel->findChild<T *>(QLatin1String(name));
    }
    bool start()
    {
        QString err;
        started = bed.start(&err);
        if (!started) {
            qWarning("testbed: %s", qPrintable(err));
            return false;
        }
        return panel->init() && QTest::qWaitFor([this] { return connected(); }, 8000);
    }
    bool connected() const { return w<QWidget>("controlWidget")->isEnabled(); }
    ~Rig() { panel.reset(); }
};

// An RS485 device at one address whose identify name and info text are the
// given texts, and a panel probing that address.
void setUpBus(Rig &rig, const QString &name, const QString &info)
{
    SimDeviceConfig cfg;
    cfg.address = Address;
    cfg.name = name;
    cfg.info = info;
    cfg.hardwareId = BoardId;
    cfg.space = 8192;
    rig.bus = rig.bed.addSerialBus({ cfg });
    rig.panel = std::make_unique<HIDDfu>();
    rig.panel->setTransport(QStringLiteral("rs485"));
    rig.panel->setMedium(QStringLiteral("ttyUSB0"));
    rig.panel->setBaudrate(921600);
    rig.panel->setAddress(Address);
}
} // namespace

class TestPlainTextDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deviceTexts_data() { markup::addRows(); }
    void deviceTexts();
    void usbSerialNumber_data() { markup::addRows(); }
    void usbSerialNumber();

private:
    QTemporaryDir m_dir;
};

void TestPlainTextDevice::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    yr::initResources();
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_plaintext_device"));
    QVERIFY(m_dir.isValid());
}

void TestPlainTextDevice::deviceTexts()
{
    QFETCH(QString, markup);
    // The identify reply holds 24 bytes of name.
    const QString name = markup.left(24);
    Rig rig;
    setUpBus(rig, name, markup);
    QVERIFY(rig.start());

    // The device's words in the labels.
    QStringList links;
    QCOMPARE(shown(rig.w<QLabel>("infoLabel"), &links),
             name + QStringLiteral(" at address %1").arg(Address));
    QCOMPARE(shown(rig.w<QLabel>("statusBar"), &links), markup);
    QVERIFY(links.isEmpty());

    // The package's description in the question and the log; the answer No
    // writes nothing.
    const QString described = m_dir.filePath(QStringLiteral("described.dfu"));
    QVERIFY(
        testpkg::write(described, testpkg::build(BoardId, markup.toUtf8(), testpkg::image(100))));
    {
        ModalAnswerer answerer;
        answerer.pressButton(QMessageBox::No);
        QVERIFY(!rig.panel->flash(described));
        QCOMPARE(answerer.count(), 1);
        const ModalRecord question = answerer.last();
        QCOMPARE(question.icon, QMessageBox::Question);
        QCOMPARE(question.textFormat, Qt::PlainText);
        QCOMPARE(question.shownText,
                 QStringLiteral("Update ") + name
                     + QStringLiteral(" at address %1 with ").arg(Address) + markup
                     + QStringLiteral(" (described.dfu)?"));
        QCOMPARE(question.pressed, QStringLiteral("&No"));
        QCOMPARE(rig.w<QTextBrowser>("dfuLog")->toPlainText(),
                 QStringLiteral("Opened firmware file ") + markup);
    }

    // A file named like markup that is no package: its name in the refusal.
    const QString fileName = markup::fileName(markup);
    const QString notPackage = m_dir.filePath(fileName);
    // The magic's bytes in the wrong order.
    QVERIFY(
        testpkg::write(notPackage, testpkg::build(BoardId, "x", testpkg::image(100), 0xF0104242)));
    {
        ModalAnswerer answerer;
        QVERIFY(!rig.panel->flash(notPackage));
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().icon, QMessageBox::Warning);
        QCOMPARE(answerer.last().textFormat, Qt::PlainText);
        QCOMPARE(answerer.last().shownText,
                 fileName + QStringLiteral(" is not a firmware package"));
    }
    QVERIFY(rig.bus->modelAt(Address)->writes().isEmpty());
}

void TestPlainTextDevice::usbSerialNumber()
{
    QFETCH(QString, markup);
    Rig rig;
    SimDeviceConfig cfg;
    cfg.product = QStringLiteral("WDG DFU");
    cfg.serial = markup;
    cfg.hardwareId = BoardId;
    rig.usb = rig.bed.addUsbDevice(cfg);
    rig.panel = std::make_unique<HIDDfu>();
    rig.panel->setTransport(QStringLiteral("usb"));
    rig.panel->setProducts({ QStringLiteral("WDG DFU") });
    QVERIFY(rig.start());

    QStringList links;
    const QString name = shown(rig.w<QLabel>("infoLabel"), &links);
    QCOMPARE(name, QStringLiteral("WDG DFU (serial ") + markup + QLatin1Char(')'));
    QVERIFY(links.isEmpty());
    // The transport's name of it, for a technician, in the tooltip.
    QVERIFY2(rig.w<QLabel>("infoLabel")->toolTip().endsWith(rig.usb->deviceName()),
             qPrintable(rig.w<QLabel>("infoLabel")->toolTip()));
}

QTEST_MAIN(TestPlainTextDevice)
#include "tst_plaintext_device.moc"
