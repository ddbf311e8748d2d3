// The drawing interface the editor paints through. Backends (cairo and Pango on Linux) sit behind
// it, so nothing that paints knows which one runs.
#pragma once

#include <cstdint>
#include <string>

namespace qrv {

// 32-bit colour, alpha in the top byte, then red, green and blue.
using Argb = std::uint32_t;

constexpr Argb withAlpha(Argb colour, std::uint32_t alpha) { return (alpha << 24) | (colour & 0x00ffffffu); }

// A rectangle in client pixels, in floating point.
struct RectF {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};

enum class TextAlign { Near, Centre, Far };

class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void fillRect(const RectF& rect, Argb colour) = 0;
    // A rectangle with rounded corners, filled, then outlined unless the outline is fully
    // transparent. The radius is held to half the shorter side.
    virtual void roundRect(const RectF& rect, float radius, Argb fill, Argb outline, float outlineWidth) = 0;
    virtual void ellipse(const RectF& bounds, Argb fill, Argb outline, float outlineWidth) = 0;
    virtual void line(float x1, float y1, float x2, float y2, Argb colour, float width) = 0;
    // A dotted rounded frame, as drawn around the control that has the keyboard focus.
    virtual void dottedRoundRect(const RectF& rect, float radius, Argb colour, float width) = 0;
    // One line of UTF-8 text in the user-interface font, `size` pixels high, centred vertically in
    // the rectangle and trimmed with an ellipsis when it does not fit.
    virtual void text(const std::string& text, const RectF& rect, float size, Argb colour, bool bold,
                      TextAlign align) = 0;
};

}  // namespace qrv
