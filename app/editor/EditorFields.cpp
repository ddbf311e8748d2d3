// The tempo fields as the editor reads and writes them, and the transient messages that stand in
// for the engine's texts for a while.
#include <algorithm>

#include "app/editor/EditorImpl.h"
#include "app/editor/EditorText.h"

namespace qrv {

// Typed values are clamped, the fallback is not: with limits 30 and 300, "500" gives 300 and the
// field then reads "300.0".
double NativeEditor::Impl::readBpm(int field, double fallback, double lo, double hi) {
    const std::optional<double> typed = parseTempo(window->text(field));
    const double tempo = typed ? std::clamp(*typed, lo, hi) : fallback;
    showTempo(field, tempo);
    return tempo;
}

// Keeps the exact value beside its rounded text, even when the field already showed that text, so
// later callers can tell an untouched field and recover its unrounded tempo.
void NativeEditor::Impl::showTempo(int field, double value) {
    std::string text = fixed(value);
    if (window->text(field) != text) window->setText(field, text);
    shownTempo[field] = {std::move(text), value};
}

bool NativeEditor::Impl::tempoUnchanged(int field) const {
    const auto shown = shownTempo.find(field);
    // A field that was never filled counts as unchanged while it is empty.
    return window->text(field) == (shown != shownTempo.end() ? shown->second.text : std::string());
}

bool NativeEditor::Impl::showing(std::uint64_t until) const { return window != nullptr && window->tickCount() < until; }

// Only the engine's text goes through wide(); the editor's own message is shown as it is.
std::string NativeEditor::Impl::shownStatus() const { return showing(statusUntil) ? statusMessage : wide(snapshot.status); }

std::string NativeEditor::Impl::shownMidiStatus() const {
    return showing(midiMessageUntil) ? midiMessage : wide(snapshot.midiStatus);
}

void NativeEditor::Impl::showStatusMessage(const std::string& text) {
    statusMessage = text;
    statusUntil = window->tickCount() + kStatusMessageMilliseconds;
    repaintSurfaceChanges();
}

}  // namespace qrv
