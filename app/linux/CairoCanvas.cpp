/*
 * Turns canvas calls into cairo and Pango drawing, and shows frames on a window through images. A
 * drawing call builds a fresh path, sets its brush or pen and lets cairo consume the path, so
 * nothing hangs on what the call before left behind. paintBuffered reads from the target's clip
 * which parts need painting, runs the callback into one image per part and copies it over. Within
 * a painting, layer reuses finished pictures from a store that each thread has for itself. A cairo
 * context that has failed once stays failed, which is why odd numbers are filtered and statuses
 * checked.
 */
#include "app/linux/CairoCanvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qrv {

namespace {

constexpr double kPi = 3.14159265358979323846;

double radians(double degrees) { return degrees * kPi / 180.0; }

bool finite(const RectF& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Zero and negative sizes count as nothing to draw, as do NaN and infinity in any of the four
// numbers.
bool drawable(const RectF& r) { return finite(r) && r.width > 0 && r.height > 0; }

// One byte of the colour as 0 to 1. For 0x80ff4000, shift 24 gives alpha 128/255 = 0.502, shift 16
// red 1.0, shift 8 green 0.251 and shift 0 blue 0.
double channel(Argb colour, int shift) { return ((colour >> shift) & 0xff) / 255.0; }

void addStop(cairo_pattern_t* pattern, double offset, Argb colour) {
    cairo_pattern_add_color_stop_rgba(pattern, offset, channel(colour, 16), channel(colour, 8), channel(colour, 0),
                                      channel(colour, 24));
}

// Text as the window system's ClearType grid fitting comes closest on cairo: grey anti-aliasing,
// slight hinting, metrics fitted to whole pixels.
void setTextOptions(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    // With metrics on, glyph advances are rounded to whole pixels, so a word keeps its width
    // wherever it stands.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context, options);
    // The Pango context keeps its own copy of the options.
    cairo_font_options_destroy(options);
}

// These deleters let unique_ptr give each C object back through its own library's call, on early
// returns too.
struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
struct FontDeleter {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
struct TextDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
// Destroying only drops one reference; a context that still draws on the surface or uses it as
// source keeps it alive.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

// A linear gradient that starts over beyond its two points, as a tiled gradient brush does.
cairo_pattern_t* gradientPattern(const Brush& brush) {
    // The caller owns the returned pattern and must destroy it.
    cairo_pattern_t* pattern = cairo_pattern_create_linear(brush.from.x, brush.from.y, brush.to.x, brush.to.y);
    addStop(pattern, 0.0, brush.colour);
    addStop(pattern, 1.0, brush.toColour);
    // Between x = 0 and x = 100, a point at x = 150 gets the colour of x = 50.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    return pattern;
}

// NaN is not whole, but infinity passes, so callers test for finite values first.
bool whole(float v) { return std::floor(v) == v; }

// Layers kept as images, for the thread that paints. Only a handful exist (the backdrop and the
// section panels); should many come, the store starts over.
class LayerStore {
public:
    LayerStore() = default;
    // A copy would hold the same image pointers and destroy them a second time.
    LayerStore(const LayerStore&) = delete;
    LayerStore& operator=(const LayerStore&) = delete;
    ~LayerStore() { clear(); }

    // The same key under other bounds is a different entry. The image stays the store's; it is
    // valid until a later keep empties the store, so use it at once or take a reference.
    cairo_surface_t* find(std::uint64_t key, const RectF& bounds) const {
        for (const Entry& e : entries) {
            if (e.key == key && e.bounds.x == bounds.x && e.bounds.y == bounds.y && e.bounds.width == bounds.width &&
                e.bounds.height == bounds.height) {
                return e.image;
            }
        }
        return nullptr;
    }

    // Takes over the image.
    void keep(std::uint64_t key, const RectF& bounds, cairo_surface_t* image) {
        // The 33rd image empties the store and becomes its only entry. Duplicates are not looked
        // for here: layer calls keep only after find has returned nothing.
        if (entries.size() >= kMostLayers) clear();
        entries.push_back({key, bounds, image});
    }

private:
    static constexpr std::size_t kMostLayers = 32;
    struct Entry {
        std::uint64_t key;
        RectF bounds;
        cairo_surface_t* image;
    };

    void clear() {
        for (const Entry& e : entries) cairo_surface_destroy(e.image);
        entries.clear();
    }

    std::vector<Entry> entries;
};

LayerStore& layers() {
    // One store per thread, so no lock is needed, and the images go when the thread ends.
    thread_local LayerStore store;
    return store;
}

// A kept image lands on whole pixels only where the context neither scales nor shifts by parts
// of a pixel.
bool keepable(cairo_t* cr, const RectF& bounds) {
    // Fractions are refused because the image size is cut to int. The upper limit of 8192 on each
    // side caps an image at 8192 x 8192 x 4 bytes = 256 MiB.
    if (!finite(bounds) || !whole(bounds.x) || !whole(bounds.y) || !whole(bounds.width) || !whole(bounds.height) ||
        bounds.width <= 0 || bounds.height <= 0 || bounds.width > 8192 || bounds.height > 8192) {
        return false;
    }
    double scaleX = 1, scaleY = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &scaleX, &scaleY);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // A shift of 10 keeps image pixels on target pixels; 10.5 would spread each over two and blur
    // the picture. On a target with device scale 2 this is false, so layer then paints directly
    // each time.
    return scaleX == 1 && scaleY == 1 && m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 &&
           std::floor(m.x0) == m.x0 && std::floor(m.y0) == m.y0;
}

}  // namespace

CairoCanvas::CairoCanvas(cairo_t* context) : cr(context) { cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST); }

void CairoCanvas::setSource(const Brush& brush) {
    if (!brush.gradient) {
        cairo_set_source_rgba(cr, channel(brush.colour, 16), channel(brush.colour, 8), channel(brush.colour, 0),
                              channel(brush.colour, 24));
        return;
    }
    cairo_pattern_t* pattern = gradientPattern(brush);
    // The context takes its own reference to the pattern, so ours is dropped right after.
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
}

// Sets every line property anew, since a cairo context keeps width and dashes from one stroke to
// the next.
void CairoCanvas::setPen(const Pen& pen) {
    setSource(pen.colour);
    cairo_set_line_width(cr, pen.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    if (pen.dotted) {
        // Dots as long as the line is wide: a width of 2 gives 2 on, 2 off. The butt caps matter,
        // as square caps would fill the gaps.
        const double dots[] = {pen.width, pen.width};
        cairo_set_dash(cr, dots, 2, 0);
    } else {
        // Without this, a solid line after a dotted one would come out dotted.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
}

// An arc of the ellipse in `box`, joined to the current point. An empty box leaves only its
// centre, since a scale of zero would put the context into its error state.
void CairoCanvas::addArc(const RectF& box, float startDegrees, float sweepDegrees) {
    if (!finite(box) || !std::isfinite(startDegrees) || !std::isfinite(sweepDegrees)) return;
    const double cx = box.x + box.width / 2.0, cy = box.y + box.height / 2.0;
    if (box.width <= 0 || box.height <= 0) {
        cairo_line_to(cr, cx, cy);
        return;
    }
    // Angles grow clockwise on the screen, because y points down. In a box at (10, 20) of 40 x 20
    // the centre is (30, 30); 0 degrees is (50, 30) and 90 degrees is the bottom, (30, 40).
    const double from = radians(startDegrees), to = radians(startDegrees + sweepDegrees);
    // The unit circle is stretched into the ellipse by the matrix alone. Restoring brings the
    // matrix back but keeps the path, so a later stroke has an even line width instead of a
    // stretched one.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, box.width / 2.0, box.height / 2.0);
    // cairo_arc raises the end angle until it lies past the start. From 90 with a sweep of -90 it
    // would go the long way round, 270 degrees; the negative form goes back the 90.
    if (sweepDegrees >= 0) {
        cairo_arc(cr, 0, 0, 1, from, to);
    } else {
        cairo_arc_negative(cr, 0, 0, 1, from, to);
    }
    cairo_restore(cr);
}

void CairoCanvas::addPath(const Path& path) {
    cairo_new_path(cr);
    for (const Path::Element& e : path.elements()) {
        switch (e.op) {
        case Path::Op::Move:
            cairo_move_to(cr, e.x, e.y);
            break;
        case Path::Op::Line:
            cairo_line_to(cr, e.x, e.y);
            break;
        case Path::Op::Arc:
            addArc(e.box, e.start, e.sweep);
            break;
        case Path::Op::Close:
            cairo_close_path(cr);
            // After closing, cairo's current point is the start of the closed figure, and an arc
            // that follows would be joined to it by a line. A new sub-path has no current point.
            cairo_new_sub_path(cr);
            break;
        }
    }
}

void CairoCanvas::fill(const Path& path, const Brush& brush) {
    addPath(path);
    // Gradient points are read in the coordinates in force at this call, the same ones the path
    // was built in.
    setSource(brush);
    cairo_fill(cr);
}

void CairoCanvas::stroke(const Path& path, const Pen& pen) {
    addPath(path);
    setPen(pen);
    cairo_stroke(cr);
}

void CairoCanvas::fillRect(const RectF& rect, const Brush& brush) {
    if (!drawable(rect)) return;
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    setSource(brush);
    cairo_fill(cr);
}

void CairoCanvas::fillEllipse(const RectF& bounds, const Brush& brush) {
    if (!drawable(bounds)) return;
    cairo_new_path(cr);
    addArc(bounds, 0, 360);
    // The sweep ends where it began, at the middle of the right edge; closing joins the ends.
    cairo_close_path(cr);
    setSource(brush);
    cairo_fill(cr);
}

void CairoCanvas::strokeEllipse(const RectF& bounds, const Pen& pen) {
    if (!drawable(bounds)) return;
    cairo_new_path(cr);
    addArc(bounds, 0, 360);
    // Closed, the outline has a join there instead of two butt ends.
    cairo_close_path(cr);
    setPen(pen);
    cairo_stroke(cr);
}

void CairoCanvas::strokeArc(const RectF& bounds, float startDegrees, float sweepDegrees, const Pen& pen) {
    if (!drawable(bounds)) return;
    // With no current point the arc starts by itself, with no line leading to it, and it stays
    // open.
    cairo_new_path(cr);
    addArc(bounds, startDegrees, sweepDegrees);
    setPen(pen);
    cairo_stroke(cr);
}

void CairoCanvas::line(float x1, float y1, float x2, float y2, const Pen& pen) {
    cairo_new_path(cr);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    setPen(pen);
    cairo_stroke(cr);
}

void CairoCanvas::text(const std::string& text, const RectF& rect, const TextStyle& style) {
    // Written as a negated comparison so that a NaN size is turned away too.
    if (text.empty() || !drawable(rect) || !(style.size > 0) || !std::isfinite(style.size)) return;
    // Pango refuses malformed UTF-8; such bytes are shown as replacement characters instead.
    const std::unique_ptr<gchar, TextDeleter> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    // One layout serves every text of the thread: making a Pango context per text costs more than
    // laying the text out.
    thread_local const std::unique_ptr<PangoLayout, LayoutDeleter> layout = [] {
        PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        setTextOptions(context);
        PangoLayout* made = pango_layout_new(context);
        // The layout holds its own reference to the context.
        g_object_unref(context);
        return std::unique_ptr<PangoLayout, LayoutDeleter>(made);
    }();
    // The shared layout may last have served another context, so it is fitted to the matrix and
    // target of this one first.
    pango_cairo_update_layout(cr, layout.get());

    const std::unique_ptr<PangoFontDescription, FontDeleter> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), kUiFontFamily);
    // Absolute means pixels, not points that depend on the screen's resolution: size 14 becomes 14
    // x 1024 = 14336 Pango units.
    pango_font_description_set_absolute_size(font.get(), style.size * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // As the layout is shared, each property used here is set on every call; one left out would
    // carry over from the text before.
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    // Width and ellipsis together keep the text on one line and end it with dots where it is too
    // long.
    pango_layout_set_width(layout.get(), static_cast<int>(rect.width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout.get(), style.align == TextAlign::Near     ? PANGO_ALIGN_LEFT
                                             : style.align == TextAlign::Centre ? PANGO_ALIGN_CENTER
                                                                                : PANGO_ALIGN_RIGHT);
    pango_layout_set_text(layout.get(), valid.get(), -1);

    PangoRectangle logical;
    // The logical rectangle counts the font's ascent and descent, not the ink, so "ace" and "Agp"
    // sit on the same baseline.
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    const double lineHeight = static_cast<double>(logical.height) / PANGO_SCALE;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    setSource(style.colour);
    // The move follows the clip, which uses up the path and the current point with it. With y =
    // 10, height 30 and a line of 18 the text starts at 16; a taller line sticks out equally above
    // and below and is cut by the clip.
    cairo_move_to(cr, rect.x, rect.y + (rect.height - lineHeight) / 2.0);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

void CairoCanvas::save() { cairo_save(cr); }

void CairoCanvas::restore() { cairo_restore(cr); }

// A clip only ever narrows the one in force, and restore is the way back. A rectangle that is not
// finite leaves the path empty, and clipping to an empty path shuts out all drawing.
void CairoCanvas::clip(const RectF& rect) {
    cairo_new_path(cr);
    if (finite(rect)) cairo_rectangle(cr, rect.x, rect.y, std::max(rect.width, 0.0f), std::max(rect.height, 0.0f));
    cairo_clip(cr);
}

bool CairoCanvas::reaches(const RectF& area) const {
    // When in doubt the answer is yes, so an element is painted rather than left out.
    if (!finite(area)) return true;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    // Tested against the box around the clip. Touching does not count: an area from 0 to 10 does
    // not reach a clip from 10 to 20.
    return area.x < x2 && area.x + area.width > x1 && area.y < y2 && area.y + area.height > y1;
}

void CairoCanvas::layer(std::uint64_t key, const RectF& bounds, const std::function<void(Canvas&)>& paint) {
    if (!keepable(cr, bounds)) {
        paint(*this);
        return;
    }
    // Key and bounds alone decide. The callback does not run on a hit, so a caller whose picture
    // changes must pass another key.
    cairo_surface_t* image = layers().find(key, bounds);
    if (image == nullptr) {
        std::unique_ptr<cairo_surface_t, SurfaceDeleter> made(cairo_image_surface_create(
            CAIRO_FORMAT_ARGB32, static_cast<int>(bounds.width), static_cast<int>(bounds.height)));
        const std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(made.get()));
        // Creating a context on a failed surface gives a context in error, so this one test covers
        // both.
        if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
            paint(*this);
            return;
        }
        // The callback keeps its usual coordinates: with bounds.x = 200, x = 200 falls on the
        // image's column 0.
        cairo_translate(context.get(), -bounds.x, -bounds.y);
        {
            CairoCanvas canvas(context.get());
            paint(canvas);
        }
        cairo_surface_flush(made.get());
        // Painting itself can put the context into error. Such an image is not kept, and the layer
        // is painted afresh on the canvas.
        if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
            paint(*this);
            return;
        }
        image = made.get();
        // The store owns the image from here on; the plain pointer was taken before release for
        // the drawing below.
        layers().keep(key, bounds, made.release());
    }
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, bounds.x, bounds.y, bounds.width, bounds.height);
    cairo_set_source_surface(cr, image, bounds.x, bounds.y);
    cairo_fill(cr);
    cairo_restore(cr);
}

namespace {

// A rectangle of whole pixels of the frame.
struct PaintedPart {
    int left = 0, top = 0, right = 0, bottom = 0;
    // Parts clamped to a frame they lie outside of collapse and come out empty here.
    bool empty() const { return right <= left || bottom <= top; }
};

// Repainted one by one up to this many; beyond, the rectangle around them all.
constexpr int kMostParts = 8;

PaintedPart heldPart(double x1, double y1, double x2, double y2, int width, int height) {
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return {};
    const auto held = [](double v, int most) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(most))); };
    // Rounded outwards so that no partly covered pixel is missed, then held within the frame: 10.2
    // to 19.5 becomes 10 to 20, and -3 to 130 in a width of 100 becomes 0 to 100.
    return {held(std::floor(x1), width), held(std::floor(y1), height), held(std::ceil(x2), width),
            held(std::ceil(y2), height)};
}

// The parts of the frame that the target lets through: where the window system asks for only the
// areas that changed, only those are painted, each on its own. At a scale of parts of a pixel an
// image could not start on a whole device pixel, so the whole frame is painted.
std::vector<PaintedPart> partsLetThrough(cairo_t* target, int width, int height, double scaleX, double scaleY) {
    // At a scale of 1.25 a part starting at 3 would begin at device pixel 3.75.
    if (std::floor(scaleX) != scaleX || std::floor(scaleY) != scaleY) return {{0, 0, width, height}};
    std::vector<PaintedPart> parts;
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(target);
    // A clip that is not made of rectangles gives an error status and goes on to the bounding box
    // below. Success with no rectangles means an empty clip, and nothing is painted.
    if (list->status == CAIRO_STATUS_SUCCESS && list->num_rectangles <= kMostParts) {
        for (int i = 0; i < list->num_rectangles; ++i) {
            const cairo_rectangle_t& r = list->rectangles[i];
            const PaintedPart part = heldPart(r.x, r.y, r.x + r.width, r.y + r.height, width, height);
            if (!part.empty()) parts.push_back(part);
        }
        cairo_rectangle_list_destroy(list);
        return parts;
    }
    // The list must be given back even when its status is an error.
    cairo_rectangle_list_destroy(list);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(target, &x1, &y1, &x2, &y2);
    const PaintedPart part = heldPart(x1, y1, x2, y2, width, height);
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Paints the frame into an image that holds only the part, then shows the part on the target.
void paintPart(cairo_t* target, const PaintedPart& part, double scaleX, double scaleY,
               const std::function<void(Canvas&)>& paint) {
    const std::unique_ptr<cairo_surface_t, SurfaceDeleter> image(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil((part.right - part.left) * scaleX)),
                                   static_cast<int>(std::ceil((part.bottom - part.top) * scaleY))));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return;
    // The offset counts in device pixels, hence the scale: with left = 30 at scale 2 it is -60,
    // and x = 30 of the frame lands on the image's first column.
    cairo_surface_set_device_scale(image.get(), scaleX, scaleY);
    // The frame is painted in the coordinates of the whole.
    cairo_surface_set_device_offset(image.get(), -part.left * scaleX, -part.top * scaleY);
    const std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(image.get()));
    if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return;
    {
        CairoCanvas canvas(context.get());
        paint(canvas);
    }
    cairo_surface_flush(image.get());
    cairo_save(target);
    cairo_new_path(target);
    cairo_rectangle(target, part.left, part.top, part.right - part.left, part.bottom - part.top);
    cairo_clip(target);
    // Placed at 0, 0 because the image's own device offset already moves it to the part's
    // position.
    cairo_set_source_surface(target, image.get(), 0, 0);
    // Source replaces the target's pixels, alpha included, instead of blending with what was
    // there. The clip above confines this to the part.
    cairo_set_operator(target, CAIRO_OPERATOR_SOURCE);
    cairo_paint(target);
    cairo_restore(target);
}

}  // namespace

void paintBuffered(cairo_t* target, int width, int height, const std::function<void(Canvas&)>& paint) {
    if (width <= 0 || height <= 0) return;
    // On a screen of more than one device pixel per pixel the image has as many.
    double scaleX = 1, scaleY = 1;
    cairo_surface_get_device_scale(cairo_get_target(target), &scaleX, &scaleY);
    // Also catches NaN. A scale out of range makes both 1, and cairo stretches the image when
    // showing it.
    if (!(scaleX >= 1 && scaleX <= 4 && scaleY >= 1 && scaleY <= 4)) scaleX = scaleY = 1;
    // The callback runs once per part, or not at all for an empty clip, so it must draw the same
    // frame each time.
    for (const PaintedPart& part : partsLetThrough(target, width, height, scaleX, scaleY)) {
        paintPart(target, part, scaleX, scaleY, paint);
    }
}

}  // namespace qrv
