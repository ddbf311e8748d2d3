// The desktop application as each platform's entry function runs it.
#pragma once

#include "app/shell/Platform.h"

namespace qrv {

// Runs the application on the platform until its window is closed: 0 then, 1 after a failure,
// whose message the platform has shown.
int runStandalone(AppPlatform& platform);

}  // namespace qrv
