// Out-of-line destructor of the updater interface, so that its vtable lives in
// one translation unit.
#include "updater/yrupdater.h"

YRUpdater::~YRUpdater() = default;
