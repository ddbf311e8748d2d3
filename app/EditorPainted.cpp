// What the surface, each button and each knob show, gathered from the same values their painting
// reads (EditorPaint*.cpp), and the repaints asked for when that changed. A repaint that would
// draw the very frame already shown is left out.
#include <algorithm>
#include <string>

#include "app/EditorImpl.h"
#include "app/EditorText.h"
#include "app/PaintFunctions.h"

namespace qrv {

namespace {

template <typename T>
SameBits<T> bits(T value) {
    return SameBits<T>{value};
}

// Covers eight consecutive parameters; the upper bound is exclusive.
bool isLoopPad(int param) { return param >= kParamPadFirst && param < kParamPadFirst + 8; }

bool anyLoopOn(const DeckView& view) { return std::any_of(view.loopOn.begin(), view.loopOn.end(), [](bool on) { return on; }); }

PaintedDeck paintedDeck(const DeckView& view, int loopBarCount) {
    PaintedDeck deck;
    deck.title = view.title;
    deck.status = view.status;
    deck.duration = bits(view.duration);
    deck.bpm = bits(view.bpm);
    deck.gridOffset = bits(view.gridOffset);
    deck.key = view.key;
    deck.minor = view.minor;
    deck.loaded = view.loaded;
    deck.busy = view.busy;
    deck.stemsReady = view.stemsReady;
    // Progress and playhead are recorded only while the deck is busy or a loop is on. Otherwise
    // they keep their defaults, so a change in either does not by itself count as a new picture.
    if (view.busy) deck.progress = bits(view.progress);
    if (anyLoopOn(view)) deck.playhead = bits(view.playhead);
    for (int j = 0; j < 4; ++j) deck.cueStarts[j] = bits(view.cues[j].start);
    deck.loopOn = view.loopOn;
    deck.loopBars = loopBarCount;
    deck.waveform.values = view.waveform;
    return deck;
}

}  // namespace

// Reduces the snapshot to what is visible, for repaintSurfaceChanges to compare. Anything the
// surface painting starts to read must be added here too, or its changes will not trigger a
// repaint.
PaintedSurface NativeEditor::Impl::paintedSurface() const {
    const auto& p = snapshot.params;
    PaintedSurface surface;
    surface.hostLock = p[kParamHostLock] >= 0.5f;
    surface.screw = p[kParamChopScrew] >= 0.5f;
    // Both decks take their bar count from the same loop length parameter.
    for (int deck = 0; deck < 2; ++deck) surface.decks[deck] = paintedDeck(snapshot.decks[deck], loopBars(p[kParamLoopLength]));
    surface.midiText = shownMidiStatus();
    surface.statusTransient = showing(statusUntil);
    // A transient message hides the engine's status until statusUntil; once it expires, the text
    // gathered here differs and the surface is redrawn without further bookkeeping.
    surface.statusText = surface.statusTransient ? statusMessage : wide(snapshot.status);
    // Storing lit segments instead of the level means that small level changes within one segment
    // cause no repaint.
    surface.meterSegments = meterSegmentsLit(snapshot.outputLevel);
    surface.drumStatus = snapshot.decks[2].status;
    surface.takeText = snapshot.takeExporting ? std::string("Encoding MP3\u2026") : snapshot.takeStatus;
    surface.takeArmed = snapshot.takeArmed;
    return surface;
}

PaintedButton NativeEditor::Impl::paintedButton(const Control& control) const {
    PaintedButton button;
    button.label = control.label;
    button.enabled = control.enabled;
    if (control.param >= 0 && control.param < kParamCount) button.set = snapshot.params[control.param] >= 0.5f;
    // Deck and index are checked before they select a view and a cue. Other buttons keep the
    // default loop fields, so a moved cue does not repaint them.
    if (isLoopPad(control.param) && control.deck >= 0 && control.deck <= 1 && control.index >= 0 && control.index <= 3) {
        const DeckView& view = snapshot.decks[control.deck];
        button.playing = view.loopOn[control.index];
        button.loaded = view.loaded;
        button.cueStart = bits(view.cues[control.index].start);
        button.loopBars = loopBars(snapshot.params[kParamLoopLength]);
    }
    return button;
}

PaintedKnob NativeEditor::Impl::paintedKnob(const Knob& knob) const {
    PaintedKnob painted;
    painted.value = bits(knob.value);
    painted.dragging = knob.dragging;
    painted.hover = knob.hover;
    painted.focused = window != nullptr && window->focus() == knob.window;
    // The first test keeps a knob without a slot (-1) from matching a snapshot whose learnSlot is
    // negative as well.
    painted.learning = knob.learnSlot >= 0 && knob.learnSlot == snapshot.learnSlot;
    if (knob.learnSlot >= 0 && knob.learnSlot < static_cast<int>(snapshot.midiCc.size())) {
        painted.controller = snapshot.midiCc[knob.learnSlot];
    }
    return painted;
}

void NativeEditor::Impl::repaintSurfaceChanges() {
    if (window == nullptr) return;
    PaintedSurface now = paintedSurface();
    // After forgetShown the record is empty and equals no picture, so the next call always goes on
    // to invalidate.
    if (shownSurface == now) return;
    shownSurface = std::move(now);
    window->invalidate(WidgetRef::surface());
}

// Does nothing for an array entry that this editor does not own or that has no live widget.
void NativeEditor::Impl::repaintKnob(Knob& knob) {
    if (window == nullptr || knob.owner != this || knob.window.type == WidgetRef::Type::None) return;
    PaintedKnob now = paintedKnob(knob);
    if (knob.shown == now) return;
    knob.shown = std::move(now);
    window->invalidate(knob.window);
}

// Compares every knob and button with its own record, then the surface, so one changed control
// does not invalidate the others. Controls of other kinds are passed over.
void NativeEditor::Impl::repaintChanges() {
    if (window == nullptr) return;
    for (Knob& knob : knobs) repaintKnob(knob);
    for (const auto& control : controls) {
        if (control->kind != Kind::Button || control->window.type == WidgetRef::Type::None) continue;
        PaintedButton now = paintedButton(*control);
        if (control->shown == now) continue;
        control->shown = std::move(now);
        window->invalidate(control->window);
    }
    repaintSurfaceChanges();
}

// Only clears the records and asks for no repaint itself; the next repaintChanges with a host then
// invalidates the surface and every live button and owned knob.
void NativeEditor::Impl::forgetShown() {
    shownSurface.reset();
    for (Knob& knob : knobs) knob.shown.reset();
    for (const auto& control : controls) control->shown.reset();
}

}  // namespace qrv
