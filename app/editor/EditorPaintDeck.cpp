// Painting the two deck panels: title, lamp and information line, and the waveform overview with
// its bar grid, loop regions, peaks, playhead and cue markers.
#include <algorithm>
#include <cmath>
#include <string>

#include "app/editor/EditorImpl.h"
#include "app/editor/EditorText.h"
#include "app/editor/PaintFunctions.h"
#include "shared/ParameterValues.h"

namespace qrv {

namespace {

// Draws a deck's panel and, inside it, the waveform overview. paintDeck sets frame, title,
// information line and captions and calls paintWave, which clips to the waveform rectangle and
// stacks grid, loop regions, peaks, playhead and cue markers, with the progress veil on top. Times
// become x positions by dividing by the track's duration, so the helpers rely on paintWave having
// checked that it is above zero.
constexpr float kWaveTop = 214, kWaveHeight = 100, kWaveWidth = 540;
constexpr float kWaveBottom = kWaveTop + kWaveHeight;
// This is kWaveTop plus half of kWaveHeight, written as a number; it has to follow when either of
// them changes.
constexpr float kWaveCentre = 264;

Argb deckAccent(int deck) { return deck == 0 ? kCyan : kViolet; }

// Left edge of the deck's waveform.
float waveLeft(int deck) { return static_cast<float>(kDeckX[deck]) + 16; }

// "120.0 BPM  ·  A minor  ·  3:25"
std::string informationLine(const DeckView& view) {
    // In C++ the remainder keeps the sign of the left operand, so 12 is added before the second
    // reduction: key -1 becomes 11, and 14 becomes 2. The result is a valid index into the twelve
    // note names.
    const int note = ((view.key % 12) + 12) % 12;
    return fixed(view.bpm) + " BPM  \u00b7  " + kNoteNames[note] + (view.minor ? " minor" : " major") + "  \u00b7  " +
           minutesSeconds(view.duration);
}

// Seconds of one bar; a tempo that is not a number counts as the slowest, 30 BPM.
double barSeconds(double bpm) { return 240.0 / (std::isnan(bpm) ? 30.0 : std::max(bpm, 30.0)); }

void barGrid(Canvas& canvas, float left, const DeckView& view, double bar) {
    // Lines are spaced in whole bars so that about 26 fit across the wave. For 205 seconds at 120
    // BPM, 205 / 2 / 26 is 3.94, so a line is drawn at 4 bar steps, 8 seconds apart; a short track
    // gets one line per bar.
    const double step = std::max(1.0, std::ceil(view.duration / bar / 26.0));
    const double s = step * bar;
    // The grid line at or just before the start: the grid offset reduced into (-s, 0].
    double t = std::isfinite(view.gridOffset) ? std::fmod(view.gridOffset, s) : 0.0;
    if (t > 0) t -= s;
    for (; t < view.duration; t += s) {
        const float x = left + static_cast<float>(kWaveWidth * t / view.duration);
        line(canvas, x, kWaveTop, x, kWaveBottom, 0x189abdd3, 1);
    }
}

float cueX(float left, const DeckView& view, int cue) {
    // A cue at 51.25 seconds of a 205 second track lies at a quarter of the width, 135 pixels from
    // the left.
    return left + static_cast<float>(kWaveWidth * unitFraction(view.cues[cue].start / view.duration));
}

void loopRegions(Canvas& canvas, float left, int deck, const DeckView& view, double loopSeconds) {
    // The regions share one width: an 8 second loop in 205 seconds is about 21 pixels. A region
    // starting near the track's end can reach past the right edge, where the clip cuts it.
    const float width = static_cast<float>(kWaveWidth * loopSeconds / view.duration);
    for (int j = 0; j < 4; ++j) {
        canvas.fillRect({cueX(left, view, j), kWaveTop, width, kWaveHeight},
                        withAlpha(cueColor(deck, j), view.loopOn[j] ? 0x21 : 0x09));
    }
}

void peaks(Canvas& canvas, float left, Argb accent, const std::vector<float>& waveform) {
    const std::size_t n = waveform.size();
    // Without this return an empty waveform would be drawn as 540 flat strokes.
    if (n == 0) return;
    const Pen glow{withAlpha(accent, 0x23), 2.7f}, core{withAlpha(accent, 0xd7), 1.15f};
    for (std::size_t c = 0; c < 540; ++c) {
        // Each pixel column covers the values from a up to b. With 1080 values column 0 takes 0
        // and 1. With 100 values, columns 0 to 5 share value 0, because a + 1 keeps at least one
        // value in a column.
        const std::size_t a = c * n / 540;
        const std::size_t b = std::min(n, std::max(a + 1, (c + 1) * n / 540));
        float p = 0.0f;
        // The largest magnitude counts, so narrow spikes survive the reduction. A NaN leaves p as
        // it was, since std::max returns its first argument when the comparison is false.
        for (std::size_t i = a; i < b; ++i) p = std::max(p, std::fabs(waveform[i]));
        // Silence still gives a line one pixel high. A full peak reaches 39.5 pixels to either
        // side of the centre, from y 224.5 to 303.5, inside the waveform.
        const float h = 39.0f * std::min(p, 1.0f) + 0.5f;
        const float x = left + static_cast<float>(c);
        canvas.line(x, kWaveCentre - h, x, kWaveCentre + h, glow);
        canvas.line(x, kWaveCentre - h, x, kWaveCentre + h, core);
    }
}

void playhead(Canvas& canvas, float left, const DeckView& view) {
    // paintedWave() records the playhead under the same condition. Drawing it in other states
    // would need that condition changed too, or the line would not move.
    if (std::none_of(view.loopOn.begin(), view.loopOn.end(), [](bool on) { return on; })) return;
    // Unlike the cue starts, the playhead is not divided by the duration: it is used as a fraction
    // of the track.
    const float x = left + static_cast<float>(kWaveWidth * unitFraction(view.playhead));
    line(canvas, x, kWaveTop, x, kWaveBottom, 0xc3ffffff, 1.3f);
}

void cueMarkers(Canvas& canvas, float left, int deck, const DeckView& view) {
    static const char* const digits[] = {"1", "2", "3", "4"};
    const float right = left + kWaveWidth;
    for (int j = 0; j < 4; ++j) {
        const float x = cueX(left, view, j);
        const Argb c = cueColor(deck, j);
        line(canvas, x, kWaveTop, x, kWaveBottom, withAlpha(c, 0x1c), 8);
        line(canvas, x, kWaveTop, x, kWaveBottom, withAlpha(c, 0x5a), 3);
        line(canvas, x, kWaveTop, x, kWaveBottom, c, 1.3f);
        // The tag starts 10 pixels left of its line but is held inside the waveform. A cue at the
        // very start has its tag at left, one at the very end at right - 21.
        const float tx = std::min(std::max(x - 10, left), right - 21);
        roundFill(canvas, {tx, 216, 21, 18}, 3, c, 0, 0);
        label(canvas, digits[j], {tx, 215, 21, 18}, 11, 0xff09101b, true, TextAlign::Centre);
    }
}

// What an empty deck shows: a faint ripple and the load hint.
void placeholder(Canvas& canvas, float left, Argb accent, const RectF& wave) {
    for (int k = 0; k <= 535; k += 5) {
        // The product of two sines at different rates makes the ripple swell and fade. The half
        // height stays between -4 and 8, and a negative one merely swaps the line's ends.
        const float a = 2.0f + 6.0f * std::sin(0.049f * k) * std::sin(0.011f * k);
        const float x = left + static_cast<float>(k);
        line(canvas, x, kWaveCentre - a, x, kWaveCentre + a, withAlpha(accent, 0x23), 2);
    }
    label(canvas, "LOAD AUDIO TO FIND FOUR MUSICAL LOOPS", wave, 12, 0xff90a5bb, true, TextAlign::Centre);
}

// A running job veils the waveform and shows its progress.
void progressVeil(Canvas& canvas, float left, Argb accent, const DeckView& view, const RectF& wave) {
    canvas.fillRect(wave, 0x7d070c17);
    // Bar and percentage use the same fraction, so they agree: 0.5 fills 230 of 460 pixels and
    // reads 50%.
    const double p = unitFraction(view.progress);
    roundFill(canvas, {left + 40, 278, 460, 4}, 2, 0xff213041, 0, 0);
    roundFill(canvas, {left + 40, 278, static_cast<float>(460 * p), 4}, 2, accent, 0, 0);
    label(canvas, wide(view.status) + "  " + wholeNumber(p * 100) + "%", {left + 20, 234, 500, 28}, 12, kText, true,
          TextAlign::Centre);
}

}  // namespace

void NativeEditor::Impl::paintDeck(Canvas& canvas, int deck) {
    const DeckView& view = snapshot.decks[deck];
    const float x0 = static_cast<float>(kDeckX[deck]);
    const Argb accent = deckAccent(deck);
    panel(canvas, {x0, 108, 572, 360}, accent);
    label(canvas, deck == 0 ? "DECK A" : "DECK B", {x0 + 16, 118, 72, 25}, 13, accent, true, TextAlign::Near);
    label(canvas, wide(view.title), {x0 + 92, 117, 436, 26}, 15, kText, true, TextAlign::Near);
    roundFill(canvas, {x0 + 544, 127, 6, 6}, 3, view.loaded ? accent : 0xff425060, 0, 0);
    // A failure outlasts the job, so it stays in view on a deck that still holds its track.
    const bool idle = view.loaded && !view.busy && view.failure.empty();
    // The job text also stands in for the information line on a deck without a track, where tempo,
    // key and length would mean nothing.
    label(canvas, idle ? informationLine(view) : wide(deckJobText(view)), {x0 + 16, 187, 348, 23}, 11,
          view.busy ? accent : kMuted, false, TextAlign::Near);
    label(canvas, "DRAG CUES  \u00b7  SHIFT = FREE", {x0 + 362, 187, 194, 23}, 10, kMuted, false, TextAlign::Far);
    paintWave(canvas, deck);
    label(canvas, "GRID BPM", {x0 + 16, 319, 65, 20}, 9.5f, kMuted, true, TextAlign::Near);
    label(canvas, "SOURCE KEY", {x0 + 82, 319, 108, 20}, 9.5f, kMuted, true, TextAlign::Near);
    label(canvas, "STEM SOURCE", {x0 + 198, 319, 126, 20}, 9.5f, kMuted, true, TextAlign::Near);
    label(canvas, view.stemsReady ? "STEMS READY" : "SOURCE TOOLS", {x0 + 332, 319, 224, 20}, 9.5f,
          view.stemsReady ? accent : kMuted, true, TextAlign::Far);
    label(canvas, "LOOP PADS", {x0 + 16, 370, 160, 18}, 9.5f, kMuted, true, TextAlign::Near);
    label(canvas, "TOGGLE TO PLAY  /  STACK FREELY", {x0 + 216, 370, 340, 18}, 9.5f, kMuted, false, TextAlign::Far);
}

void NativeEditor::Impl::paintWave(Canvas& canvas, int deck) {
    const DeckView& view = snapshot.decks[deck];
    const Argb accent = deckAccent(deck);
    const float left = waveLeft(deck);
    const RectF wave{left, kWaveTop, kWaveWidth, kWaveHeight};
    roundFill(canvas, wave, 7, 0xff060d17, withAlpha(accent, 0x2d), 1);
    canvas.save();
    // Grid lines, loop regions and the 8 pixel cue strokes can cross the edges. The clip keeps
    // them inside the area that is invalidated for the waveform, and the restore at the end frees
    // the captions paintDeck draws afterwards.
    canvas.clip(wave);
    for (int i = 1; i <= 3; ++i) {
        const float y = kWaveTop + 25.0f * i;
        line(canvas, left, y, left + kWaveWidth, y, 0x187ea0b4, 1);
    }
    // The duration test protects the divisions in the helpers. It is false for NaN as well, so a
    // loaded deck without a usable length shows the placeholder.
    if (view.loaded && view.duration > 0) {
        const double bar = barSeconds(view.bpm);
        barGrid(canvas, left, view, bar);
        loopRegions(canvas, left, deck, view, loopBarsFor(snapshot.params[kParamLoopLength]) * bar);
        // The peaks cover grid and regions; playhead and markers come later so that they stay
        // readable on top of them.
        peaks(canvas, left, accent, view.waveform);
        playhead(canvas, left, view);
        cueMarkers(canvas, left, deck, view);
    } else {
        placeholder(canvas, left, accent, wave);
    }
    // Outside the branch above, so a job on a still empty deck veils the placeholder in the same
    // way.
    if (view.busy) progressVeil(canvas, left, accent, view, wave);
    canvas.restore();
}

}  // namespace qrv
