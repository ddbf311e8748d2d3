// The drawing functions every painting of the editor shares, on the drawing interface, and the
// small rules the deck panels and the loop pads have in common.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "app/editor/Canvas.h"
#include "shared/Types.h"

namespace qrv {

void line(Canvas& canvas, float x1, float y1, float x2, float y2, Argb colour, float width);

// Appends a closed rectangle with rounded corners: four quarter arcs in d x d boxes, d the
// smallest of twice the radius, the width and the height (so a large radius makes the short
// sides round).
void roundedPath(Path& path, const RectF& rect, float radius);

// Fills the rounded rectangle, then strokes its outline unless the outline is fully transparent.
// A rectangle without width or height draws nothing.
void roundFill(Canvas& canvas, const RectF& rect, float radius, Argb fill, Argb outline, float outlineWidth);

// One line of text in the user-interface font, `size` pixels high, centred vertically in the
// rectangle, trimmed with an ellipsis when it does not fit.
void label(Canvas& canvas, const std::string& text, const RectF& rect, float size, Argb colour, bool bold,
           TextAlign align);

// A section panel: a dark rounded body outlined in the accent, a faint sheen fading downward and
// a highlight along the top. Painted once and kept as a layer where the canvas can.
void panel(Canvas& canvas, const RectF& rect, Argb accent);

// A key for a layer (see Canvas::layer) from what its look depends on.
std::uint64_t layerKey(const char* name, std::initializer_list<double> values);

// The colour of a deck's cue (0..3), shared by its waveform marks and its loop pad.
Argb cueColor(int deck, int cue);

// How many of the output meter's segments are lit: segment i (0..21) is lit when the level is above
// i / 22, so the lit ones are always the first.
int meterSegmentsLit(float level);
constexpr int kMeterSegments = 22;

// What a deck says of its jobs: the running job's status, else the message of its last failed
// job, else its status.
std::string deckJobText(const DeckView& view);

// Whole seconds as "m:ss", rounded down; negative and unknown times read 0:00.
std::string minutesSeconds(double seconds);

// A value with no decimals ("%.0f", always with the classic conventions).
std::string wholeNumber(double value);

// A position or progress held to 0..1; an unknown one counts as 0.
double unitFraction(double value);

}  // namespace qrv
