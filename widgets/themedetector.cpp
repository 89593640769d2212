// Dark theme detection and the application-wide dark style.
#include "widgets/themedetector.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QSettings>
#include <QStyleFactory>

// Settles one dark flag for the process and, when it is set, restyles the whole application. The
// palette test runs once and its result is cached in these two statics; init() may then override
// it from the command line or a stored setting, so isDarkThemeEnabled() gives the final answer
// only after init().
bool ThemeDetector::_is_initialized = false;
bool ThemeDetector::_is_dark = false;

namespace {
const QString forceDarkOption = QStringLiteral("force-dark");
}

bool ThemeDetector::isDarkColor(const QColor &window)
{
    // The weights add up to 32, so a pure grey counts as dark below level 100: 99 gives 3168, 100
    // gives 3200.
    return 11 * window.red() + 16 * window.green() + 5 * window.blue() < 3200;
}

bool ThemeDetector::_isDarkThemeEnabled()
{
    // Set before the application check, so a false returned for want of a GUI application is
    // cached too; create the application first.
    _is_initialized = true;
    // Only a GUI application has a palette to test.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return isDarkColor(QApplication::palette().color(QPalette::Active, QPalette::Window));
}

bool ThemeDetector::isDarkThemeEnabled()
{
    if (!_is_initialized)
        _is_dark = _isDarkThemeEnabled();
    return _is_dark;
}

QPalette ThemeDetector::darkPalette(QPalette base)
{
    const QColor window(53, 53, 53);
    const QColor blue(42, 130, 218);
    const QColor grey(128, 128, 128);

    base.setColor(QPalette::Window, window);
    base.setColor(QPalette::WindowText, Qt::white);
    base.setColor(QPalette::Base, QColor(25, 25, 25));
    base.setColor(QPalette::AlternateBase, window);
    base.setColor(QPalette::ToolTipBase, blue);
    base.setColor(QPalette::ToolTipText, Qt::white);
    base.setColor(QPalette::Text, Qt::white);
    base.setColor(QPalette::Button, window);
    base.setColor(QPalette::ButtonText, Qt::white);
    base.setColor(QPalette::Link, blue);
    base.setColor(QPalette::Highlight, blue);
    base.setColor(QPalette::HighlightedText, Qt::black);

    // Group-specific colours must follow the calls above, which set a role in all groups. Halving
    // 128 makes the active button 64, slightly lighter than the window's 53.
    base.setColor(QPalette::Active, QPalette::Button, grey.darker(200));
    base.setColor(QPalette::Disabled, QPalette::ButtonText, grey);
    base.setColor(QPalette::Disabled, QPalette::WindowText, grey);
    base.setColor(QPalette::Disabled, QPalette::Text, grey);
    base.setColor(QPalette::Disabled, QPalette::Light, window);
    return base;
}

QString ThemeDetector::darkStyleSheet()
{
    return QStringLiteral("QToolTip { color: #ffffff; background-color: #2a82da; border: 1px "
                          "solid #f0f0f0; border-radius: 2px; }");
}

bool ThemeDetector::init(const QCommandLineParser *parser, const QString &key)
{
    if (!_is_initialized)
        _is_dark = _isDarkThemeEnabled();

    if (parser && parser->isSet(forceDarkOption)) {
        _is_dark = true;
    } else {
        // A stored value wins in both directions, so false turns off a detected dark theme;
        // without one the detected result stands.
        if (!key.isEmpty())
            _is_dark = QSettings().value(key, _is_dark).toBool();
        if (!_is_dark)
            return true;
    }

    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return true;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Evaluated after the style switch, so roles darkPalette() leaves alone come from the palette
    // current at that point.
    QApplication::setPalette(darkPalette(QApplication::palette()));
    app->setStyleSheet(darkStyleSheet());
    return true;
}
