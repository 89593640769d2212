// The DFU panel's log in Russian: a flash of a simulated USB bootloader with
// the application's translation installed writes every line of its log (the
// panel's own and those the flashing run reports from its thread) in the
// user's language.
#include "../support/testpackage.h"
#include "dfu/hiddfu.h"
#include "resources/resources.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTranslator>
#include <QtTest>
#include <memory>

class TestHIDDfuRussian : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void flashLogIsRussian();

private:
    QTranslator m_translator;
    QTemporaryDir m_dir;
};

void TestHIDDfuRussian::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    yr::initResources();
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_hiddfu_russian"));
    QVERIFY(m_dir.isValid());
    QVERIFY(m_translator.load(QStringLiteral(":/lang/yrhiddfu_ru.qm")));
    QVERIFY(QCoreApplication::installTranslator(&m_translator));
}

void TestHIDDfuRussian::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&m_translator);
}

void TestHIDDfuRussian::flashLogIsRussian()
{
    constexpr quint32 BoardId = 0x00c0ffee;
    SimTestbed bed;
    SimDeviceConfig cfg;
    cfg.product = QStringLiteral("WDG DFU");
    cfg.serial = QStringLiteral("W1");
    cfg.hardwareId = BoardId;
    cfg.space = 4096;
    cfg.info = QStringLiteral("WDG bootloader 2.1");
    SimHidDevice *dev = bed.addUsbDevice(cfg);
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));

    // The panel goes before the testbed: it holds the device nodes open.
    auto panel = std::make_unique<HIDDfu>();
    panel->setTransport(QStringLiteral("usb"));
    panel->setProducts({ QStringLiteral("WDG DFU") });
    auto *controls = panel->findChild<QWidget *>(QStringLiteral("controlWidget"));
    auto *log = panel->findChild<QTextBrowser *>(QStringLiteral("dfuLog"));
    QVERIFY(controls && log);
    QVERIFY(panel->init());
    QTRY_VERIFY_WITH_TIMEOUT(controls->isEnabled(), 6000);

    const QByteArray img = testpkg::image(200);
    const QString path = m_dir.filePath(QStringLiteral("fw.dfu"));
    QVERIFY(testpkg::write(path, testpkg::build(BoardId, "WDG firmware 3.0", img)));
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(panel->flash(path));

    const QString done
        = QStringLiteral("Прошито.\nНажмите «Запуск», чтобы начать работу с новой прошивкой");
    QTRY_VERIFY2_WITH_TIMEOUT(log->toPlainText().endsWith(done), qPrintable(log->toPlainText()),
                              20000);
    QCOMPARE(dev->model().memory(img.size()), img);
    const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("Открыт файл прошивки WDG firmware 3.0"));
    // The run's lines, with a dot per poll of the erase.
    QVERIFY2(QRegularExpression(QStringLiteral("^Стирание\\.\\.\\.\\.+$"))
                 .match(lines.value(1))
                 .hasMatch(),
             qPrintable(log->toPlainText()));
    QCOMPARE(lines.value(2), QStringLiteral("запись"));
    panel.reset();
}

QTEST_MAIN(TestHIDDfuRussian)
#include "tst_hiddfu_russian.moc"
