// The GTK 3 host: the application's top-level window and the editor surface with its native
// controls. The only code of the application, with the ALSA output, that knows the platform.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/editor/EditorHost.h"
#include "app/shell/Platform.h"

namespace qrv {

class GtkEditorHost final : public EditorHost {
public:
    // The surface goes into `content`, a fixed container of the toplevel window.
    GtkEditorHost(GtkWindow* toplevel, GtkFixed* content);
    ~GtkEditorHost() override;
    GtkEditorHost(const GtkEditorHost&) = delete;
    GtkEditorHost& operator=(const GtkEditorHost&) = delete;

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

    // The GTK widget standing for a control, a knob or the surface; null when there is none.
    GtkWidget* widgetOf(WidgetRef widget) const;

    // One native child and what its signal handlers need.
    struct Child {
        GtkEditorHost* host = nullptr;
        WidgetRef ref;
        ControlKind kind = ControlKind::Button;
        GtkWidget* widget = nullptr;
        gulong changedHandler = 0;  // drop-down lists: blocked while the editor sets the selection
        bool pressed = false;       // buttons: the mouse or Space holds it down
        bool inside = false;        // buttons: the mouse is over it while held
    };
    struct Timer {
        GtkEditorHost* host = nullptr;
        WidgetRef owner;
        int id = 0;
        guint source = 0;
    };

private:
    friend struct GtkHostSignals;

    Child* find(WidgetRef widget) const;
    Child& addChild(WidgetRef ref, ControlKind kind, GtkWidget* widget, const Rect& rect);
    void forgetSurface();
    bool keyPress(GdkEventKey* event);
    void toplevelDestroyed();

    GtkWindow* toplevel;
    GtkFixed* content;
    GtkWidget* surface = nullptr;       // the fixed container of the editor
    GtkWidget* surfaceArea = nullptr;   // the drawing area beneath the controls
    EditorEvents* events = nullptr;
    std::unique_ptr<Child> surfaceChild;
    std::vector<std::unique_ptr<Child>> children;
    std::map<std::tuple<int, int, int>, std::unique_ptr<Timer>> timers;
    WidgetRef capture;
    gulong keyHandler = 0, destroyHandler = 0;
};

class GtkAppWindow final : public AppWindow {
public:
    GtkAppWindow(const std::string& title, int width, int height, std::function<void()> closing,
                 std::function<void()> destroyed);
    ~GtkAppWindow() override;

    EditorHost& editorHost() override { return *host; }
    void show() override;
    void destroy() override;

    GtkWindow* window() const { return toplevel; }

private:
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);

    GtkWindow* toplevel = nullptr;
    std::unique_ptr<GtkEditorHost> host;
    std::function<void()> closing;
    std::function<void()> destroyed;
};

class GtkAppPlatform final : public AppPlatform {
public:
    bool initialise() override;
    std::unique_ptr<AppWindow> openWindow(const std::string& title, int width, int height,
                                          std::function<void()> closing) override;
    void run() override;
    void showError(const std::string& message) override;

private:
    bool initialised = false;
    int openWindows = 0;
};

}  // namespace qrv
