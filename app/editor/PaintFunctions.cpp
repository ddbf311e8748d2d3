/*
 * Draws the editor's shared shapes on a Canvas and turns numbers and deck states into colours,
 * layer keys and short texts. roundedPath supplies the outline for roundFill and for the sheen in
 * panel, and panel hands its whole painting to the canvas as a layer identified by layerKey. No
 * function keeps state between calls, so a result depends only on the arguments and the canvas.
 */
#include "app/editor/PaintFunctions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/editor/Palette.h"

namespace qrv {

void line(Canvas& canvas, float x1, float y1, float x2, float y2, Argb colour, float width) {
    canvas.line(x1, y1, x2, y2, Pen{colour, width, false});
}

void roundedPath(Path& path, const RectF& rect, float radius) {
    // A rectangle of 300 by 20 with radius 15 gets d = min(30, 300, 20) = 20, so its short sides
    // become half circles instead of arcs that overlap.
    const float d = std::min({2.0f * radius, rect.width, rect.height});
    const float x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    // The corners must stay in this order, from top left clockwise, because each arc starts at the
    // end of the side that leads to it.
    path.arc({x, y, d, d}, 180, 90);
    path.arc({x + w - d, y, d, d}, 270, 90);
    path.arc({x + w - d, y + h - d, d, d}, 0, 90);
    path.arc({x, y + h - d, d, d}, 90, 90);
    path.close();
}

void roundFill(Canvas& canvas, const RectF& rect, float radius, Argb fill, Argb outline, float outlineWidth) {
    // Written as a negated comparison so that a NaN size is turned away too.
    if (!(rect.width > 0) || !(rect.height > 0)) return;
    Path path;
    roundedPath(path, rect, radius);
    canvas.fill(path, fill);
    // Compares the alpha byte: anything above 0x00ffffff has an alpha of at least 1.
    if (outline > 0x00ffffffu) canvas.stroke(path, Pen{outline, outlineWidth, false});
}

void label(Canvas& canvas, const std::string& text, const RectF& rect, float size, Argb colour, bool bold,
           TextAlign align) {
    canvas.text(text, rect, TextStyle{size, bold, colour, align});
}

void panel(Canvas& canvas, const RectF& rect, Argb accent) {
    // Draws on the canvas it is given, not the outer one, because a layer may supply its own.
    const auto paint = [&](Canvas& c) {
        roundFill(c, rect, 15, 0xe00d141f, withAlpha(accent, 0x4d), 1);
        if (rect.width > 0 && rect.height > 0) {
            Path sheen;
            roundedPath(sheen, rect, 15);
            c.fill(sheen, Brush::linear({rect.x, rect.y}, 0x0edaf2ff, {rect.x, rect.y + rect.height}, 0x00daf2ff));
        }
        line(c, rect.x + 19, rect.y + 1, rect.x + rect.width - 19, rect.y + 1, 0x28cdeeff, 1);
    };
    // The sum is not finite as soon as one part is not. No usable bounds can be rounded from that,
    // so the panel is painted directly, without a layer.
    if (!std::isfinite(rect.x + rect.y + rect.width + rect.height)) return paint(canvas);
    // The outline reaches half a pixel past the rectangle.
    const float left = std::floor(rect.x) - 1, top = std::floor(rect.y) - 1;
    // Rounded outwards to whole pixels with one to spare. With x = 10.5 and width 100, left is 9
    // and the right edge is 111 + 1 = 112, so the layer is 103 wide.
    const RectF bounds{left, top, std::ceil(rect.x + rect.width) + 1 - left, std::ceil(rect.y + rect.height) + 1 - top};
    // The key must cover everything the painting depends on. A new input to the lambda belongs in
    // this list as well, or an outdated layer could be shown.
    canvas.layer(layerKey("panel", {rect.x, rect.y, rect.width, rect.height, static_cast<double>(accent)}), bounds,
                 paint);
}

std::uint64_t layerKey(const char* name, std::initializer_list<double> values) {
    // FNV-1a over the name and the values' bytes.
    std::uint64_t hash = 14695981039346656037ull;
    const auto add = [&](const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            hash ^= static_cast<const unsigned char*>(data)[i];
            hash *= 1099511628211ull;
        }
    };
    add(name, std::strlen(name));
    // Hashes the bytes, not the numeric values, so 0.0 and -0.0 give different keys.
    for (const double v : values) add(&v, sizeof v);
    return hash;
}

Argb cueColor(int deck, int cue) {
    static constexpr std::array<Argb, 8> values = {0xff6affec, 0xffffd577, 0xffa9ddff, 0xffc7f69b,
                                                   0xffed91ff, 0xffffc386, 0xffb4bdff, 0xffffa8c7};
    if (deck < 0 || deck > 1 || cue < 0 || cue > 3) return kMuted;
    // Four colours per deck: deck 1, cue 2 is entry 6.
    return values[deck * 4 + cue];
}

// A level of 0.1 lights three segments, being above 2/22 (0.091) but not 3/22 (0.136). NaN fails
// the first comparison and lights none. The divisor has to match kMeterSegments.
int meterSegmentsLit(float level) {
    int lit = 0;
    while (lit < kMeterSegments && level > static_cast<float>(lit) / 22.0f) ++lit;
    return lit;
}

std::string deckJobText(const DeckView& view) {
    return view.busy || view.failure.empty() ? view.status : view.failure;
}

std::string minutesSeconds(double seconds) {
    // Held below the largest int, so the conversion is always defined.
    const double whole = std::isfinite(seconds) ? std::clamp(std::floor(seconds), 0.0, 2147483647.0) : 0.0;
    const long long total = static_cast<long long>(whole);
    char buffer[32];
    // Minutes are not split into hours: 125.9 reads 2:05 and 3725 reads 62:05.
    std::snprintf(buffer, sizeof buffer, "%d:%02d", static_cast<int>(total / 60), static_cast<int>(total % 60));
    return buffer;
}

std::string wholeNumber(double value) {
    // Large enough for the largest double, which has 309 digits, and a sign.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

double unitFraction(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }

}  // namespace qrv
