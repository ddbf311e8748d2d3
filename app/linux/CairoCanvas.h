// The drawing interface on cairo, with text laid out by Pango.
#pragma once

#include <cairo.h>

#include <functional>

#include "app/editor/Canvas.h"

namespace qrv {

// The Debian-packaged sans-serif the editor uses in place of the Windows user-interface font,
// at the same pixel sizes.
inline constexpr const char* kUiFontFamily = "Open Sans";

class CairoCanvas final : public Canvas {
public:
    // Draws on `context`, which the caller owns; every element is anti-aliased.
    explicit CairoCanvas(cairo_t* context);

    void fill(const Path& path, const Brush& brush) override;
    void stroke(const Path& path, const Pen& pen) override;
    void fillRect(const RectF& rect, const Brush& brush) override;
    void fillEllipse(const RectF& bounds, const Brush& brush) override;
    void strokeEllipse(const RectF& bounds, const Pen& pen) override;
    void strokeArc(const RectF& bounds, float startDegrees, float sweepDegrees, const Pen& pen) override;
    void line(float x1, float y1, float x2, float y2, const Pen& pen) override;
    void text(const std::string& text, const RectF& rect, const TextStyle& style) override;
    void save() override;
    void restore() override;
    void clip(const RectF& rect) override;
    bool reaches(const RectF& area) const override;
    void layer(std::uint64_t key, const RectF& bounds, const std::function<void(Canvas&)>& paint) override;

private:
    void setSource(const Brush& brush);
    void setPen(const Pen& pen);
    void addPath(const Path& path);
    void addArc(const RectF& box, float startDegrees, float sweepDegrees);

    cairo_t* cr;
};

// Paints a width x height frame into an image of its own, then shows it on `target` in one step,
// so no partial frame is ever seen. Only the areas the target's clip lets through are painted
// (each of a few rectangles into an image of its own), pixel for pixel as in the whole frame.
// When an image cannot be made, nothing new is shown there.
void paintBuffered(cairo_t* target, int width, int height, const std::function<void(Canvas&)>& paint);

}  // namespace qrv
