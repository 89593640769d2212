// The abstract application updater the main window holds: it only needs to
// ask for a check; how the check is done and reported is the concrete
// updater's business (see AppUpdater).
#pragma once

class YRUpdater
{
public:
    virtual ~YRUpdater();
    virtual void checkForUpdates() = 0;
};
