// Location of the local catalogue copy.
#include "mainwindow/yrhiddbupdater.h"

#include <QStandardPaths>

QString YRHidDBUpdater::localStorage()
{
    return QStandardPaths::standardLocations(QStandardPaths::AppDataLocation).value(0);
}
