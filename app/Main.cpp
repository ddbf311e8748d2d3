// The entry of the desktop application on Linux. The command line is ignored.
#include "app/shell/Standalone.h"

int main() { return qrv::runStandalone(*qrv::makeAppPlatform()); }
