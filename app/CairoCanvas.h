// The drawing interface on cairo, with text laid out by Pango.
#pragma once

#include <cairo.h>

#include "app/Canvas.h"

namespace qrv {

// The Debian-packaged sans-serif the editor uses in place of the Windows user-interface font,
// at the same pixel sizes.
inline constexpr const char* kUiFontFamily = "Open Sans";

class CairoCanvas final : public Canvas {
public:
    // Draws on `context`, which the caller owns; every element is anti-aliased.
    explicit CairoCanvas(cairo_t* context);

    void fillRect(const RectF& rect, Argb colour) override;
    void roundRect(const RectF& rect, float radius, Argb fill, Argb outline, float outlineWidth) override;
    void ellipse(const RectF& bounds, Argb fill, Argb outline, float outlineWidth) override;
    void line(float x1, float y1, float x2, float y2, Argb colour, float width) override;
    void dottedRoundRect(const RectF& rect, float radius, Argb colour, float width) override;
    void text(const std::string& text, const RectF& rect, float size, Argb colour, bool bold,
              TextAlign align) override;

private:
    void setColour(Argb colour);
    void roundedPath(const RectF& rect, float radius);

    cairo_t* cr;
};

}  // namespace qrv
