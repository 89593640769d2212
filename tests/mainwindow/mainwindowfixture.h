// Shared set-up of the main-window tests: application identity and
// resources, settings that keep the updater quiet, the local catalogue copy,
// and access to the window's widgets by object name.
#pragma once

#include "shell/commandline.h"
#include "catalogue/yrhiddbupdater.h"
#include "mainwindow/yrhiddfumain.h"
#include "resources/resources.h"

#include <QAction>
#include <QCommandLinkButton>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QtTest>

#include <memory>

namespace fixture {

inline void initApplication()
{
    yr::initResources();
    CommandLine::setIdentity();
}

// No automatic update check, and a feed address nobody answers on.
inline void resetSettings(const QString &updateUrl = QStringLiteral("http://127.0.0.1:9/feed.json"))
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("Updates/Auto"), false);
    settings.setValue(QStringLiteral("Update/URL"), updateUrl);
}

inline QString localCataloguePath()
{
    return YRHidDBUpdater::localStorage() + QStringLiteral("/variables.json");
}

inline void removeLocalCatalogue()
{
    const QString path = localCataloguePath();
    QFile::remove(path);
    QDir(path).removeRecursively();
}

inline bool writeLocalCatalogue(const QByteArray &data)
{
    QDir().mkpath(YRHidDBUpdater::localStorage());
    QFile file(localCataloguePath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The command-link buttons of a layout, in layout order, also those of
// widgets in it that group buttons with a layout of their own.
inline void collectButtons(QLayout *layout, QList<QCommandLinkButton *> *result)
{
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *widget = layout->itemAt(i)->widget();
        if (auto *b = qobject_cast<QCommandLinkButton *>(widget))
            *result << b;
        else if (widget && widget->layout())
            collectButtons(widget->layout(), result);
    }
}

// The catalogue buttons in layout order.
inline QList<QCommandLinkButton *> buttons(QWidget *window)
{
    QList<QCommandLinkButton *> result;
    auto *page = window->findChild<QWidget *>(QStringLiteral("selectorPage"));
    if (!page || !page->layout())
        return result;
    collectButtons(page->layout(), &result);
    return result;
}

inline QStringList buttonTitles(QWidget *window)
{
    QStringList titles;
    const auto list = buttons(window);
    for (QCommandLinkButton *b : list)
        titles << b->text();
    return titles;
}

inline QCommandLinkButton *button(QWidget *window, const QString &title)
{
    const auto list = buttons(window);
    for (QCommandLinkButton *b : list) {
        if (b->text() == title)
            return b;
    }
    return nullptr;
}

inline QStackedWidget *stack(QWidget *window)
{
    return window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
}

inline QAction *action(QWidget *window, const char *name)
{
    return window->findChild<QAction *>(QLatin1String(name));
}

inline QStatusBar *statusBar(QWidget *window)
{
    return window->findChild<QStatusBar *>(QStringLiteral("statusbar"));
}

// A shown window whose catalogue has been loaded (the load runs in the first
// pass of the event loop).
inline std::unique_ptr<YRHidDFUMain> openWindow(const HidDFUParams &params = HidDFUParams())
{
    auto window = std::make_unique<YRHidDFUMain>(params);
    window->show();
    auto *page = window->findChild<QWidget *>(QStringLiteral("selectorPage"));
    if (!QTest::qWaitFor([page] { return page->layout() != nullptr; }, 5000))
        qWarning("the catalogue was not loaded");
    return window;
}

} // namespace fixture
