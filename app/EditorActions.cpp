// What the user's clicks, list choices and committed fields do to the engine.
#include <algorithm>
#include <cmath>

#include "app/EditorImpl.h"

namespace qrv {

void NativeEditor::Impl::activate(Control& control) {
    if (closing || window == nullptr || !window->isEnabled(control.id)) return;
    // The button actions come with the editor's action rules; until then a click only refreshes.
    refresh();
}

void NativeEditor::Impl::select(Control&) {
    // List choices reach the engine with the editor's action rules.
}

void NativeEditor::Impl::commitEdit(Control&) {
    // Committed fields reach the engine with the editor's action rules.
}

// Values are forced into 0..1 and a NaN or infinity becomes 0. With `gesture` set, the change is
// bracketed by beginGesture and endGesture, and the bracket is closed on the exception path too
// before the exception goes on to the caller.
void NativeEditor::Impl::setParam(int id, float value, bool gesture) {
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    if (gesture) model.beginGesture(id);
    try {
        model.setParameter(id, v);
        // The cached copy changes only after the model has accepted the value, so a second toggle
        // before the next refresh flips the new state and a failed call leaves the old one.
        if (id >= 0 && id < kParamCount) snapshot.params[id] = v;
    } catch (...) {
        if (gesture) model.endGesture(id);
        throw;
    }
    if (gesture) model.endGesture(id);
}

}  // namespace qrv
