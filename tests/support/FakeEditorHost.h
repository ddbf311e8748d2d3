// An editor host without a window system: it keeps what the editor creates and sets, moves the
// focus as a window system would (reporting the loss and the gain), and lets a test send keys,
// clicks, list choices and timer ticks.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/editor/EditorHost.h"

namespace qrv::test {

class FakeEditorHost : public EditorHost {
public:
    struct FakeControl {
        ControlRequest request;
        std::string text;  // an edit field's text, a button's caption
        int selection = -1;
        bool enabled = true;
        bool listOpen = false;
    };
    struct FakeKnob {
        int index = 0;
        std::string label;
        Rect rect;
    };

    EditorEvents* events = nullptr;
    bool surface = false;
    int surfacesOpened = 0;
    std::vector<int> creationOrder;             // control ids, in creation order
    std::vector<WidgetRef> childOrder;          // controls and knobs, in creation order
    std::map<int, FakeControl> controls;
    std::map<int, FakeKnob> knobs;
    std::vector<std::pair<int, int>> selectionsSet;  // (control, item) set by the editor
    WidgetRef focused = WidgetRef::surface();
    WidgetRef captured;
    std::set<std::tuple<int, int, int>> runningTimers;  // (owner type, owner id, timer id)
    std::map<std::tuple<int, int, int>, int> timerPeriods;
    std::uint64_t now = 1000;
    bool shift = false;
    bool failControls = false;  // createControl and createKnob fail

    // File dialogs: each one shown is recorded, and answers with `dialogAnswer` (nothing: the
    // user cancelled). `duringDialog` runs while a dialog is open, as the window system's loop would.
    struct ShownDialog {
        bool save = false;
        FileDialogRequest request;
    };
    std::vector<ShownDialog> dialogs;
    std::optional<std::string> dialogAnswer;
    std::function<void()> duringDialog;
    Cursor cursor = Cursor::Arrow;
    // Repaints asked for, in order.
    std::vector<WidgetRef> invalidated;
    std::vector<Rect> invalidatedAreas;

    // ---- Driving the editor as the user would ----
    bool pressKey(Key key, bool withShift = false);
    void click(int control);
    void choose(int control, int item);  // the user picks an item
    void tick(WidgetRef owner, int timerId);
    // A mouse event on the surface or a knob.
    void mouse(WidgetRef target, MouseEvent::Type type, int x, int y,
               MouseEvent::Button button = MouseEvent::Button::Left, bool withShift = false, int wheelSteps = 0);
    bool timerRunning(WidgetRef owner, int timerId) const;

    const FakeControl& control(int id) const { return controls.at(id); }

    // ---- EditorHost ----
    bool openSurface(EditorEvents& editorEvents, int width, int height) override;
    void closeSurface() override;
    bool hasSurface() const override { return surface; }
    bool createControl(const ControlRequest& request) override;
    bool createKnob(int index, const std::string& label, const Rect& rect) override;
    std::string text(int control) const override;
    void setText(int control, const std::string& text) override;
    void selectAllText(int) override {}
    int selection(int control) const override;
    void setSelection(int control, int item) override;
    bool isListOpen(int control) const override;
    void setCaption(int control, const std::string& caption) override;
    void setEnabled(int control, bool enabled) override;
    bool isEnabled(int control) const override;
    WidgetRef focus() const override { return focused; }
    void setFocus(WidgetRef widget) override;
    void captureMouse(WidgetRef widget) override { captured = widget; }
    void releaseMouse() override { captured = WidgetRef::none(); }
    WidgetRef mouseCapture() const override { return captured; }
    void setCursor(Cursor shape) override { cursor = shape; }
    void startTimer(WidgetRef owner, int timerId, int milliseconds) override;
    void stopTimer(WidgetRef owner, int timerId) override;
    void invalidate(WidgetRef widget) override { invalidated.push_back(widget); }
    void invalidateArea(const Rect& area) override { invalidatedAreas.push_back(area); }
    std::optional<std::string> openFile(const FileDialogRequest& request) override { return showDialog(false, request); }
    std::optional<std::string> saveFile(const FileDialogRequest& request) override { return showDialog(true, request); }
    bool shiftHeld() const override { return shift; }
    std::uint64_t tickCount() const override { return now; }

    int width = 0, height = 0;

private:
    std::optional<std::string> showDialog(bool save, const FileDialogRequest& request);
};

}  // namespace qrv::test
