// The Win32 host: the application's top-level window and the editor surface with its native
// child controls (EDIT, COMBOBOX and owner-drawn BUTTON) and knob windows. With the wave-out
// output and the GDI+ canvas, the only code of the application that knows Windows.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/editor/EditorHost.h"
#include "app/shell/Platform.h"

namespace qrv {

class GdiplusSession;

// The colours of the edit fields and lists: their text, and the brush behind it.
inline constexpr COLORREF kFieldText = RGB(226, 240, 250);
inline constexpr COLORREF kFieldBackground = RGB(18, 26, 39);

// The system's cursor for the shape.
HCURSOR systemCursor(Cursor cursor);

class Win32EditorHost final : public EditorHost {
public:
    // The surface goes into the client area of `toplevel`.
    explicit Win32EditorHost(HWND toplevel);
    ~Win32EditorHost() override;
    Win32EditorHost(const Win32EditorHost&) = delete;
    Win32EditorHost& operator=(const Win32EditorHost&) = delete;

    bool openSurface(EditorEvents& events, int width, int height) override;
    void closeSurface() override;
    bool hasSurface() const override { return surface != nullptr; }
    bool createControl(const ControlRequest& request) override;
    bool createKnob(int index, const std::string& label, const Rect& rect) override;
    std::string text(int control) const override;
    void setText(int control, const std::string& text) override;
    void selectAllText(int control) override;
    int selection(int control) const override;
    void setSelection(int control, int item) override;
    bool isListOpen(int control) const override;
    void setCaption(int control, const std::string& caption) override;
    void setEnabled(int control, bool enabled) override;
    bool isEnabled(int control) const override;
    WidgetRef focus() const override;
    void setFocus(WidgetRef widget) override;
    void captureMouse(WidgetRef widget) override;
    void releaseMouse() override;
    WidgetRef mouseCapture() const override { return capture; }
    void setCursor(Cursor cursor) override;
    void startTimer(WidgetRef owner, int timerId, int milliseconds) override;
    void stopTimer(WidgetRef owner, int timerId) override;
    void invalidate(WidgetRef widget) override;
    void invalidateArea(const Rect& area) override;
    std::optional<std::string> openFile(const FileDialogRequest& request) override;
    std::optional<std::string> saveFile(const FileDialogRequest& request) override;
    bool shiftHeld() const override;
    std::uint64_t tickCount() const override;

    // The window standing for a control, a knob or the surface; null when there is none.
    HWND windowOf(WidgetRef widget) const;

    // The top-level window was activated: the keyboard focus goes back to where it last was on
    // the surface (to the surface itself the first time).
    void activated();

    // One native child (or the surface) and what its window procedure needs.
    struct Child {
        Win32EditorHost* host = nullptr;
        WidgetRef ref;
        ControlKind kind = ControlKind::Button;
        HWND window = nullptr;
        bool eatChar = false;      // the editor handled the last key, so its character goes nowhere
        bool trackingLeave = false;  // a leave notification is requested
        int wheelRest = 0;         // wheel movement short of a whole notch
    };

private:
    // The window procedures (Win32Procedures.cpp).
    static LRESULT CALLBACK surfaceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK knobProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK controlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR subclass,
                                        DWORD_PTR data);
    static constexpr UINT_PTR kSubclassId = 1;
    LRESULT surfaceMessage(Child& child, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT knobMessage(Child& child, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT controlMessage(Child& child, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // What the surface and the knobs share; true when the message was handled, with its result.
    bool drawnMessage(Child& child, HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    Child* find(WidgetRef widget) const;
    Child* findWindow(HWND window) const;
    HWND createChild(const wchar_t* className, DWORD exStyle, DWORD style, const std::wstring& text, const Rect& rect,
                     int id, void* createData);
    Child& addChild(WidgetRef ref, ControlKind kind, HWND window);
    bool registerClasses();
    void unregisterClasses();
    void forgetSurface();
    bool hasTimer(WidgetRef owner, int timerId) const;
    std::optional<std::string> runFileDialog(const FileDialogRequest& request, bool save);

    // What the window procedures share: keys, mouse, focus and timers of any child.
    bool keyDown(Child& child, WPARAM virtualKey);
    void mouse(Child& child, UINT message, WPARAM wParam, LPARAM lParam);
    void focusChanged(Child& child, bool gained);
    bool timer(Child& child, WPARAM timerId);

    HWND toplevel;
    HINSTANCE instance = nullptr;
    HWND surface = nullptr;
    int surfaceWidth = 0, surfaceHeight = 0;
    EditorEvents* events = nullptr;
    std::unique_ptr<GdiplusSession> graphics;
    std::wstring surfaceClass, knobClass;
    bool surfaceClassRegistered = false, knobClassRegistered = false;
    HFONT font = nullptr;
    HBRUSH brush = nullptr;
    std::unique_ptr<Child> surfaceChild;
    std::vector<std::unique_ptr<Child>> children;
    std::set<std::tuple<int, int, int>> timers;
    WidgetRef capture;
    Cursor cursor = Cursor::Arrow;
    HWND lastFocus = nullptr;
};

class Win32AppWindow final : public AppWindow {
public:
    // The window, or null when it cannot be created.
    static std::unique_ptr<Win32AppWindow> open(HINSTANCE instance, const wchar_t* className, int showCommand,
                                                const std::string& title, int width, int height,
                                                std::function<void()> closing);
    ~Win32AppWindow() override;
    Win32AppWindow(const Win32AppWindow&) = delete;
    Win32AppWindow& operator=(const Win32AppWindow&) = delete;

    EditorHost& editorHost() override { return *host; }
    void show() override;
    void destroy() override;

    HWND handle() const { return window; }

    // The window procedure of the main window's class.
    static LRESULT CALLBACK appWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    Win32AppWindow(int showCommand, std::function<void()> closing)
        : showCommand(showCommand), closing(std::move(closing)) {}

    HWND window = nullptr;
    int showCommand;
    std::function<void()> closing;
    std::unique_ptr<Win32EditorHost> host;
};

class Win32AppPlatform final : public AppPlatform {
public:
    // `showCommand` is how the first window is shown, as the entry function received it.
    Win32AppPlatform(HINSTANCE instance, int showCommand) : instance(instance), showCommand(showCommand) {}
    ~Win32AppPlatform() override;

    bool initialise() override;
    std::unique_ptr<AppWindow> openWindow(const std::string& title, int width, int height,
                                          std::function<void()> closing) override;
    void run() override;
    void showError(const std::string& message) override;

private:
    HINSTANCE instance;
    int showCommand;
    bool classRegistered = false;
    HWND mainWindow = nullptr;
};

}  // namespace qrv
