// The panel's tool-button icons on a screen with a device pixel ratio of 2
// (QT_SCALE_FACTOR=2, set before the application object exists, as a user
// would in the environment). A button's grab must show the glyph drawn from
// the font at twice the resolution, exactly as a 2x rendering of the glyph
// looks, and not the 1x glyph stretched, which is what looked pixelated.
#include "dfu/hiddfu.h"
#include "resources/resources.h"
#include "widgets/qfonticonengine.h"
#include "widgets/qmaterialicon.h"

#include <QApplication>
#include <QPainter>
#include <QToolButton>
#include <QtTest>

namespace {
// The glyph as the font draws it into a square of `pixels` device pixels,
// marked for the given ratio.
QPixmap glyphPixmap(const QString &name, int pixels, qreal ratio, const QColor &colour)
{
    QImage image(QSize(pixels, pixels), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        QFont font(QMaterialIcon::instance()->families().value(0));
        font.setPixelSize(QFontIconEngine::glyphPixelSize(pixels));
        painter.setPen(colour);
        painter.setFont(font);
        painter.drawText(image.rect(), Qt::AlignCenter, QString(QMaterialIcon::codepoint(name)));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// An icon of one fixed pixmap in every mode, so that a disabled button shows
// it as it is rather than greyed by the style.
QIcon fixedIcon(const QPixmap &pixmap)
{
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    return icon;
}

QImage grabWith(QToolButton *button, const QIcon &icon)
{
    const QIcon saved = button->icon();
    button->setIcon(icon);
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    button->setIcon(saved);
    return image;
}
} // namespace

class TestIconScale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void toolButtonIcon_data();
    void toolButtonIcon();
};

void TestIconScale::initTestCase()
{
    yr::initResources();
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void TestIconScale::toolButtonIcon_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("glyph");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("launch") << "launchTool"
                            << "launch" << true;
    QTest::newRow("restart") << "restartTool"
                             << "autorenew" << true;
    QTest::newRow("eeprom") << "eepromTool"
                            << "memory" << true;
    // Before a device answers, the panel's controls are disabled.
    QTest::newRow("launch, disabled") << "launchTool"
                                      << "launch" << false;
}

void TestIconScale::toolButtonIcon()
{
    QFETCH(QString, button);
    QFETCH(QString, glyph);
    QFETCH(bool, enabled);

    HIDDfu panel;
    auto *controls = panel.findChild<QWidget *>(QStringLiteral("controlWidget"));
    QVERIFY(controls);
    controls->setEnabled(enabled);
    auto *tool = panel.findChild<QToolButton *>(button);
    QVERIFY(tool);
    tool->resize(tool->sizeHint());
    const QSize iconSize = tool->iconSize();
    QVERIFY(!iconSize.isEmpty());

    const QImage actual = grabWith(tool, tool->icon());
    QCOMPARE(actual.size(), tool->size() * 2);

    const QColor colour = QApplication::palette("QWidget").color(
        enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    const int logical = iconSize.height();
    // The same button with the glyph drawn at 2x, and with the 1x glyph that
    // the screen has to stretch.
    const QImage sharp = grabWith(tool, fixedIcon(glyphPixmap(glyph, logical * 2, 2.0, colour)));
    const QImage stretched = grabWith(tool, fixedIcon(glyphPixmap(glyph, logical, 1.0, colour)));
    QVERIFY(sharp != stretched);
    QCOMPARE(actual, sharp);
}

int main(int argc, char *argv[])
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestIconScale test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_iconscale.moc"
