// Tests of the font icons: the glyph-name table parser, the table and font
// loaded from the resources, and the glyphs the icon engine paints (size,
// colour per mode and state and from the palette, family, device pixel
// ratio).
#include "resources/resources.h"
#include "widgets/qfonticonengine.h"
#include "widgets/qmaterialicon.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QToolButton>
#include <QtTest>
#include <cmath>
#include <memory>

// QTest::addColumn and QFETCH carry these two enums through QVariant, so both must be declared as
// metatypes at global scope ahead of modeColours_data().
Q_DECLARE_METATYPE(QIcon::Mode)
Q_DECLARE_METATYPE(QIcon::State)

namespace {
// The references are drawn from this fixed code instead of a table lookup, so a wrong lookup shows
// up as a different picture.
const QChar launchGlyph(ushort(0xE895));

// A new QImage has undefined contents. Without the fill, the pixel counts and exact comparisons
// would pick up leftover memory.
QImage blank(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Reference picture made with QPainter alone, bypassing the icon engine. Tests compare it pixel
// for pixel, so the engine has to match the family, the pixel size, the colour and the centring in
// the whole rectangle.
QImage handDrawn(const QSize &size, const QString &family, int pixelSize, const QColor &colour,
                 QChar glyph)
{
    QImage image = blank(size);
    QPainter painter(&image);
    QFont font(family);
    font.setPixelSize(pixelSize);
    painter.setPen(colour);
    painter.setFont(font);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, QString(glyph));
    return image;
}

// Goes through QIcon::paint() on an image, so no cached or scaled pixmap is handed to the test and
// no widget is involved whose palette could matter.
QImage viaIcon(const QIcon &icon, const QSize &size, QIcon::Mode mode = QIcon::Normal,
               QIcon::State state = QIcon::Off)
{
    QImage image = blank(size);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), size), Qt::AlignCenter, mode, state);
    return image;
}

// Colours of the fully opaque pixels, and how many pixels are painted at all.
QSet<QRgb> opaqueColours(const QImage &source, int *painted = nullptr)
{
    // Straight alpha is needed to compare colours. Only opaque pixels are collected because
    // premultiplied edges lose precision: red 200 at alpha 100 is stored as 78, which turns back
    // into about 199 and would count as another colour.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            // Edge pixels count as painted too, so a count of 0 means that nothing at all was
            // drawn.
            if (qAlpha(px) > 0)
                ++count;
            if (qAlpha(px) == 255)
                colours.insert(px);
        }
    }
    if (painted)
        *painted = count;
    return colours;
}

// Pixels partly covered by the glyph: its anti-aliased edge.
int edgePixels(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            // Both limits are excluded: 0 is background and 255 is the solid inside of the glyph.
            if (alpha > 0 && alpha < 255)
                ++count;
        }
    }
    return count;
}

// Expected value for opaqueColours(). Comparing whole sets fails on an extra colour as well as on
// a missing one. The colour must be opaque, since rgba() includes the alpha and the set holds only
// pixels with alpha 255.
QSet<QRgb> only(const QColor &colour)
{
    return { colour.rgba() };
}
} // namespace

// Qt Test runs the slots in the order of declaration, in one process. They share the QMaterialIcon
// instance and the application palette, so a test that changes a base colour, the check colour or
// the palette puts it back for those that follow.
class TestQMaterialIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parseCodepoints_data();
    void parseCodepoints();
    void resourceTable_data();
    void resourceTable();
    void unknownName();
    void glyphPixelSize_data();
    void glyphPixelSize();
    void defaultIconFollowsPaletteAndFirstFamily();
    void widgetPaletteWhenPaintingOnAWidget();
    void scaledPixmap_data();
    void scaledPixmap();
    void paintedSize_data();
    void paintedSize();
    void modeColours_data();
    void modeColours();
    void disabledToolButton();
    void unknownNameDrawsNothing();
    void baseChangeKeepsIssuedIcons();
    void nullIconWithoutFont();
    void cloneDropsGlyph();

private:
    // The palette set up by initTestCase(). Tests that replace the application palette restore it
    // from here or derive their own from it.
    QPalette m_palette;
};

void TestQMaterialIcon::initTestCase()
{
    // The resources must be registered before instance() is first called below. The two file
    // checks tell a missing resource apart from a font or table that fails to load.
    yr::initResources();
    QVERIFY(QFile::exists(QStringLiteral(":/qtmf/src_v48/MaterialIcons-Regular.ttf")));
    QVERIFY(QFile::exists(QStringLiteral(":/qtmf/src_v48/codepoints")));
    // Distinct palette colours so that each mode's colour can be told apart.
    m_palette = QApplication::palette();
    // Active and inactive share one blue, so a pixmap's colour does not depend on which of the two
    // groups is in effect. Disabled is green, and the tests use red for explicit colours, so a
    // mix-up is visible.
    m_palette.setColor(QPalette::Active, QPalette::ButtonText, QColor(0, 0, 200));
    m_palette.setColor(QPalette::Inactive, QPalette::ButtonText, QColor(0, 0, 200));
    m_palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0, 200, 0));
    QApplication::setPalette(m_palette);
    QVERIFY(QMaterialIcon::instance()->isLoaded());
}

// The expected entries are written as name=hex and must be listed in sorted order, because
// parseCodepoints() sorts what it got before comparing.
void TestQMaterialIcon::parseCodepoints_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("two entries") << QByteArray("autorenew e863\nlaunch e895\n")
                                 << QStringList { "autorenew=e863", "launch=e895" };
    QTest::newRow("three parts skipped")
        << QByteArray("open in new e89e\nlaunch e895\n") << QStringList { "launch=e895" };
    QTest::newRow("one part skipped")
        << QByteArray("lonely\nlaunch e895\n") << QStringList { "launch=e895" };
    QTest::newRow("trimmed") << QByteArray("  launch e895 \t\r\n") << QStringList { "launch=e895" };
    // A run of spaces counts as one separator; the empty part between them does not make the line
    // a three-part one.
    QTest::newRow("two spaces between")
        << QByteArray("launch  e895\n") << QStringList { "launch=e895" };
    // A bad number does not drop the line: the name stays in the table with the value 0.
    QTest::newRow("not hexadecimal")
        << QByteArray("broken xyz\nlaunch e895\n") << QStringList { "broken=0", "launch=e895" };
    // The later line wins, so the table holds one entry per name.
    QTest::newRow("duplicate replaces")
        << QByteArray("memory e001\nmemory e322\n") << QStringList { "memory=e322" };
    QTest::newRow("no final line feed")
        << QByteArray("launch e895") << QStringList { "launch=e895" };
    QTest::newRow("empty lines") << QByteArray("\n\nlaunch e895\n\n")
                                 << QStringList { "launch=e895" };
    // The length of 31 is given because QByteArray would otherwise stop at the zero byte: 11
    // characters, the zero, 6 more and a line feed make 19, and the second line adds 12. What
    // follows the zero on its line is ignored, and the next line is still read.
    QTest::newRow("text ends at a zero byte")
        << QByteArray("launch e895\0 extra\nmemory e322\n", 31)
        << QStringList { "launch=e895", "memory=e322" };
    // The byte e9 is é in Latin-1 but is not valid UTF-8 in this place, so the row fails if names
    // are decoded as UTF-8.
    QTest::newRow("Latin-1 name") << QByteArray("caf\xe9 e001\n")
                                  << QStringList { QString::fromUtf8("café=e001") };
    QTest::newRow("empty") << QByteArray() << QStringList();
}

void TestQMaterialIcon::parseCodepoints()
{
    QFETCH(QByteArray, table);
    QFETCH(QStringList, expected);
    // QBuffer works on the array it is given and does not copy it, so the table has to outlive the
    // buffer.
    QBuffer buffer(&table);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const QHash<QString, quint32> parsed = QMaterialIcon::parseCodepoints(buffer);
    QStringList got;
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it)
        got << it.key() + QLatin1Char('=') + QString::number(it.value(), 16);
    // QHash iterates in no defined order; sorting makes the list comparable.
    got.sort();
    QCOMPARE(got, expected);
}

// These names are looked up in the table from the resources, so the rows also pin the codes that
// the shipped table assigns to them.
void TestQMaterialIcon::resourceTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::newRow("launch") << QStringLiteral("launch") << 0xE895;
    QTest::newRow("autorenew") << QStringLiteral("autorenew") << 0xE863;
    QTest::newRow("system_update_alt") << QStringLiteral("system_update_alt") << 0xE8D7;
    QTest::newRow("sd_storage") << QStringLiteral("sd_storage") << 0xE1C2;
    QTest::newRow("memory") << QStringLiteral("memory") << 0xE322;
}

void TestQMaterialIcon::resourceTable()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    // Starts as false so that a lookup which never sets the flag fails the test; unknownName()
    // starts it as true for the same reason.
    bool ok = false;
    QCOMPARE(int(QMaterialIcon::codepoint(name, &ok).unicode()), code);
    QVERIFY(ok);
}

void TestQMaterialIcon::unknownName()
{
    bool ok = true;
    QCOMPARE(QMaterialIcon::codepoint(QStringLiteral("no_such_icon"), &ok), QChar(0));
    QVERIFY(!ok);
    // The flag is optional. Without it the zero character is the only sign of an unknown name.
    QCOMPARE(QMaterialIcon::codepoint(QStringLiteral("no_such_icon")), QChar(0));
}

// The rows agree with four fifths of the height, rounded to the nearest pixel: 24 gives 19.2 and
// so 19, 16 gives 12.8 and so 13, and 1 gives 0.8 and so 1.
void TestQMaterialIcon::glyphPixelSize_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("pixels");
    QTest::newRow("24") << 24 << 19;
    QTest::newRow("16") << 16 << 13;
    QTest::newRow("32") << 32 << 26;
    QTest::newRow("10") << 10 << 8;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("0") << 0 << 0;
}

void TestQMaterialIcon::glyphPixelSize()
{
    QFETCH(int, height);
    QFETCH(int, pixels);
    QCOMPARE(QFontIconEngine::glyphPixelSize(height), pixels);
    // QFont does not accept a pixel size of 0, so the font is checked only for the other rows.
    if (pixels > 0) {
        QFontIconEngine engine;
        engine.setFontFamily(QStringLiteral("Material Icons"));
        // The rectangle is twice as wide as it is high and does not start at the origin; the size
        // must come from its height alone.
        const QFont font = engine.glyphFont(QRect(3, 5, height * 2, height));
        QCOMPARE(font.pixelSize(), pixels);
        QCOMPARE(font.family(), QStringLiteral("Material Icons"));
        QVERIFY(!font.italic());
    }
}

void TestQMaterialIcon::defaultIconFollowsPaletteAndFirstFamily()
{
    const QColor buttonText(0, 0, 200);
    QMaterialIcon *icons = QMaterialIcon::instance();
    // The rest of the test needs an instance without a base colour, since one would take
    // precedence over the palette. An invalid colour stands for "not set", in the getter and in
    // the property alike.
    QVERIFY(!icons->base().isValid());
    QVERIFY(!icons->property("base").value<QColor>().isValid());
    const QStringList families = icons->families();
    QVERIFY(!families.isEmpty());

    // Neither a colour nor a family is given, so the icon has to fall back to the palette's button
    // text and the first loaded family.
    const QIcon icon = QMaterialIcon::icon(QStringLiteral("launch"), QColor(), QString());
    QVERIFY(!icon.isNull());
    const QImage image = icon.pixmap(QSize(24, 24)).toImage();
    QCOMPARE(image.size(), QSize(24, 24));
    int painted = 0;
    QCOMPARE(opaqueColours(image, &painted), only(buttonText));
    // The colour check would pass with a single opaque pixel; the count makes sure that a real
    // glyph was drawn.
    QVERIFY(painted > 30);
    // 19 is the glyph size for a height of 24, as in glyphPixelSize_data().
    const QImage expected = handDrawn(QSize(24, 24), families.first(), 19, buttonText, launchGlyph);
    QCOMPARE(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
    // The same glyph in another family looks different, so the comparison above
    // does tell families apart.
    QVERIFY(handDrawn(QSize(24, 24), QStringLiteral("DejaVu Sans"), 19, buttonText, launchGlyph)
            != expected);

    // The palette is read when the glyph is drawn, not when the icon is made:
    // an icon handed out under a light palette turns light under a dark one,
    // both through a pixmap and painted directly.
    const QColor light(240, 240, 240);
    QPalette dark = m_palette;
    dark.setColor(QPalette::Active, QPalette::ButtonText, light);
    QApplication::setPalette(dark);
    // Both pictures are taken before the palette is restored, and the comparisons come after that.
    // A failing QCOMPARE leaves the function at once, and the dark palette would otherwise stay
    // for the later tests.
    const QImage afterPixmap = icon.pixmap(QSize(24, 24)).toImage();
    const QImage afterPaint = viaIcon(icon, QSize(24, 24));
    QApplication::setPalette(m_palette);
    QCOMPARE(opaqueColours(afterPixmap), only(light));
    QCOMPARE(opaqueColours(afterPaint), only(light));

    // A base colour set before the icon is made wins over the palette.
    icons->setBase(QColor(200, 0, 0));
    const QIcon red = QMaterialIcon::icon(QStringLiteral("launch"));
    // The base is cleared before the icon is painted, so the red seen below can only come from the
    // icon itself.
    icons->setBase(QColor());
    QCOMPARE(opaqueColours(viaIcon(red, QSize(24, 24))), only(QColor(200, 0, 0)));
}

// Paints an icon in its paint event, so that the engine's painter is on the
// widget itself.
class IconWidget : public QWidget
{
public:
    explicit IconWidget(const QIcon &icon, QIcon::Mode mode)
        : m_icon(icon)
        , m_mode(mode)
    {
        // Keeps the widget's own background transparent, so that the grabbed picture contributes
        // the glyph's colours and no fill.
        setAttribute(Qt::WA_TranslucentBackground);
        resize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The painter's device is the widget here, unlike in viaIcon(), which gives the engine a
        // way to reach the widget's palette.
        m_icon.paint(&painter, rect(), Qt::AlignCenter, m_mode, QIcon::Off);
    }

private:
    QIcon m_icon;
    QIcon::Mode m_mode;
};

void TestQMaterialIcon::widgetPaletteWhenPaintingOnAWidget()
{
    // A widget with a palette of its own (a dark panel inside a light window)
    // gets glyphs in its own button text, enabled and disabled; an explicit
    // colour still wins in the normal mode.
    QPalette own = m_palette;
    // The inactive group keeps the blue of m_palette. The widget is never shown, so a glyph drawn
    // from the inactive group would be blue and fail the last check in the loop.
    own.setColor(QPalette::Active, QPalette::ButtonText, QColor(250, 250, 0));
    own.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0, 250, 250));
    const QIcon follows = QMaterialIcon::icon(QStringLiteral("memory"));
    const QIcon red = QMaterialIcon::icon(QStringLiteral("memory"), QColor(200, 0, 0));

    const struct
    {
        const QIcon *icon;
        QIcon::Mode mode;
        QColor expected;
    } rows[] = { { &follows, QIcon::Normal, QColor(250, 250, 0) },
                 { &follows, QIcon::Disabled, QColor(0, 250, 250) },
                 { &red, QIcon::Normal, QColor(200, 0, 0) } };
    for (const auto &row : rows) {
        IconWidget widget(*row.icon, row.mode);
        // Only the widget gets this palette. The application palette stays as it was, and its blue
        // must not appear in the picture.
        widget.setPalette(own);
        const QSet<QRgb> colours = opaqueColours(widget.grab().toImage());
        QVERIFY2(colours.contains(row.expected.rgba()), qPrintable(row.expected.name()));
        QVERIFY(!colours.contains(QColor(0, 0, 200).rgba()));
    }
}

void TestQMaterialIcon::scaledPixmap_data()
{
    QTest::addColumn<int>("logical");
    QTest::addColumn<qreal>("scale");
    QTest::newRow("24 at 2") << 24 << 2.0;
    QTest::newRow("16 at 2") << 16 << 2.0;
    QTest::newRow("24 at 1.5") << 24 << 1.5;
    QTest::newRow("24 at 1") << 24 << 1.0;
}

void TestQMaterialIcon::scaledPixmap()
{
    QFETCH(int, logical);
    QFETCH(qreal, scale);
    const QColor colour(200, 0, 0);
    const QString family = QMaterialIcon::instance()->families().value(0);
    const QIcon icon = QMaterialIcon::icon(QStringLiteral("launch"), colour);
    // The side in device pixels: 24 at 1.5 gives 36, 16 at 2 gives 32.
    const int device = int(std::lround(logical * scale));
    const QSize size(device, device);

    // What QIcon asks on a screen with this ratio: the size in device pixels
    // and the ratio. The answer is the glyph drawn from the font at that
    // resolution, marked with the ratio.
    QFontIconEngine engine;
    engine.setFontFamily(family);
    engine.setLetter(launchGlyph);
    engine.setBaseColor(colour);
    const QPixmap pixmap = engine.scaledPixmap(size, QIcon::Normal, QIcon::Off, scale);
    QCOMPARE(pixmap.size(), size);
    QCOMPARE(pixmap.devicePixelRatio(), scale);
    // The glyph size is worked out from the device height, not by scaling the logical one. For 16
    // at 2 that is 26 pixels from a height of 32, the same as twice 13, but 24 at 2 gives 38 from
    // 38.4.
    const QImage vector
        = handDrawn(size, family, QFontIconEngine::glyphPixelSize(device), colour, launchGlyph);
    // QImage equality covers the pixel format, so the pixmap is brought to the format of the
    // reference first.
    QImage pixels = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    pixels.setDevicePixelRatio(1);
    QCOMPARE(pixels, vector);
    const QImage small = handDrawn(QSize(logical, logical), family,
                                   QFontIconEngine::glyphPixelSize(logical), colour, launchGlyph);
    // At a ratio of 1 the small picture is the reference itself, and the checks for a difference
    // would fail.
    if (scale > 1) {
        // Not the 1x glyph stretched: that is what looked pixelated.
        QVERIFY(vector != small.scaled(size));
        QVERIFY(vector != small.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }

    // Painting the icon onto a high-density image draws the outline at that
    // density: its anti-aliased edge is about as many pixels as in the direct
    // rendering at the device size, where a stretched 1x glyph has twice as
    // many (each edge pixel becomes a block).
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    // From here on painter coordinates are logical: at ratio 2 the image is 48 pixels wide and the
    // rectangle of 24 below fills it.
    target.setDevicePixelRatio(scale);
    {
        // The inner scope ends the painter before the image's pixels are counted.
        QPainter painter(&target);
        icon.paint(&painter, QRect(0, 0, logical, logical));
    }
    const int paintedEdge = edgePixels(target);
    const int vectorEdge = edgePixels(vector);
    const int stretchedEdge = edgePixels(small.scaled(size));
    QVERIFY(vectorEdge > 0);
    // The difference must stay below a fifth of the reference: with 100 edge pixels, 81 to 119
    // pass. The stretched glyph must miss by at least a fifth, which shows that the limit can tell
    // the two apart.
    QVERIFY2(std::abs(paintedEdge - vectorEdge) * 5 < vectorEdge,
             qPrintable(QStringLiteral("%1 vs %2").arg(paintedEdge).arg(vectorEdge)));
    if (scale > 1)
        QVERIFY(std::abs(stretchedEdge - vectorEdge) * 5 >= vectorEdge);
}

void TestQMaterialIcon::paintedSize_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("pixels");
    QTest::newRow("24 px") << 24 << 19;
    QTest::newRow("16 px") << 16 << 13;
}

void TestQMaterialIcon::paintedSize()
{
    QFETCH(int, height);
    QFETCH(int, pixels);
    const QString family = QMaterialIcon::instance()->families().value(0);
    const QIcon icon = QMaterialIcon::icon(QStringLiteral("launch"), Qt::black);
    const QSize size(height, height);
    const QImage painted = viaIcon(icon, size);
    QCOMPARE(painted, handDrawn(size, family, pixels, Qt::black, launchGlyph));
    // One pixel more or less has to give another picture; otherwise the match above would not
    // prove the size.
    QVERIFY(painted != handDrawn(size, family, pixels + 1, Qt::black, launchGlyph));
    QVERIFY(painted != handDrawn(size, family, pixels - 1, Qt::black, launchGlyph));
}

// The rows fix the order of precedence. Disabled and active take the palette's colour even when a
// base is set. The check colour counts only in the on state, here for normal and selected.
// Otherwise the base is used, and without one the palette's button text.
void TestQMaterialIcon::modeColours_data()
{
    QTest::addColumn<QIcon::Mode>("mode");
    QTest::addColumn<QIcon::State>("state");
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("check");
    QTest::addColumn<QColor>("expected");

    const QColor red(200, 0, 0);
    const QColor magenta(200, 0, 200);
    const QColor activeText(0, 0, 200);
    const QColor disabledText(0, 200, 0);
    // An invalid colour, meaning that the base or the check colour is not set.
    const QColor none;
    QTest::newRow("normal, base") << QIcon::Normal << QIcon::Off << red << none << red;
    QTest::newRow("normal, no base") << QIcon::Normal << QIcon::Off << none << none << activeText;
    QTest::newRow("normal on, no check colour") << QIcon::Normal << QIcon::On << red << none << red;
    QTest::newRow("normal on, check colour")
        << QIcon::Normal << QIcon::On << red << magenta << magenta;
    QTest::newRow("normal off, check colour")
        << QIcon::Normal << QIcon::Off << red << magenta << red;
    QTest::newRow("selected on, check colour")
        << QIcon::Selected << QIcon::On << red << magenta << magenta;
    QTest::newRow("disabled, base") << QIcon::Disabled << QIcon::Off << red << none << disabledText;
    QTest::newRow("disabled on, check colour")
        << QIcon::Disabled << QIcon::On << red << magenta << disabledText;
    QTest::newRow("active, base") << QIcon::Active << QIcon::Off << red << none << activeText;
}

void TestQMaterialIcon::modeColours()
{
    QFETCH(QIcon::Mode, mode);
    QFETCH(QIcon::State, state);
    QFETCH(QColor, base);
    QFETCH(QColor, check);
    QFETCH(QColor, expected);

    // glyphColor() needs neither a family nor a letter, so the choice of colour is tested apart
    // from any drawing.
    QFontIconEngine probe;
    probe.setBaseColor(base);
    probe.setCheckColor(check);
    QCOMPARE(probe.glyphColor(mode, state), expected);

    // The same through an icon from the factory: a base colour of its own
    // (an invalid one takes the instance's base, so set that too).
    QMaterialIcon *icons = QMaterialIcon::instance();
    const QColor savedBase = icons->base();
    icons->setCheckColor(check);
    if (!base.isValid())
        icons->setBase(QColor());
    const QIcon icon = QMaterialIcon::icon(QStringLiteral("memory"), base);
    // Both colours are put back before the icon is drawn. The expected colour can then only come
    // from what the icon took over when it was made, and a failing row leaves nothing behind for
    // the next one.
    icons->setCheckColor(QColor());
    icons->setBase(savedBase);

    int painted = 0;
    QCOMPARE(opaqueColours(icon.pixmap(QSize(32, 32), mode, state).toImage(), &painted),
             only(expected));
    QVERIFY(painted > 30);
}

// Here the button and its style choose the icon mode from the enabled state. The checks look for
// single colours instead of a whole set because the button may paint more than the glyph.
void TestQMaterialIcon::disabledToolButton()
{
    const QColor red(200, 0, 0);
    QToolButton button;
    button.setIcon(QMaterialIcon::icon(QStringLiteral("autorenew"), red));
    button.setIconSize(QSize(24, 24));
    button.setToolButtonStyle(Qt::ToolButtonIconOnly);
    button.setAutoRaise(true);
    button.resize(32, 32);
    button.setEnabled(false);
    const QSet<QRgb> disabled = opaqueColours(button.grab().toImage());
    QVERIFY(disabled.contains(QColor(0, 200, 0).rgba()));
    QVERIFY(!disabled.contains(red.rgba()));

    button.setEnabled(true);
    const QSet<QRgb> enabled = opaqueColours(button.grab().toImage());
    QVERIFY(enabled.contains(red.rgba()));
    QVERIFY(!enabled.contains(QColor(0, 200, 0).rgba()));
}

void TestQMaterialIcon::unknownNameDrawsNothing()
{
    const QIcon icon = QMaterialIcon::icon(QStringLiteral("no_such_icon"));
    // An unknown name still gives an icon that is not null, so isNull() does not reveal a misspelt
    // name; it is null when no font is loaded, as nullIconWithoutFont() shows.
    QVERIFY(!icon.isNull());
    // Starts at -1 so that the 0 expected below must have been written by the count.
    int painted = -1;
    opaqueColours(icon.pixmap(QSize(24, 24)).toImage(), &painted);
    QCOMPARE(painted, 0);
}

void TestQMaterialIcon::baseChangeKeepsIssuedIcons()
{
    QMaterialIcon *icons = QMaterialIcon::instance();
    icons->setBase(QColor(0, 120, 0));
    const QIcon green = QMaterialIcon::icon(QStringLiteral("launch"));
    icons->setBase(QColor());
    const QIcon follows = QMaterialIcon::icon(QStringLiteral("launch"));
    // Both icons are painted while the base is red, a colour neither was made under. The first
    // must keep its green, and the second must keep following the palette instead of picking up
    // the new base.
    icons->setBase(QColor(200, 0, 0));
    const QImage greenImage = viaIcon(green, QSize(24, 24));
    const QImage followsImage = viaIcon(follows, QSize(24, 24));
    icons->setBase(QColor());
    QCOMPARE(opaqueColours(greenImage), only(QColor(0, 120, 0)));
    QCOMPARE(opaqueColours(followsImage), only(QColor(0, 0, 200)));
}

void TestQMaterialIcon::nullIconWithoutFont()
{
    QMaterialIcon *icons = QMaterialIcon::instance();
    // Unloads the font for the whole process. Icons requested in this state are null, while the
    // name table can still be queried.
    icons->deinit();
    QVERIFY(!icons->isLoaded());
    QVERIFY(QMaterialIcon::icon(QStringLiteral("launch")).isNull());
    // The table stays.
    bool ok = false;
    QCOMPARE(int(QMaterialIcon::codepoint(QStringLiteral("launch"), &ok).unicode()), 0xE895);
    QVERIFY(ok);

    // The font has to come back for the next test too, which takes its family from the instance.
    icons->init();
    QVERIFY(icons->isLoaded());
    QVERIFY(!icons->families().isEmpty());
    const QIcon icon = QMaterialIcon::icon(QStringLiteral("launch"));
    QVERIFY(!icon.isNull());
    QCOMPARE(
        viaIcon(icon, QSize(24, 24)),
        handDrawn(QSize(24, 24), icons->families().first(), 19, QColor(0, 0, 200), launchGlyph));
    QCOMPARE(int(QMaterialIcon::codepoint(QStringLiteral("launch"), &ok).unicode()), 0xE895);
    QVERIFY(ok);
}

// A clone takes over the family and the base colour but neither the letter nor the check colour.
// It therefore draws nothing until a letter is set.
void TestQMaterialIcon::cloneDropsGlyph()
{
    QFontIconEngine engine;
    engine.setFontFamily(QMaterialIcon::instance()->families().value(0));
    engine.setLetter(launchGlyph);
    engine.setBaseColor(QColor(200, 0, 0));
    engine.setCheckColor(QColor(200, 0, 200));

    // clone() hands ownership to the caller; the smart pointer deletes the copy on early returns
    // from failed checks as well.
    std::unique_ptr<QIconEngine> copy(engine.clone());
    auto *clone = dynamic_cast<QFontIconEngine *>(copy.get());
    QVERIFY(clone);
    QCOMPARE(clone->fontFamily(), engine.fontFamily());
    QCOMPARE(clone->baseColor(), QColor(200, 0, 0));
    QVERIFY(clone->letter().isNull());
    QVERIFY(!clone->checkColor().isValid());

    int painted = -1;
    opaqueColours(clone->pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off).toImage(), &painted);
    QCOMPARE(painted, 0);
    // The original must still draw its glyph, which shows that cloning did not clear its letter.
    opaqueColours(engine.pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off).toImage(), &painted);
    QVERIFY(painted > 30);
}

// Creates the QApplication that palettes, fonts and widgets need before the tests run.
QTEST_MAIN(TestQMaterialIcon)
#include "tst_qmaterialicon.moc"
