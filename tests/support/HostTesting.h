// For the tests that drive a real host (GTK under Xvfb, Win32 under Wine) without the editor: an
// `EditorEvents` that records what the host reports, and the editor's widgets made as it makes them.
#pragma once

#include <map>
#include <variant>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

#include "app/editor/EditorHost.h"
#include "app/editor/EditorLayout.h"

namespace qrv {

// Rectangles in failure messages as x, y, width x height.
inline void PrintTo(const Rect& r, std::ostream* out) {
    *out << r.x << ", " << r.y << ", " << r.width << " x " << r.height;
}

namespace test {

class RecordingEditorEvents final : public EditorEvents {
public:
    void paintSurface(Canvas&) override { ++surfacePaints; }
    void paintButton(int control, Canvas&, int width, int height, const ButtonState&) override {
        buttonSizes[control] = {width, height};
    }
    void paintKnob(int index, Canvas&, int width, int height, bool) override { knobSizes[index] = {width, height}; }
    void clicked(int control) override { clicks.push_back(control); }
    void listChosen(int control) override { choices.push_back(control); }
    void focusChanged(WidgetRef widget, bool gained) override {
        if (gained) gainedFocus.push_back(widget);
    }
    // Claims the keys in `handledKeys`, as the editor does for the ones it acts on.
    bool keyPressed(WidgetRef target, const KeyEvent& key) override {
        keys.emplace_back(target, key.key);
        for (const Key handled : handledKeys)
            if (key.key == handled) return true;
        return false;
    }
    void mouse(WidgetRef, const MouseEvent&) override {}
    void timer(WidgetRef owner, int timerId) override { ++ticks[{static_cast<int>(owner.type), owner.id, timerId}]; }
    void surfaceDestroyed() override { ++destroyed; }

    int ticksOf(WidgetRef owner, int timerId) const {
        const auto found = ticks.find({static_cast<int>(owner.type), owner.id, timerId});
        return found == ticks.end() ? 0 : found->second;
    }

    std::vector<Key> handledKeys;
    int surfacePaints = 0, destroyed = 0;
    std::map<std::tuple<int, int, int>, int> ticks;
    std::map<int, std::pair<int, int>> buttonSizes, knobSizes;
    std::vector<int> clicks, choices;
    std::vector<WidgetRef> gainedFocus;
    std::vector<std::pair<WidgetRef, Key>> keys;
};

// The rectangle a control really gets: a list's closed field is one field high.
inline Rect shownRect(const LayoutEntry& entry) {
    if (const auto* knob = std::get_if<KnobLayout>(&entry)) return knob->rect;
    const auto& control = std::get<ControlLayout>(entry);
    Rect rect = control.rect;
    if (control.kind == ControlKind::DropList) rect.height = kListFieldHeight;
    return rect;
}

// Every control and knob of the editor's layout on the open surface, identifiers from 101 in
// layout order as the editor gives them; `refs` gets each in creation order. False at the first
// the host refuses.
inline bool createEditorWidgets(EditorHost& host, std::vector<WidgetRef>& refs) {
    int id = 101;
    for (const LayoutEntry& entry : editorLayout()) {
        if (const auto* knob = std::get_if<KnobLayout>(&entry)) {
            if (!host.createKnob(knob->index, knob->label, knob->rect)) return false;
            refs.push_back(WidgetRef::knob(knob->index));
            continue;
        }
        const auto& control = std::get<ControlLayout>(entry);
        ControlRequest request;
        request.kind = control.kind;
        request.id = id++;
        request.label = control.label;
        request.rect = shownRect(entry);
        request.items = control.items;
        request.textLimit = control.action == ControlAction::UrlEdit ? kLinkTextLimit : kFieldTextLimit;
        request.leftMargin = 7;
        request.rightMargin = 5;
        request.cueBanner = control.cueBanner;
        if (!host.createControl(request)) return false;
        refs.push_back(WidgetRef::control(request.id));
    }
    return true;
}

}  // namespace test
}  // namespace qrv
