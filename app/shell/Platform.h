// The window system and the sound system as the application's entry code sees them. Each
// platform build provides the factories below (GTK and ALSA on Linux).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell/AudioOutput.h"
#include "app/editor/EditorHost.h"

namespace qrv {

// The fixed-size top-level window of the application.
class AppWindow {
public:
    virtual ~AppWindow() = default;
    // Where the editor attaches its surface.
    virtual EditorHost& editorHost() = 0;
    virtual void show() = 0;
    virtual void destroy() = 0;
};

class AppPlatform {
public:
    virtual ~AppPlatform() = default;
    // Readies the window system, leaving the process locale as it is; false when it cannot.
    virtual bool initialise() = 0;
    // A window with the title and a client area of exactly width x height that the user can move
    // and minimise but not resize. When the user asks to close it, `closing` runs first; then the
    // window is destroyed and the message loop ends. Null when it cannot be created.
    virtual std::unique_ptr<AppWindow> openWindow(const std::string& title, int width, int height,
                                                  std::function<void()> closing) = 0;
    // The message loop, until the window is gone.
    virtual void run() = 0;
    // A modal error message box without owner window, titled "QRVtarnel", also written to the
    // standard error stream; only there when the window system is not available.
    virtual void showError(const std::string& message) = 0;
};

std::unique_ptr<AppPlatform> makeAppPlatform();
std::unique_ptr<AudioOutput> makeAudioOutput();

}  // namespace qrv
