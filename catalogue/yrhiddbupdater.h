// Where the local copy of the device-type catalogue lives. The application
// only reads that copy; placing it there is up to the user or an installer.
#pragma once

#include <QString>

class YRHidDBUpdater
{
public:
    // The first per-user application data directory (below the user's data
    // directory, in a folder named after organisation and application).
    static QString localStorage();
};
