// What the surface, each button and each knob show, gathered from the same values their painting
// reads (EditorPaint*.cpp), and the repaints asked for when that changed. A repaint that would
// draw the very frame already shown is left out.
#include <algorithm>
#include <string>

#include "app/editor/EditorImpl.h"
#include "app/editor/EditorText.h"
#include "app/editor/PaintFunctions.h"
#include "shared/ParameterValues.h"

namespace qrv {

namespace {

// Decides which widgets and which parts of the surface need painting again. repaintChanges builds
// a fresh record for each knob and button and for the surface, compares it with the one kept from
// the last request, and invalidates where they differ. For the surface, changedAreas narrows this
// to rectangles copied from the painting code. forgetShown drops the kept records, so the next
// pass repaints everything that has a widget. Numbers go into the records through this wrapper,
// which compares them by their bits.
template <typename T>
SameBits<T> bits(T value) {
    return SameBits<T>{value};
}

bool isLoopPad(int param) { return param >= kParamPadFirst && param < kParamPadFirst + 8; }

bool anyLoopOn(const DeckView& view) { return std::any_of(view.loopOn.begin(), view.loopOn.end(), [](bool on) { return on; }); }

// These are the values paintDeck reads outside the waveform. A value added to that painting has to
// be added here, or its change would stay invisible until something else repaints the panel.
PaintedDeckTexts paintedDeckTexts(const DeckView& view) {
    PaintedDeckTexts deck;
    deck.title = view.title;
    deck.status = view.status;
    deck.failure = view.failure;
    deck.duration = bits(view.duration);
    deck.bpm = bits(view.bpm);
    deck.key = view.key;
    deck.minor = view.minor;
    deck.loaded = view.loaded;
    deck.busy = view.busy;
    deck.stemsReady = view.stemsReady;
    return deck;
}

// The bar count is passed in because the loop length is a parameter, not part of the deck's view.
PaintedWave paintedWave(const DeckView& view, int loopBarCount) {
    PaintedWave wave;
    wave.loaded = view.loaded;
    wave.busy = view.busy;
    wave.duration = bits(view.duration);
    wave.bpm = bits(view.bpm);
    wave.gridOffset = bits(view.gridOffset);
    for (int j = 0; j < 4; ++j) wave.cueStarts[j] = bits(view.cues[j].start);
    wave.loopOn = view.loopOn;
    wave.loopBars = loopBarCount;
    // When the last loop stops, this field drops back to zero and loopOn changes, so the record
    // differs once and the old line is erased.
    if (anyLoopOn(view)) wave.playhead = bits(view.playhead);
    if (view.busy) {
        wave.progress = bits(view.progress);
        wave.status = view.status;
    }
    // The record holds its own copy of the peaks, so it can still be compared after the snapshot
    // has moved on.
    wave.waveform.values = view.waveform;
    return wave;
}

// Where each part is painted (EditorPaint.cpp, EditorPaintDeck.cpp). Texts are cut off at their
// rectangles; the waveform's marks at the waveform's.
constexpr Rect kHostTempoText{286, 69, 224, 20};
constexpr Rect kScrewText{878, 61, 176, 24};
constexpr Rect kMidiMessage{752, 775, 412, 25};
constexpr Rect kStatusText{23, 818, 925, 25};
// The last segment starts at 1018 + 7.2 * 21 = 1169.2 and ends at 1174.2, so the area, reaching to
// 1176, leaves a small margin.
constexpr Rect kMeter{1017, 825, 159, 11};  // 22 segments from x 1018, anti-aliased edges
constexpr Rect kDrumStatus{36, 920, 560, 24};
constexpr Rect kTakeText{837, 920, 326, 24};

// The deck's title, lamp, information line and stem state, all within its panel.
Rect deckPanel(int deck) { return {kDeckX[deck] - 1, 107, 574, 362}; }
Rect waveArea(int deck) { return {kDeckX[deck] + 16, 214, 540, 100}; }

}  // namespace

std::vector<Rect> changedAreas(const PaintedSurface& was, const PaintedSurface& now) {
    std::vector<Rect> areas;
    // Areas are listed in a fixed order and may overlap: a deck whose texts and waveform both
    // changed yields its panel and the waveform inside it. Equal records yield an empty list.
    const auto note = [&](bool changed, const Rect& area) {
        if (changed) areas.push_back(area);
    };
    note(was.hostLock != now.hostLock, kHostTempoText);
    note(was.screw != now.screw, kScrewText);
    for (int deck = 0; deck < 2; ++deck) {
        note(was.deckTexts[deck] != now.deckTexts[deck], deckPanel(deck));
        note(was.waves[deck] != now.waves[deck], waveArea(deck));
    }
    note(was.midiText != now.midiText, kMidiMessage);
    // The flag is compared beside the text because it also selects the colour, so the same words
    // can need repainting.
    note(was.statusText != now.statusText || was.statusTransient != now.statusTransient, kStatusText);
    note(was.meterSegments != now.meterSegments, kMeter);
    note(was.drumStatus != now.drumStatus, kDrumStatus);
    note(was.takeText != now.takeText || was.takeArmed != now.takeArmed, kTakeText);
    return areas;
}

PaintedSurface NativeEditor::Impl::paintedSurface() const {
    const auto& p = snapshot.params;
    PaintedSurface surface;
    surface.hostLock = p[kParamHostLock] >= 0.5f;
    surface.screw = p[kParamChopScrew] >= 0.5f;
    for (int deck = 0; deck < 2; ++deck) {
        surface.deckTexts[deck] = paintedDeckTexts(snapshot.decks[deck]);
        // The parameter is turned into bars before it is recorded, so a knob movement that leaves
        // the bar count unchanged does not alter the waveform's record.
        surface.waves[deck] = paintedWave(snapshot.decks[deck], loopBarsFor(p[kParamLoopLength]));
    }
    surface.midiText = shownMidiStatus();
    surface.statusTransient = showing(statusUntil);
    // The text is picked by the flag just stored, so the two cannot contradict each other within a
    // record.
    surface.statusText = surface.statusTransient ? statusMessage : wide(snapshot.status);
    surface.meterSegments = meterSegmentsLit(snapshot.outputLevel);
    surface.drumStatus = deckJobText(snapshot.decks[2]);
    surface.takeText = snapshot.takeExporting ? std::string("Encoding MP3\u2026") : snapshot.takeStatus;
    surface.takeArmed = snapshot.takeArmed;
    return surface;
}

PaintedButton NativeEditor::Impl::paintedButton(const Control& control) const {
    PaintedButton button;
    button.label = control.label;
    button.enabled = control.enabled;
    if (control.param >= 0 && control.param < kParamCount) button.set = snapshot.params[control.param] >= 0.5f;
    // The same limits as the pad test in EditorPaintControls.cpp. They keep the indexing of decks,
    // loopOn and cues in range; other buttons keep the default values.
    if (isLoopPad(control.param) && control.deck >= 0 && control.deck <= 1 && control.index >= 0 && control.index <= 3) {
        const DeckView& view = snapshot.decks[control.deck];
        button.playing = view.loopOn[control.index];
        button.loaded = view.loaded;
        button.cueStart = bits(view.cues[control.index].start);
        button.loopBars = loopBarsFor(snapshot.params[kParamLoopLength]);
    }
    return button;
}

PaintedKnob NativeEditor::Impl::paintedKnob(const Knob& knob) const {
    PaintedKnob painted;
    painted.value = bits(knob.value);
    painted.dragging = knob.dragging;
    painted.hover = knob.hover;
    painted.focused = window != nullptr && window->focus() == knob.window;
    painted.learning = knob.learnSlot >= 0 && knob.learnSlot == snapshot.learnSlot;
    // The slot must lie inside midiCc before it is read. Without a valid slot, controller stays 0.
    if (knob.learnSlot >= 0 && knob.learnSlot < static_cast<int>(snapshot.midiCc.size())) {
        painted.controller = snapshot.midiCc[knob.learnSlot];
    }
    return painted;
}

void NativeEditor::Impl::repaintSurfaceChanges() {
    if (window == nullptr) return;
    PaintedSurface now = paintedSurface();
    // With no earlier record there is nothing to compare, so the whole surface is invalidated.
    // This is the case on the first pass and after forgetShown().
    if (!shownSurface) {
        window->invalidate(WidgetRef::surface());
    } else {
        for (const Rect& area : changedAreas(*shownSurface, now)) window->invalidateArea(area);
    }
    // This has to follow the loop, since changedAreas reads the old record, and the move gives up
    // the contents of now.
    shownSurface = std::move(now);
}

void NativeEditor::Impl::repaintKnob(Knob& knob) {
    // Knobs that belong to another owner or have no widget yet are skipped and keep their record
    // as it is.
    if (window == nullptr || knob.owner != this || knob.window.type == WidgetRef::Type::None) return;
    PaintedKnob now = paintedKnob(knob);
    // An emptied record never equals a filled one, so a knob is invalidated on the first pass
    // after forgetShown().
    if (knob.shown == now) return;
    knob.shown = std::move(now);
    window->invalidate(knob.window);
}

void NativeEditor::Impl::repaintChanges() {
    if (window == nullptr) return;
    for (Knob& knob : knobs) repaintKnob(knob);
    for (const auto& control : controls) {
        // Other kinds of control are not painted by paintButton, and a button without a widget has
        // nothing to invalidate.
        if (control->kind != Kind::Button || control->window.type == WidgetRef::Type::None) continue;
        PaintedButton now = paintedButton(*control);
        if (control->shown == now) continue;
        control->shown = std::move(now);
        window->invalidate(control->window);
    }
    repaintSurfaceChanges();
}

void NativeEditor::Impl::forgetShown() {
    // This asks for no repaint by itself; the effect comes with the next repaintChanges().
    shownSurface.reset();
    for (Knob& knob : knobs) knob.shown.reset();
    for (const auto& control : controls) control->shown.reset();
}

}  // namespace qrv
