// Dark theme detection: the brightness test, the dark palette, and the
// process-wide switch to it on a light desktop with --force-dark or (built
// with YR_DARK_DESKTOP) on a desktop whose window colour is dark.
#include "shell/commandline.h"
#include "widgets/themedetector.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStyle>
#include <QtTest>

// applyToApplication() stands last because it changes the palette, style and style sheet of the
// whole process and does not put them back.
class TestThemeDetector : public QObject
{
    Q_OBJECT
private slots:
    void brightness_data();
    void brightness();
    void palette_data();
    void palette();
    void applyToApplication();
};

// The rows fit a weighted sum of 11 for red, 16 for green and 5 for blue, with anything below 3200
// being dark. Grey 100 gives exactly 3200 and is light; one step less red gives 3189. Pure blue
// reaches only 1275, pure green 4080.
void TestThemeDetector::brightness_data()
{
    QTest::addColumn<QColor>("window");
    QTest::addColumn<bool>("dark");
    QTest::newRow("threshold 3200 is light") << QColor(100, 100, 100) << false;
    QTest::newRow("3189 is dark") << QColor(99, 100, 100) << true;
    QTest::newRow("green weighs most") << QColor(100, 99, 100) << true;
    QTest::newRow("blue weighs least") << QColor(100, 100, 99) << true;
    QTest::newRow("black") << QColor(0, 0, 0) << true;
    QTest::newRow("white") << QColor(255, 255, 255) << false;
    QTest::newRow("dark palette window") << QColor(53, 53, 53) << true;
    QTest::newRow("pure blue is dark") << QColor(0, 0, 255) << true;
    QTest::newRow("pure green is light") << QColor(0, 255, 0) << false;
}

void TestThemeDetector::brightness()
{
    QFETCH(QColor, window);
    QTEST(ThemeDetector::isDarkColor(window), "dark");
}

void TestThemeDetector::palette_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("colour");

    const QColor window(53, 53, 53), blue(42, 130, 218), grey(128, 128, 128);
    const QList<QPair<const char *, int>> groups {
        { "active", QPalette::Active },
        { "inactive", QPalette::Inactive },
        { "disabled", QPalette::Disabled },
    };
    for (const auto &g : groups) {
        // Starts a row with its name and colour group and returns it, so that the caller adds the
        // role and the colour. The values must follow the order of the columns above.
        auto row = [&](const char *role) -> QTestData & {
            return QTest::newRow(qPrintable(
                       QStringLiteral("%1 %2").arg(QLatin1String(g.first), QLatin1String(role))))
                << g.second;
        };
        // In the disabled group only WindowText, Text and ButtonText turn grey; ToolTipText and
        // HighlightedText keep their colours.
        const bool disabled = g.second == QPalette::Disabled;
        row("Window") << int(QPalette::Window) << window;
        row("WindowText") << int(QPalette::WindowText) << (disabled ? grey : QColor(Qt::white));
        row("Base") << int(QPalette::Base) << QColor(25, 25, 25);
        row("AlternateBase") << int(QPalette::AlternateBase) << window;
        row("ToolTipBase") << int(QPalette::ToolTipBase) << blue;
        row("ToolTipText") << int(QPalette::ToolTipText) << QColor(Qt::white);
        row("Text") << int(QPalette::Text) << (disabled ? grey : QColor(Qt::white));
        // The button is lighter than the window in the active group only; the other two use the
        // window colour.
        row("Button") << int(QPalette::Button)
                      << (g.second == QPalette::Active ? QColor(64, 64, 64) : window);
        row("ButtonText") << int(QPalette::ButtonText) << (disabled ? grey : QColor(Qt::white));
        row("Link") << int(QPalette::Link) << blue;
        row("Highlight") << int(QPalette::Highlight) << blue;
        row("HighlightedText") << int(QPalette::HighlightedText) << QColor(Qt::black);
    }
    // Light is checked for the disabled group alone.
    QTest::newRow("disabled Light") << int(QPalette::Disabled) << int(QPalette::Light) << window;
}

void TestThemeDetector::palette()
{
    QFETCH(int, group);
    QFETCH(int, role);
    QFETCH(QColor, colour);
    // Built on top of a palette whose colours are all different.
    QPalette base(Qt::red);
    // With yellow in the base palette, the disabled Light row passes only if darkPalette()
    // replaces that colour.
    base.setColor(QPalette::Light, Qt::yellow);
    const QPalette dark = ThemeDetector::darkPalette(base);
    QCOMPARE(dark.color(QPalette::ColorGroup(group), QPalette::ColorRole(role)), colour);
}

// Checks the style, the style sheet and two palette colours together. It clears the application's
// style sheet for a moment and restores it before returning.
static bool isDarkApplied()
{
    const QPalette p = QApplication::palette();
    // Kept for the comparison and for restoring, since the sheet is cleared below.
    const QString sheet = qApp->styleSheet();
    // The style sheet wraps the style; without it the base style shows.
    qApp->setStyleSheet(QString());
    const bool fusion
        = QApplication::style()->objectName().compare(QLatin1String("fusion"), Qt::CaseInsensitive)
        == 0;
    qApp->setStyleSheet(sheet);
    return fusion && sheet == ThemeDetector::darkStyleSheet()
        && p.color(QPalette::Active, QPalette::Window) == QColor(53, 53, 53)
        && p.color(QPalette::Active, QPalette::Button) == QColor(64, 64, 64);
}

// The run without the option comes first, because nothing here takes the application back to the
// light theme once it has been switched.
void TestThemeDetector::applyToApplication()
{
    QCOMPARE(ThemeDetector::darkStyleSheet(),
             QStringLiteral("QToolTip { color: #ffffff; background-color: #2a82da; border: 1px "
                            "solid #f0f0f0; border-radius: 2px; }"));
    QCommandLineParser plain;
    CommandLine::setup(plain);
    // The first entry of the list is the program name, which the parser does not treat as an
    // option.
    QVERIFY(plain.parse({ QStringLiteral("yrhiddfu") }));

#ifdef YR_DARK_DESKTOP
    // A dark desktop: the application still replaces its palette and style.
    QPalette desktop = QApplication::palette();
    // Without a group, setColor() changes all groups. The colour sums to 3189, just below the
    // limit of 3200.
    desktop.setColor(QPalette::Window, QColor(99, 100, 100));
    QApplication::setPalette(desktop);
    QVERIFY(ThemeDetector::init(&plain, QString()));
    QVERIFY(ThemeDetector::isDarkThemeEnabled());
    QVERIFY(isDarkApplied());
#else
    // The offscreen desktop is light: nothing changes without the option.
    const QString style = QApplication::style()->objectName();
    const QColor window = QApplication::palette().color(QPalette::Window);
    QVERIFY(!ThemeDetector::isDarkColor(window));
    // init() also returns true when it leaves the theme as it is; its result does not say whether
    // the dark theme is on.
    QVERIFY(ThemeDetector::init(&plain, QString()));
    QVERIFY(!ThemeDetector::isDarkThemeEnabled());
    QCOMPARE(QApplication::style()->objectName(), style);
    QCOMPARE(QApplication::palette().color(QPalette::Window), window);
    QVERIFY(qApp->styleSheet().isEmpty());

    // --force-dark switches to the dark theme, and every later caller sees it.
    QCommandLineParser forced;
    CommandLine::setup(forced);
    QVERIFY(forced.parse({ QStringLiteral("yrhiddfu"), QStringLiteral("--force-dark") }));
    QVERIFY(ThemeDetector::init(&forced, QString()));
    QVERIFY(isDarkApplied());
    QVERIFY(ThemeDetector::isDarkThemeEnabled());
    // Asked twice on purpose: the answer must not change from one call to the next.
    QVERIFY(ThemeDetector::isDarkThemeEnabled());
#endif
}

QTEST_MAIN(TestThemeDetector)
#include "tst_themedetector.moc"
