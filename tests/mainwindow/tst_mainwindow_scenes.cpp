// The scenes of the documentation's pictures (tests/e2e/screenshots.sh), each
// opened from the settings the pictures start with (tests/e2e/screenshots.conf):
// the window shows what its picture is about, the type list or the panel with
// its device line, and no box over it. Against a simulated USB bootloader,
// under the umockdev preload.
#include "mainwindowfixture.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include "widgets/themedetector.h"
#include "dfu/hiddfu.h"
#include "sim/simtestbed.h"

#include <QCommandLineParser>
#include <QLabel>

using namespace fixture;

class TestMainWindowScenes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void scene_data();
    void scene();
};

void TestMainWindowScenes::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    initApplication();
}

void TestMainWindowScenes::scene_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("subject");
    QTest::newRow("mainwindow-light") << QStringList() << "types";
    QTest::newRow("mainwindow-dark") << QStringList { QStringLiteral("--force-dark") } << "types";
    QTest::newRow("panel-connected")
        << QStringList { QStringLiteral("--type"), QStringLiteral("boot1") } << "panel";
}

void TestMainWindowScenes::scene()
{
    QFETCH(QStringList, options);
    QFETCH(QString, subject);

    // The pictures' settings, and nothing else.
    removeLocalCatalogue();
    {
        QSettings settings;
        settings.clear();
        const QSettings seed(QStringLiteral(YR_SCREENSHOT_SETTINGS), QSettings::IniFormat);
        QVERIFY2(seed.status() == QSettings::NoError && !seed.allKeys().isEmpty(),
                 YR_SCREENSHOT_SETTINGS);
        const QStringList keys = seed.allKeys();
        for (const QString &key : keys)
            settings.setValue(key, seed.value(key));
    }

    SimTestbed bed;
    SimDeviceConfig cfg;
    cfg.product = QStringLiteral("WDG DFU");
    cfg.serial = QStringLiteral("WDG0001");
    cfg.hardwareId = 0x00005944;
    cfg.space = 65536;
    bed.addUsbDevice(cfg);
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));

    QCommandLineParser parser;
    CommandLine::setup(parser);
    parser.process(QStringList { QStringLiteral("yrhiddfu") } + options);
    ThemeDetector::init(&parser, QString());

    // Any box over the window is recorded and closed, so that a scene that
    // shows one fails instead of waiting for an answer.
    ModalAnswerer answerer;
    auto w = openWindow(CommandLine::params(parser));
    if (subject == QLatin1String("types")) {
        const auto list = buttons(w.get());
        QCOMPARE(list.size(), 3);
        for (QCommandLinkButton *b : list)
            QVERIFY2(b->isVisible(), qPrintable(b->text()));
        QTRY_COMPARE(stack(w.get())->currentWidget()->objectName(), QStringLiteral("selectorPage"));
    } else {
        HIDDfu *panel = nullptr;
        QTRY_VERIFY((panel = qobject_cast<HIDDfu *>(stack(w.get())->currentWidget())));
        auto *device = panel->findChild<QLabel *>(QStringLiteral("infoLabel"));
        QVERIFY(device);
        QTRY_VERIFY_WITH_TIMEOUT(device->text().contains(QLatin1String("WDG DFU")), 10000);
        QVERIFY(device->isVisible());
    }
    // Shortly after start-up is when the picture is taken.
    QTest::qWait(500);
    QVERIFY2(answerer.count() == 0, qPrintable(answerer.dump()));
}

QTEST_MAIN(TestMainWindowScenes)
#include "tst_mainwindow_scenes.moc"
