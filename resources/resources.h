// Registers the application's built-in resources. The bundle lives in a static
// library, so its registration must be pulled in explicitly by every program
// (the application and the tests) before the first ":/..." path is used.
#pragma once

namespace yr {
void initResources();
}
