// The seam between the platform-neutral editor and the window system it runs on. The editor calls
// an `EditorHost` ("set this field's text", "which control has the focus", "start this timer");
// the host calls back through `EditorEvents` (clicks, list choices, keys, mouse, timers, paint
// requests). Only the host implementations know the window system (GTK on Linux).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/Canvas.h"

namespace qrv {

// A rectangle in client pixels of the editor surface.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// Native control classes: a single-line edit field, a drop-down list, an owner-drawn push button.
enum class ControlKind : int { Edit = 0, DropList = 1, Button = 2 };

// What the host creates for one native control. Controls are addressed by their identifier.
struct ControlRequest {
    ControlKind kind = ControlKind::Button;
    int id = 0;
    std::string label;               // button caption (painted by the editor), empty otherwise
    Rect rect;                       // for a drop-down list: the closed field; the list opens below
    std::vector<std::string> items;  // drop-down list items, item 0 selected at creation
    int textLimit = 0;               // edit fields: most characters the user can type
    int leftMargin = 0, rightMargin = 0;  // edit fields: inner margins in pixels
    std::string cueBanner;           // edit fields: hint shown while empty and unfocused
};

// One child of the editor surface, or the surface itself.
struct WidgetRef {
    enum class Type : int { None, Surface, Control, Knob };
    Type type = Type::None;
    int id = 0;  // control identifier, or knob index

    static WidgetRef none() { return {}; }
    static WidgetRef surface() { return {Type::Surface, 0}; }
    static WidgetRef control(int id) { return {Type::Control, id}; }
    static WidgetRef knob(int index) { return {Type::Knob, index}; }
    bool operator==(const WidgetRef&) const = default;
};

enum class Key { Tab, Enter, Escape, Home, Left, Right, Up, Down, L, Other };

struct KeyEvent {
    Key key = Key::Other;
    bool shift = false;
};

struct MouseEvent {
    enum class Type { Press, DoublePress, Release, Move, Leave, Wheel, CaptureLost };
    enum class Button { None, Left, Right };
    Type type = Type::Move;
    Button button = Button::None;
    int x = 0, y = 0;       // client coordinates of the widget
    int wheelSteps = 0;     // notches, positive away from the user
    bool shift = false;
};

// What an owner-drawn button shows besides its record.
struct ButtonState {
    bool pressed = false;
    bool disabled = false;
    bool focused = false;
};

enum class Cursor { Arrow, HorizontalResize };

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;  // "*.wav", matched without regard to case
};

struct FileDialogRequest {
    std::string title;
    std::vector<FileFilter> filters;
    std::string proposedName;      // save dialogs
    std::string defaultExtension;  // save dialogs: appended when the user types none
};

// Calls from the host into the editor, all on the UI thread.
class EditorEvents {
public:
    virtual ~EditorEvents() = default;

    // Paint requests: the canvas covers the widget, with (0, 0) at its top-left corner.
    virtual void paintSurface(Canvas& canvas) = 0;
    virtual void paintButton(int control, Canvas& canvas, int width, int height, const ButtonState& state) = 0;
    virtual void paintKnob(int index, Canvas& canvas, int width, int height, bool focused) = 0;

    // A button was clicked (mouse release inside it, or Space).
    virtual void clicked(int control) = 0;
    // The user chose an item of a drop-down list (never reported for the editor's own changes).
    virtual void listChosen(int control) = 0;
    virtual void focusChanged(WidgetRef widget, bool gained) = 0;
    // A key pressed while `target` has the focus; true when the editor handled it, so the
    // native behaviour of the control does not run.
    virtual bool keyPressed(WidgetRef target, const KeyEvent& key) = 0;
    // Mouse on the surface or on a knob.
    virtual void mouse(WidgetRef target, const MouseEvent& event) = 0;
    virtual void timer(WidgetRef owner, int timerId) = 0;
    // The window that holds the surface is being destroyed without a detach; the surface and
    // everything on it go right after this call.
    virtual void surfaceDestroyed() = 0;
};

// Calls from the editor into the host, all on the UI thread.
class EditorHost {
public:
    virtual ~EditorHost() = default;

    // The editor surface: a width x height drawing area beneath every control and knob.
    virtual bool openSurface(EditorEvents& events, int width, int height) = 0;
    // Destroys the surface with every control and knob on it; reports nothing back.
    virtual void closeSurface() = 0;
    virtual bool hasSurface() const = 0;

    virtual bool createControl(const ControlRequest& request) = 0;
    virtual bool createKnob(int index, const std::string& label, const Rect& rect) = 0;

    // Edit fields.
    virtual std::string text(int control) const = 0;
    virtual void setText(int control, const std::string& text) = 0;
    virtual void selectAllText(int control) = 0;

    // Drop-down lists.
    virtual int selection(int control) const = 0;  // -1 when nothing is selected
    virtual void setSelection(int control, int item) = 0;
    virtual bool isListOpen(int control) const = 0;

    // Buttons: the caption the window system knows the button by (the editor paints its own).
    virtual void setCaption(int control, const std::string& caption) = 0;

    virtual void setEnabled(int control, bool enabled) = 0;
    virtual bool isEnabled(int control) const = 0;

    virtual WidgetRef focus() const = 0;
    virtual void setFocus(WidgetRef widget) = 0;

    virtual void captureMouse(WidgetRef widget) = 0;
    virtual void releaseMouse() = 0;
    virtual WidgetRef mouseCapture() const = 0;
    virtual void setCursor(Cursor cursor) = 0;

    // Repeating timers, one per owner and identifier; starting a running one restarts it.
    virtual void startTimer(WidgetRef owner, int timerId, int milliseconds) = 0;
    virtual void stopTimer(WidgetRef owner, int timerId) = 0;

    // Schedules a repaint of the widget (for the surface: all of it, or the given area).
    virtual void invalidate(WidgetRef widget) = 0;
    virtual void invalidateArea(const Rect& area) = 0;

    // Modal file dialogs; the chosen path as UTF-8, nothing when cancelled.
    virtual std::optional<std::string> openFile(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> saveFile(const FileDialogRequest& request) = 0;

    virtual bool shiftHeld() const = 0;
    // Milliseconds of a monotonic clock, for the editor's message deadlines.
    virtual std::uint64_t tickCount() const = 0;
};

}  // namespace qrv
