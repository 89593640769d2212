/*
 * Registers both resource bundles at global scope, because Q_INIT_RESOURCE fails inside a
 * namespace.
 */
#include "resources.h"

#include <QtGlobal>

static void initBundles()
{
    Q_INIT_RESOURCE(yrhiddfu);
    Q_INIT_RESOURCE(yrgenerated);
}

namespace yr {
void initResources()
{
    initBundles();
}
} // namespace yr
