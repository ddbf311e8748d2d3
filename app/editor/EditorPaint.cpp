// Painting the editor surface: the background and its decoration, the header, the section panels
// with their captions, the status line, the output meter and the take texts. The deck panels are
// EditorPaintDeck.cpp, buttons and knobs EditorPaintControls.cpp.
#include <string>

#include "app/editor/EditorImpl.h"
#include "app/editor/EditorText.h"
#include "app/editor/PaintFunctions.h"

namespace qrv {

namespace {

// Draws the editor surface in fixed pixel coordinates, back to front. paint() lays down the
// unchanging backdrop through canvas.layer, then calls a section painter for each area the canvas
// reaches, handing the two decks to paintDeck. The sections take their changing content from the
// snapshot, the MIDI message and the timed status message. Several text rectangles here are
// repeated in EditorPainted.cpp as repaint areas, so the two files have to move together.
constexpr float kWidth = static_cast<float>(kEditorWidth);
constexpr float kHeight = static_cast<float>(kEditorHeight);

// Parameters are floats, so a switch counts as on from 0.5 upward. There is no range check: param
// must be a valid index into params.
bool isOn(const UiSnapshot& snapshot, int param) { return snapshot.params[param] >= 0.5f; }

void background(Canvas& canvas) {
    // Colours are written alpha first. Both ends of this gradient have alpha 0xff, so it covers
    // whatever lies below and has to be the first thing drawn in the backdrop.
    canvas.fillRect({0, 0, kWidth, kHeight}, Brush::linear({0, 0}, 0xff060a11, {kWidth, kHeight}, 0xff10101d));
}

// Thirteen traces running in from one edge: in `direction` +1 from the left edge, -1 from the right.
void circuitTraces(Canvas& canvas, float edge, float direction, Argb accent) {
    // The inset m cycles through 87, 118, 149 and 180, so neighbouring traces bend at different
    // places. For i = 3 on the left edge the trace runs at y 271 to x 180, drops diagonally to
    // (211, 302) and ends at x 338. The direction scales x offsets only, which makes the right
    // side a mirror image.
    for (int i = 0; i <= 12; ++i) {
        const float y = 88.0f + 61.0f * i;
        const float m = 87.0f + 31.0f * (i % 4);
        const float end = edge + direction * (m + 158);
        Path trace;
        trace.moveTo(edge, y);
        trace.lineTo(edge + direction * m, y);
        trace.lineTo(edge + direction * (m + 31), y + 31);
        trace.lineTo(end, y + 31);
        canvas.stroke(trace, Pen{withAlpha(accent, 0x12), 5});
        canvas.stroke(trace, Pen{withAlpha(accent, 0x41), 0.85f});
        // The 4 by 4 box is placed 2 pixels up and left of the trace's end at (end, y + 31), so
        // the dot is centred on it.
        canvas.fillEllipse({end - 2, y + 29, 4, 4}, withAlpha(accent, 0x5b));
    }
}

void dotGrid(Canvas& canvas) {
    for (int r = 0; r <= 12; ++r) {
        for (int c = 0; c <= 20; ++c) {
            canvas.fillEllipse({26.0f + 57.0f * c, 24.0f + 65.0f * r, 1.6f, 1.6f}, 0x1480afcd);
        }
    }
}

void chipRow(Canvas& canvas) {
    for (int i = 0; i <= 9; ++i) {
        roundFill(canvas, {110.0f + 105.0f * i, 817, 54, 17}, 2, 0x640a131d, 0x23629bb0, 1);
        for (int k = 0; k <= 4; ++k) {
            // The five pins start 6 pixels inside the chip and are 10 apart: for the first chip x
            // runs from 116 to 156, within its body from 110 to 164. They stand on the top edge,
            // from y 814 to 817.
            const float x = 116.0f + 105.0f * i + 10.0f * k;
            line(canvas, x, 814, x, 817, 0x3775a4af, 1);
        }
    }
}

void header(Canvas& canvas, const UiSnapshot& snapshot) {
    label(canvas, "QRV", {20, 9, 91, 46}, 39, kText, true, TextAlign::Near);
    label(canvas, "tarnel", {111, 12, 147, 43}, 33, kCyan, false, TextAlign::Near);
    label(canvas, "TWO SOURCES. ONE NEW RECORD.", {23, 62, 244, 20}, 10, kMuted, true, TextAlign::Near);
    label(canvas, "TARGET BPM", {286, 15, 78, 20}, 10, kMuted, true, TextAlign::Near);
    label(canvas, "KEY", {364, 15, 60, 20}, 10, kMuted, true, TextAlign::Near);
    label(canvas, "MODE", {434, 15, 88, 20}, 10, kMuted, true, TextAlign::Near);
    label(canvas, "BARS", {532, 15, 60, 20}, 10, kMuted, true, TextAlign::Near);
    label(canvas, "LOCK TO HOST", {606, 15, 76, 20}, 9, kMuted, true, TextAlign::Centre);
    label(canvas, "GRID SNAP", {692, 15, 72, 20}, 9, kMuted, true, TextAlign::Centre);
    // This rectangle equals kHostTempoText in EditorPainted.cpp. When the host lock flips, that
    // area is what gets invalidated, so a text moved here alone would not be redrawn properly.
    label(canvas, isOn(snapshot, kParamHostLock) ? "HOST TEMPO FOLLOWING" : "INTERNAL TEMPO", {286, 69, 224, 20}, 10,
          kCyan, true, TextAlign::Near);
    label(canvas, "Both decks play together", {532, 69, 230, 20}, 11, kMuted, false, TextAlign::Near);
    // One reading picks both the text and its colour. The rectangle below equals kScrewText in
    // EditorPainted.cpp.
    const bool screw = isOn(snapshot, kParamChopScrew);
    label(canvas, screw ? "SCREW MODE ENGAGED" : "CHOP REPEATS / DEEP PITCH", {878, 61, 176, 24}, 9.5f,
          screw ? kViolet : kMuted, true, TextAlign::Centre);
}

void performanceSection(Canvas& canvas) {
    panel(canvas, {20, 484, 1160, 188}, 0xff79a5d2);
    label(canvas, "PERFORMANCE / MIDI", {36, 493, 360, 28}, 15, kText, true, TextAlign::Near);
    label(canvas, "Drag to shape  \u00b7  Shift for fine control  \u00b7  Right-click to learn a MIDI CC",
          {36, 518, 820, 24}, 11, kMuted, false, TextAlign::Near);
    label(canvas, "FX ENGINE / 32 MODES", {896, 490, 267, 24}, 11, kViolet, true, TextAlign::Near);
    line(canvas, 878, 502, 878, 653, 0x378ca3bf, 1);
}

void buildSection(Canvas& canvas) {
    panel(canvas, {20, 686, 700, 122}, kCyan);
    label(canvas, "AUTO BUILDS", {36, 696, 210, 29}, 15, kText, true, TextAlign::Near);
    label(canvas, "Rise over the next phrase", {215, 697, 310, 26}, 11, kMuted, false, TextAlign::Near);
    label(canvas, "LENGTH", {560, 698, 58, 28}, 10, kMuted, true, TextAlign::Near);
}

void midiSection(Canvas& canvas, const std::string& message) {
    panel(canvas, {736, 686, 444, 122}, kViolet);
    label(canvas, "REMIX MIDI", {752, 696, 240, 27}, 15, kText, true, TextAlign::Near);
    label(canvas, "EXPORT 8 BARS", {990, 696, 174, 27}, 10, kViolet, true, TextAlign::Far);
    // The caller passes shownMidiStatus(), the same source the surface record stores as midiText,
    // and the rectangle equals kMidiMessage there.
    label(canvas, message, {752, 775, 412, 25}, 10.5f, kMuted, false, TextAlign::Near);
}

// Segments count from 0, so the first colour covers 15 of them (0 to 14), the second covers 15 to
// 18, and the third takes the rest.
Argb meterColour(int segment) {
    if (segment <= 14) return kCyan;
    if (segment <= 18) return 0xffffd077;
    return 0xffff747f;
}

void outputMeter(Canvas& canvas, float level) {
    // The surface record stores this same count instead of the raw level, so a level change that
    // lights no further segment asks for no repaint.
    const int lit = meterSegmentsLit(level);
    for (int i = 0; i < kMeterSegments; ++i) {
        // Unlit segments are drawn too, in a dark tone, so the full scale stays visible at
        // silence.
        roundFill(canvas, {1018.0f + 7.2f * i, 826, 5, 9}, 1, i < lit ? meterColour(i) : 0xff202d3b, 0, 0);
    }
}

void drumsAndTakeSection(Canvas& canvas, const UiSnapshot& snapshot) {
    panel(canvas, {20, 853, 1160, 104}, kCyan);
    label(canvas, "DRUMS  /  16 BAR LOOP", {36, 859, 255, 25}, 13, kText, true, TextAlign::Near);
    label(canvas, "SRC BPM", {472, 860, 58, 23}, 9, kMuted, true, TextAlign::Near);
    // Entry 2 of decks, after the two panel decks 0 and 1, supplies the drum section's text.
    label(canvas, wide(deckJobText(snapshot.decks[2])), {36, 920, 560, 24}, 10.5f, kMuted, false, TextAlign::Near);
    label(canvas, "TAKE  /  4\u20444", {837, 859, 300, 25}, 13, kText, true, TextAlign::Near);
    // While an export runs, the fixed text takes the place of takeStatus. paintedSurface() makes
    // the same choice, and it records takeArmed as well because that flag changes the colour
    // without changing the text.
    label(canvas, snapshot.takeExporting ? std::string("Encoding MP3\u2026") : wide(snapshot.takeStatus),
          {837, 920, 326, 24}, 10.5f, snapshot.takeArmed ? kCyan : kMuted, false, TextAlign::Near);
}

}  // namespace

void NativeEditor::Impl::paint(Canvas& canvas) {
    // The backdrop is the same in every frame.
    canvas.layer(layerKey("backdrop", {}), {0, 0, kWidth, kHeight}, [](Canvas& c) {
        background(c);
        circuitTraces(c, 0, 1, kCyan);
        circuitTraces(c, kWidth, -1, kViolet);
        dotGrid(c);
        chipRow(c);
    });
    // The area tests let a partial repaint skip untouched sections. Each area constant must
    // enclose what its section draws, or a repaint limited to the part outside it would leave that
    // part out.
    if (canvas.reaches(kHeaderArea)) header(canvas, snapshot);
    for (int deck = 0; deck < 2; ++deck) {
        if (canvas.reaches(kDeckAreas[deck])) paintDeck(canvas, deck);
    }
    if (canvas.reaches(kPerformanceArea)) performanceSection(canvas);
    if (canvas.reaches(kBuildArea)) buildSection(canvas);
    if (canvas.reaches(kMidiArea)) midiSection(canvas, shownMidiStatus());

    if (canvas.reaches(kStatusArea)) {
        // One reading of the tick count decides both the status line's text and its colour.
        const bool transient = window != nullptr && window->tickCount() < statusUntil;
        label(canvas, transient ? statusMessage : wide(snapshot.status), {23, 818, 925, 25}, 11,
              transient ? kCyan : kMuted, false, TextAlign::Near);
        label(canvas, "OUT", {980, 819, 34, 24}, 9.5f, kMuted, true, TextAlign::Near);
        outputMeter(canvas, snapshot.outputLevel);
    }

    if (canvas.reaches(kDrumsArea)) drumsAndTakeSection(canvas, snapshot);
}

}  // namespace qrv
