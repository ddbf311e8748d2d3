// An `EditorEvents` that records what a host reports, for the tests that drive a real host
// (GTK under Xvfb, Win32 under Wine) without the editor.
#pragma once

#include <map>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

#include "app/EditorHost.h"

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

}  // namespace test
}  // namespace qrv
