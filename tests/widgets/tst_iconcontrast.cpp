// Contrast of the panel's tool-button glyphs against their button, measured
// from rendered pixels in the light and in the dark palette: the glyph's
// pixels are those that change when the icon is replaced by a transparent one
// of the same size, each compared with the button underneath it.
#include "widgets/themedetector.h"
#include "dfu/hiddfu.h"
#include "resources/resources.h"
#include "widgets/qmaterialicon.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <cmath>

namespace {
double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance as the accessibility guidelines define it.
double luminance(QRgb rgb)
{
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb))
        + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QImage grabWith(QToolButton *button, const QIcon &icon)
{
    const QIcon saved = button->icon();
    button->setIcon(icon);
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    button->setIcon(saved);
    return image;
}

// The strongest contrast between a glyph pixel and the button behind it;
// *pixels is how many pixels the glyph changed.
double glyphContrast(QToolButton *button, int *pixels)
{
    QPixmap transparent(button->iconSize());
    transparent.fill(Qt::transparent);
    const QImage withGlyph = grabWith(button, button->icon());
    const QImage background = grabWith(button, QIcon(transparent));
    double best = 1.0;
    *pixels = 0;
    for (int y = 0; y < withGlyph.height(); ++y) {
        for (int x = 0; x < withGlyph.width(); ++x) {
            const QRgb glyph = withGlyph.pixel(x, y);
            const QRgb behind = background.pixel(x, y);
            if (glyph == behind)
                continue;
            ++*pixels;
            best = std::max(best, contrast(glyph, behind));
        }
    }
    return best;
}
} // namespace

class TestIconContrast : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void contrastRatio_data();
    void contrastRatio();
    void measure_data();
    void measure();

private:
    QColor m_base;
};

void TestIconContrast::initTestCase()
{
    yr::initResources();
    m_base = QMaterialIcon::instance()->base();
    // The dark theme runs under this style; the light rows use it too so that
    // only the palette differs.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

void TestIconContrast::cleanup()
{
    QMaterialIcon::instance()->setBase(m_base);
    qApp->setStyleSheet(QString());
    QApplication::setPalette(QApplication::style()->standardPalette());
}

void TestIconContrast::measure_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("same colour") << QColor(80, 80, 80) << QColor(80, 80, 80) << 1.0;
    QTest::newRow("black on #505050") << QColor(Qt::black) << QColor(0x50, 0x50, 0x50) << 2.6;
    QTest::newRow("white on #404040") << QColor(Qt::white) << QColor(0x40, 0x40, 0x40) << 10.4;
}

void TestIconContrast::measure()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    QVERIFY(std::abs(contrast(a.rgb(), b.rgb()) - ratio) < 0.05);
    QVERIFY(std::abs(contrast(b.rgb(), a.rgb()) - ratio) < 0.05);
}

void TestIconContrast::contrastRatio_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("forced");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("readable");
    QTest::newRow("light, launch") << false << QColor() << "launchTool" << true;
    QTest::newRow("light, restart") << false << QColor() << "restartTool" << true;
    QTest::newRow("dark, launch") << true << QColor() << "launchTool" << true;
    QTest::newRow("dark, restart") << true << QColor() << "restartTool" << true;
    // What the icons looked like before they followed the palette: the
    // measure has to see it.
    QTest::newRow("dark, forced black") << true << QColor(Qt::black) << "launchTool" << false;
}

void TestIconContrast::contrastRatio()
{
    QFETCH(bool, dark);
    QFETCH(QColor, forced);
    QFETCH(QString, button);
    QFETCH(bool, readable);

    const QPalette standard = QApplication::style()->standardPalette();
    QApplication::setPalette(dark ? ThemeDetector::darkPalette(standard) : standard);
    if (dark)
        qApp->setStyleSheet(ThemeDetector::darkStyleSheet());
    // An explicit colour wins over the palette.
    if (forced.isValid())
        QMaterialIcon::instance()->setBase(forced);

    HIDDfu panel;
    // As when a device has answered: the commands are enabled.
    auto *controls = panel.findChild<QWidget *>(QStringLiteral("controlWidget"));
    QVERIFY(controls);
    controls->setEnabled(true);
    auto *tool = panel.findChild<QToolButton *>(button);
    QVERIFY(tool);
    tool->resize(tool->sizeHint());

    int pixels = 0;
    const double ratio = glyphContrast(tool, &pixels);
    QVERIFY2(pixels > 30, qPrintable(QString::number(pixels)));
    const QString report = QStringLiteral("contrast %1:1").arg(ratio, 0, 'f', 2);
    if (readable)
        QVERIFY2(ratio >= 4.5, qPrintable(report));
    else
        QVERIFY2(ratio < 4.5, qPrintable(report));
}

QTEST_MAIN(TestIconContrast)
#include "tst_iconcontrast.moc"
