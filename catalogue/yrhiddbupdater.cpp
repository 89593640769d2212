// Location of the local catalogue copy.
#include "catalogue/yrhiddbupdater.h"

#include <QStandardPaths>

QString YRHidDBUpdater::localStorage()
{
    return QStandardPaths::standardLocations(QStandardPaths::AppDataLocation).value(0);
}
