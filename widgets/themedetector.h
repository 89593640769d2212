// Decides whether the application runs dark (the desktop's window colour is
// dark, or --force-dark was given) and then switches the whole application to
// the Fusion style with a fixed dark palette. Widgets that pick their own
// colours ask isDarkThemeEnabled() afterwards.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QCommandLineParser;

class ThemeDetector
{
public:
    // Runs the palette test once, then applies the dark theme when it is
    // dark, forced by parser's --force-dark (an option of the
    // command-line table, CommandLine::setup), or (key not empty) the boolean
    // setting under key says so. Always true.
    static bool init(const QCommandLineParser *parser, const QString &key);
    // The cached dark flag; runs the palette test on first use.
    static bool isDarkThemeEnabled();

    // Weighted brightness test of a window colour: 11 R + 16 G + 5 B < 3200.
    static bool isDarkColor(const QColor &window);
    // The dark palette built on top of base.
    static QPalette darkPalette(QPalette base);
    static QString darkStyleSheet();

private:
    static bool _isDarkThemeEnabled();

    static bool _is_initialized;
    static bool _is_dark;
};
