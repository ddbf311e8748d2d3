// Following the engine's snapshot: fields, lists and knobs take the engine's values unless the
// user is working in them, the link fields are filled once per attach, buttons are enabled by
// the engine's state, and whatever now looks different is repainted.
#include <algorithm>
#include <cmath>

#include "app/editor/EditorImpl.h"
#include "app/editor/EditorText.h"
#include "shared/ParameterValues.h"

namespace qrv {

namespace {

// The finite test runs first because clamping a NaN leaves it a NaN. Infinity also becomes 0
// rather than 1.
float knobValue(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }

bool isPad(int param) { return param >= kParamPadFirst && param < kParamPadFirst + 8; }

bool playable(const DeckView& deck) { return deck.loaded && !deck.busy; }

}  // namespace

// Judges by the current snapshot alone, so refresh must store the new snapshot before it asks. A
// deck number outside 0..2 is clamped, so -1 reads deck 0 instead of making at() throw.
bool NativeEditor::Impl::buttonEnabled(const Control& control) const {
    const auto deck = [&]() -> const DeckView& { return snapshot.decks.at(std::clamp(control.deck, 0, 2)); };
    switch (control.action) {
    case Action::ToggleParameter:
        if (isPad(control.param)) {
            // A pad needs more than a playable deck: its own cue must have a score above 0, so a
            // pad without a scored cue stays disabled.
            return playable(deck()) && deck().cues.at(std::clamp(control.index, 0, 3)).score > 0.0;
        }
        if (control.param == kParamDrumLoop) return playable(deck());
        return true;
    case Action::LoadFile:
    case Action::ImportLink:
        return !deck().busy;
    case Action::Randomize:
    case Action::SeparateStems:
        return playable(deck());
    case Action::ExportMidi:
        return !snapshot.workerBusy && (snapshot.decks[0].loaded || snapshot.decks[1].loaded);
    case Action::RecordTake:
        return !snapshot.takeExporting;
    case Action::SaveTake:
        return snapshot.takeReady;
    default:
        return true;
    }
}

void NativeEditor::Impl::refresh() {
    // detach and surfaceDestroyed both leave window null, so a refresh that comes after them does
    // nothing.
    if (closing || window == nullptr) return;
    sendPendingCueMove();
    snapshot = model.snapshot();
    const auto& p = snapshot.params;

    // The control the user is in keeps what the user made of it.
    const WidgetRef focused = window->focus();
    // Id 0 stands for a control that does not exist, as detach leaves the ids. Counting it as busy
    // lets the helpers below skip it without a test of their own.
    const auto busy = [&](int id) { return id == 0 || focused == WidgetRef::control(id); };
    const auto showBpm = [&](int id, double bpm) {
        if (!busy(id)) showTempo(id, bpm);
    };
    // An open list is left alone even when the focus is elsewhere. The selection is written only
    // when it differs, so a steady value does not touch the widget on each timer tick.
    const auto showItem = [&](int id, int item) {
        if (busy(id) || window->isListOpen(id)) return;
        if (window->selection(id) != item) window->setSelection(id, item);
    };
    const auto fillLink = [&](int deck) {
        const int id = urlEdit[deck];
        if (!urlTextsSet && id != 0 && !snapshot.decks[deck].source.empty()) {
            window->setText(id, wide(snapshot.decks[deck].source));
        }
    };

    showBpm(targetBpmEdit, tempoFromValue(p[kParamTargetTempo]));
    showItem(keyCombo, parameterChoice(p[kParamTargetKey], 11));
    showItem(modeCombo, p[kParamTargetMode] >= 0.5f ? 1 : 0);
    showItem(barsCombo, parameterChoice(p[kParamLoopLength], 3));
    showItem(fxCombo, parameterChoice(p[kParamEffectMode], 31));
    showItem(buildLengthCombo, p[kParamBuildLength] >= 0.5f ? 1 : 0);
    showBpm(drumBpmEdit, snapshot.decks[2].bpm);
    showItem(takeLengthCombo, parameterChoice(p[kParamTakeLength], 2));
    for (int deck = 0; deck < 2; ++deck) {
        const DeckView& view = snapshot.decks[deck];
        showBpm(gridBpmEdit[deck], view.bpm);
        // The list holds twelve keys followed by their twelve minor forms: key 9 in minor selects
        // item 9 + 12 = 21.
        showItem(sourceKeyCombo[deck], std::clamp(view.key, 0, 11) + (view.minor ? 12 : 0));
        // Adding the deck number works only while the two decks' stem parameters are neighbours,
        // with deck A's first.
        showItem(stemCombo[deck], parameterChoice(p[kParamDeckAStem + deck], 3));
        fillLink(deck);
    }
    fillLink(2);
    // Set only after all three links were offered, since fillLink tests it. From here on a link
    // the user edits is not overwritten until detach clears the flag.
    urlTextsSet = true;

    for (Knob& knob : knobs) {
        if (knob.owner != this || knob.window.type == WidgetRef::Type::None) continue;
        // A knob being dragged keeps the user's value; the engine's could still be an older one
        // and pull it back.
        if (!knob.dragging) knob.value = knobValue(p[knob.param]);
    }

    for (const auto& control : controls) {
        if (control->kind != Kind::Button || control->window.type == WidgetRef::Type::None) continue;
        const bool enabled = buttonEnabled(*control);
        // The last state sent is remembered in the control, so the window is told only about
        // changes.
        if (enabled != control->enabled) {
            window->setEnabled(control->id, enabled);
            control->enabled = enabled;
        }
        if (control->action == Action::RecordTake) {
            const char* caption = snapshot.takeArmed ? "CANCEL" : "REC";
            if (control->label != caption) {
                control->label = caption;
                window->setCaption(control->id, control->label);
            }
        }
    }
    // Comes last, so that it compares looks after the knob values, enabled states and captions
    // above are up to date.
    repaintChanges();
}

}  // namespace qrv
