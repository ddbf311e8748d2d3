// Following the engine's snapshot: fields, lists and knobs take the engine's values unless the
// user is working in them, and everything is repainted.
#include <algorithm>
#include <cmath>

#include "app/EditorImpl.h"
#include "app/EditorText.h"

namespace qrv {

namespace {

// [scale * value] with halves away from zero, in single precision, held to 0..last.
int listItem(float value, float scale, int last) {
    // With scale 11 and last 11, a value of 0.5 gives 5.5 and so item 6. A value of 1.2 with scale
    // 3 gives 3.6, rounds to 4 and is held to a last of 3.
    const float scaled = scale * value;
    // lround has no defined result for NaN or infinity, so these are sorted out before it.
    if (!std::isfinite(scaled)) return 0;
    return static_cast<int>(std::clamp(std::lround(scaled), 0L, static_cast<long>(last)));
}

// The finite test is needed because clamp passes a NaN through unchanged.
float knobValue(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }

}  // namespace

void NativeEditor::Impl::refresh() {
    if (closing || window == nullptr) return;
    snapshot = model.snapshot();
    const auto& p = snapshot.params;

    // The control the user is in keeps what the user made of it.
    const WidgetRef focused = window->focus();
    const auto busy = [&](int id) { return id == 0 || focused == WidgetRef::control(id); };
    const auto showText = [&](int id, const std::string& text) {
        if (busy(id)) return;
        if (window->text(id) != text) window->setText(id, text);
    };
    const auto showItem = [&](int id, int item) {
        if (busy(id) || window->isListOpen(id)) return;
        if (window->selection(id) != item) window->setSelection(id, item);
    };

    showText(targetBpmEdit, fixed(40.0 + 180.0 * std::clamp(p[kParamTargetTempo], 0.0f, 1.0f)));
    showItem(keyCombo, listItem(p[kParamTargetKey], 11.0f, 11));
    showItem(modeCombo, p[kParamTargetMode] >= 0.5f ? 1 : 0);
    showItem(barsCombo, listItem(p[kParamLoopLength], 3.0f, 3));
    showItem(fxCombo, listItem(p[kParamEffectMode], 31.0f, 31));
    showItem(buildLengthCombo, p[kParamBuildLength] >= 0.5f ? 1 : 0);
    showText(drumBpmEdit, fixed(snapshot.decks[2].bpm));
    showItem(takeLengthCombo, listItem(p[kParamTakeLength], 2.0f, 2));
    for (int deck = 0; deck < 2; ++deck) {
        const DeckView& view = snapshot.decks[deck];
        showText(gridBpmEdit[deck], fixed(view.bpm));
        showItem(sourceKeyCombo[deck], std::clamp(view.key, 0, 11) + (view.minor ? 12 : 0));
        showItem(stemCombo[deck], listItem(p[kParamDeckAStem + deck], 3.0f, 3));
    }

    for (Knob& knob : knobs) {
        if (knob.owner != this || knob.window.type == WidgetRef::Type::None) continue;
        if (!knob.dragging) knob.value = knobValue(p[knob.param]);
        window->invalidate(knob.window);
    }
    for (const auto& control : controls) {
        if (control->kind == Kind::Button) window->invalidate(control->window);
    }
    window->invalidate(WidgetRef::surface());
}

}  // namespace qrv
