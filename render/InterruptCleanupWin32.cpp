// The Windows listener: the console runs the control handler on a thread of its own, where the
// cleanup may do ordinary work before the default handling ends the process.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "render/InterruptCleanup.h"

namespace qrv {
namespace {

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    removeRegisteredLeftovers();
    return FALSE;  // the default handling ends the process as it would have without us
}

}  // namespace

void removeLeftoversOnInterrupt() { ::SetConsoleCtrlHandler(onConsoleControl, TRUE); }

}  // namespace qrv
