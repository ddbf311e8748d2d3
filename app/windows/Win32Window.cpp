// The application's fixed-size top-level window, its message loop and the error box.
#include "app/windows/Win32Host.h"

#include <commctrl.h>

#include <cstdio>

#include "shared/Paths.h"

namespace qrv {

namespace {

constexpr const wchar_t* kMainWindowClass = L"QRVtarnelStandalone";
// Moved and minimised, never resized or maximised.
constexpr DWORD kMainWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

}  // namespace

// ---- Application window -------------------------------------------------------------------------

std::unique_ptr<Win32AppWindow> Win32AppWindow::open(HINSTANCE instance, const wchar_t* className, int showCommand,
                                                     const std::string& title, int width, int height,
                                                     std::function<void()> closing) {
    std::unique_ptr<Win32AppWindow> result(new Win32AppWindow(showCommand, std::move(closing)));
    RECT outer{0, 0, width, height};
    if (!::AdjustWindowRectEx(&outer, kMainWindowStyle, FALSE, 0)) return nullptr;
    const HWND window = ::CreateWindowExW(0, className, wideFromUtf8(title).c_str(), kMainWindowStyle, CW_USEDEFAULT,
                                          CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                          nullptr, instance, nullptr);
    if (window == nullptr) return nullptr;
    result->window = window;
    result->host = std::make_unique<Win32EditorHost>(window);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(result.get()));
    return result;
}

Win32AppWindow::~Win32AppWindow() {
    destroy();
    host.reset();
}

void Win32AppWindow::show() {
    if (window == nullptr) return;
    ::ShowWindow(window, showCommand);
    ::UpdateWindow(window);
}

void Win32AppWindow::destroy() {
    if (window != nullptr && ::IsWindow(window)) ::DestroyWindow(window);
}

LRESULT CALLBACK Win32AppWindow::appWindow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages during creation come before the record is set, and find none.
    auto* self = reinterpret_cast<Win32AppWindow*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
    try {
        switch (message) {
        case WM_CLOSE:
            if (self != nullptr && self->closing) self->closing();
            ::DestroyWindow(handle);
            return 0;
        case WM_ACTIVATE:
            // Back to the control that had the keyboard focus, rather than to this window.
            if (self != nullptr && LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) {
                self->host->activated();
                return 0;
            }
            break;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            ::SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
            if (self != nullptr) self->window = nullptr;
            break;
        default:
            break;
        }
    } catch (...) {
        // Nothing escapes into the system's code; the close still goes ahead.
        if (message == WM_CLOSE) {
            ::DestroyWindow(handle);
            return 0;
        }
    }
    return ::DefWindowProcW(handle, message, wParam, lParam);
}

// ---- Platform -----------------------------------------------------------------------------------

Win32AppPlatform::~Win32AppPlatform() {
    if (classRegistered) ::UnregisterClassW(kMainWindowClass, instance);
}

bool Win32AppPlatform::initialise() {
    if (classRegistered) return true;
    // The standard controls in their current form (the manifest asks for it): cue banners need it.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    WNDCLASSW type{};
    type.lpfnWndProc = Win32AppWindow::appWindow;
    type.hInstance = instance;
    type.hCursor = systemCursor(Cursor::Arrow);
    type.lpszClassName = kMainWindowClass;
    classRegistered = ::RegisterClassW(&type) != 0;
    return classRegistered;
}

std::unique_ptr<AppWindow> Win32AppPlatform::openWindow(const std::string& title, int width, int height,
                                                        std::function<void()> closing) {
    if (!classRegistered) return nullptr;
    auto window = Win32AppWindow::open(instance, kMainWindowClass, showCommand, title, width, height, std::move(closing));
    if (window != nullptr) mainWindow = window->handle();
    return window;
}

// Until the quit message: the dialog manager sees every message first, for the keyboard
// navigation between the controls of the surface.
void Win32AppPlatform::run() {
    if (mainWindow == nullptr || !::IsWindow(mainWindow)) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (::IsWindow(mainWindow) && ::IsDialogMessageW(mainWindow, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void Win32AppPlatform::showError(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    // A quit message left by a window destroyed on the way out would close the box at once.
    MSG quit;
    while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    try {
        std::wstring text = wideFromUtf8(message);
        if (text.empty()) text = L"Unexpected error.";
        ::MessageBoxW(nullptr, text.c_str(), L"QRVtarnel", MB_OK | MB_ICONERROR);
    } catch (...) {
        // Out of memory for the conversion (the message may be "Not enough memory."): the start-up
        // messages are plain ASCII, which the narrow box shows as they are.
        ::MessageBoxA(nullptr, message.c_str(), "QRVtarnel", MB_OK | MB_ICONERROR);
    }
}

std::unique_ptr<AppPlatform> makeAppPlatform() {
    return std::make_unique<Win32AppPlatform>(::GetModuleHandleW(nullptr), SW_SHOWDEFAULT);
}

}  // namespace qrv
