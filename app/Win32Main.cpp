// The entry of the desktop application on Windows: a GUI program without a console. Only the
// instance and the show command are used; the command line is ignored.
#include "app/shell/Standalone.h"
#include "app/windows/Win32Host.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    qrv::Win32AppPlatform platform(instance, showCommand);
    return qrv::runStandalone(platform);
}
