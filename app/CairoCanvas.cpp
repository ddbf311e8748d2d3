/*
 * Turns each drawing call into a path or text layout and paints it at once on the caller's cairo
 * context. Colour, line width and the current path are state of that context, so every method sets
 * the colour and width it needs before painting. Changes to the transform, dash pattern or clip
 * are bracketed by cairo_save and cairo_restore so that they don't reach the next element.
 * Rectangles without area are turned away before the context is touched.
 */
#include "app/CairoCanvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace qrv {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Looks at the alpha byte alone, so 0x00ffffff counts as no colour and its drawing step is
// skipped.
bool visible(Argb colour) { return (colour >> 24) != 0; }

}  // namespace

CairoCanvas::CairoCanvas(cairo_t* context) : cr(context) { cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST); }

// Cairo expects components from 0 to 1 that are not premultiplied, so red, green and blue stay
// unscaled by alpha. For example, 0xb4f1f7ff gets alpha 180 / 255, about 0.71.
void CairoCanvas::setColour(Argb colour) {
    cairo_set_source_rgba(cr, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0, (colour & 0xff) / 255.0,
                          (colour >> 24) / 255.0);
}

// Four quarter arcs with a d x d box each, d the smallest of twice the radius, the width and the
// height, so a radius too large for the rectangle makes its short sides round.
void CairoCanvas::roundedPath(const RectF& rect, float radius) {
    // A radius of 6 in a 100 x 8 rectangle gives d = 8 and r = 4, so the left and right sides
    // become half circles.
    const double d = std::min({2.0 * radius, static_cast<double>(rect.width), static_cast<double>(rect.height)});
    const double r = d / 2;
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    // Without this, cairo_arc would join any leftover current point to the first corner with a
    // line.
    cairo_new_path(cr);
    // With y pointing down, growing angles run clockwise: top left, top right, bottom right,
    // bottom left. Cairo adds the straight sides itself, as each arc is joined to the end of the
    // one before.
    cairo_arc(cr, x + r, y + r, r, kPi, 1.5 * kPi);
    cairo_arc(cr, x + w - r, y + r, r, 1.5 * kPi, 2 * kPi);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, 0.5 * kPi);
    cairo_arc(cr, x + r, y + h - r, r, 0.5 * kPi, kPi);
    cairo_close_path(cr);
}

void CairoCanvas::fillRect(const RectF& rect, Argb colour) {
    if (rect.width <= 0 || rect.height <= 0) return;
    setColour(colour);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(cr);
}

// The outline is centred on the path, so half its width falls outside rect; callers must leave
// room for it.
void CairoCanvas::roundRect(const RectF& rect, float radius, Argb fill, Argb outline, float outlineWidth) {
    if (rect.width <= 0 || rect.height <= 0) return;
    roundedPath(rect, radius);
    setColour(fill);
    cairo_fill_preserve(cr);
    if (visible(outline) && outlineWidth > 0) {
        setColour(outline);
        cairo_set_line_width(cr, outlineWidth);
        cairo_stroke_preserve(cr);
    }
    // The preserve calls above keep the path for the next step, so it has to be dropped here.
    cairo_new_path(cr);
}

void CairoCanvas::ellipse(const RectF& bounds, Argb fill, Argb outline, float outlineWidth) {
    // A zero width or height would also make the scale below singular, which puts a cairo context
    // into a lasting error state.
    if (bounds.width <= 0 || bounds.height <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, bounds.x + bounds.width / 2.0, bounds.y + bounds.height / 2.0);
    cairo_scale(cr, bounds.width / 2.0, bounds.height / 2.0);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    // The path survives the restore because cairo stores its points already transformed. Stroking
    // must wait until the scale is gone, or the pen would be stretched with the unit circle and
    // the outline would be uneven on a non-square ellipse.
    cairo_restore(cr);
    if (visible(fill)) {
        setColour(fill);
        cairo_fill_preserve(cr);
    }
    if (visible(outline) && outlineWidth > 0) {
        setColour(outline);
        cairo_set_line_width(cr, outlineWidth);
        cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
}

void CairoCanvas::line(float x1, float y1, float x2, float y2, Argb colour, float width) {
    setColour(colour);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_stroke(cr);
}

void CairoCanvas::dottedRoundRect(const RectF& rect, float radius, Argb colour, float width) {
    if (rect.width <= 0 || rect.height <= 0) return;
    // Dash and gap are both as long as the line is wide.
    const double dots[] = {width, width};
    cairo_save(cr);
    cairo_set_dash(cr, dots, 2, 0);
    roundedPath(rect, radius);
    setColour(colour);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void CairoCanvas::text(const std::string& text, const RectF& rect, float size, Argb colour, bool bold,
                       TextAlign align) {
    if (text.empty() || rect.width <= 0 || rect.height <= 0) return;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kUiFontFamily);
    // An absolute size is in device units, not points, so the display's resolution setting does
    // not alter it.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so this one can go at once.
    pango_font_description_free(font);
    // Line breaks in the text are then shown as glyphs instead of starting new paragraphs.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    // Both the ellipsis and the alignment work against this width; without it neither would have
    // an edge to refer to.
    pango_layout_set_width(layout, static_cast<int>(rect.width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, align == TextAlign::Near     ? PANGO_ALIGN_LEFT
                                       : align == TextAlign::Centre ? PANGO_ALIGN_CENTER
                                                                    : PANGO_ALIGN_RIGHT);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    cairo_save(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    setColour(colour);
    // The logical height belongs to the line box, not to the ink, so captions with and without
    // descenders sit alike. A 28 pixel line in a 34 pixel rectangle starts 3 pixels down; a taller
    // one starts above it and is clipped.
    cairo_move_to(cr, rect.x, rect.y + (rect.height - logical.height) / 2.0);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

}  // namespace qrv
