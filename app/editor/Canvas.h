// The drawing interface the editor paints through. Backends (cairo and Pango on Linux, GDI+ on
// Windows) sit behind it, so nothing that paints knows which one runs. Every element is
// anti-aliased; geometry is in pixels of the canvas, y pointing down, angles in degrees clockwise
// from the positive x axis.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qrv {

// 32-bit colour, alpha in the top byte, then red, green and blue.
using Argb = std::uint32_t;

constexpr Argb withAlpha(Argb colour, std::uint32_t alpha) { return (alpha << 24) | (colour & 0x00ffffffu); }
constexpr std::uint32_t alphaOf(Argb colour) { return colour >> 24; }

struct PointF {
    float x = 0.0f, y = 0.0f;
};

// A rectangle in client pixels, in floating point.
struct RectF {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};

// A solid colour, or a linear gradient between two points that repeats beyond them.
struct Brush {
    Argb colour = 0;  // the solid colour, or the gradient's colour at `from`
    bool gradient = false;
    PointF from, to;
    Argb toColour = 0;

    Brush(Argb solid) : colour(solid) {}  // NOLINT: a colour is a solid brush
    static Brush linear(PointF from, Argb fromColour, PointF to, Argb toColour) {
        Brush brush(fromColour);
        brush.gradient = true;
        brush.from = from;
        brush.to = to;
        brush.toColour = toColour;
        return brush;
    }
};

// A stroke with flat ends; a dotted pen draws dots and gaps as long as the pen is wide.
struct Pen {
    Argb colour = 0;
    float width = 1.0f;
    bool dotted = false;
};

// Figures of straight lines and arcs of ellipses. An element after the first of a figure is joined
// to the figure's current point by a straight line, as an arc that does not start where the last
// element ended.
class Path {
public:
    enum class Op { Move, Line, Arc, Close };
    struct Element {
        Op op = Op::Move;
        float x = 0.0f, y = 0.0f;  // Move, Line
        RectF box;                 // Arc: the ellipse's bounding box
        float start = 0.0f, sweep = 0.0f;
    };

    // Starts a new figure at the point.
    void moveTo(float x, float y) { elements_.push_back({Op::Move, x, y, {}, 0, 0}); }
    void lineTo(float x, float y) { elements_.push_back({Op::Line, x, y, {}, 0, 0}); }
    void arc(const RectF& box, float startDegrees, float sweepDegrees) {
        elements_.push_back({Op::Arc, 0, 0, box, startDegrees, sweepDegrees});
    }
    // Closes the current figure back to its first point; the next element starts a new one.
    void close() { elements_.push_back({Op::Close, 0, 0, {}, 0, 0}); }

    const std::vector<Element>& elements() const { return elements_; }
    bool empty() const { return elements_.empty(); }

private:
    std::vector<Element> elements_;
};

enum class TextAlign { Near, Centre, Far };

struct TextStyle {
    float size = 12.0f;  // pixels
    bool bold = false;
    Argb colour = 0xff000000;
    TextAlign align = TextAlign::Near;
};

class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void fill(const Path& path, const Brush& brush) = 0;
    virtual void stroke(const Path& path, const Pen& pen) = 0;
    virtual void fillRect(const RectF& rect, const Brush& brush) = 0;
    virtual void fillEllipse(const RectF& bounds, const Brush& brush) = 0;
    virtual void strokeEllipse(const RectF& bounds, const Pen& pen) = 0;
    // An arc of the ellipse in `bounds`, from `startDegrees` over `sweepDegrees`.
    virtual void strokeArc(const RectF& bounds, float startDegrees, float sweepDegrees, const Pen& pen) = 0;
    virtual void line(float x1, float y1, float x2, float y2, const Pen& pen) = 0;
    // One line of UTF-8 text in the user-interface font, aligned horizontally in the rectangle and
    // centred vertically, never wrapped, trimmed with an ellipsis when it does not fit.
    virtual void text(const std::string& text, const RectF& rect, const TextStyle& style) = 0;

    // The drawing state (the clip) is saved and restored in pairs.
    virtual void save() = 0;
    virtual void restore() = 0;
    // Narrows the clip to the rectangle until the matching restore.
    virtual void clip(const RectF& rect) = 0;

    // Whether anything drawn inside the rectangle can show. False where the canvas keeps only
    // pixels elsewhere (a repaint of some areas of a window), so a painter may leave out a part
    // that lies wholly inside it.
    virtual bool reaches(const RectF& area) const {
        (void)area;
        return true;
    }

    // Paints what `paint` draws, which stays inside `bounds` and depends on nothing but `key`. A
    // backend may keep the result and show it again for the same key and bounds instead of
    // painting it anew, so parts of the window that never change cost one copy per frame.
    virtual void layer(std::uint64_t key, const RectF& bounds, const std::function<void(Canvas&)>& paint) = 0;
};

}  // namespace qrv
