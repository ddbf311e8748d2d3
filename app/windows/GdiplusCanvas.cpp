#include "app/windows/GdiplusCanvas.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "app/editor/EditorText.h"
#include "shared/Paths.h"

namespace qrv {

namespace {

namespace gp = Gdiplus;

constexpr double kPi = 3.14159265358979323846;

bool finite(const RectF& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

bool drawable(const RectF& r) { return finite(r) && r.width > 0 && r.height > 0; }

bool strokable(const Pen& pen) { return std::isfinite(pen.width) && pen.width > 0; }

gp::RectF gdiRect(const RectF& r) { return gp::RectF(r.x, r.y, r.width, r.height); }

gp::Color gdiColour(Argb colour) { return gp::Color(static_cast<gp::ARGB>(colour)); }

// A solid brush, or a linear gradient that starts over beyond its two points (tile wrapping).
// A gradient between two equal or unusable points is its first colour.
std::unique_ptr<gp::Brush> makeBrush(const Brush& brush) {
    const bool usable = std::isfinite(brush.from.x) && std::isfinite(brush.from.y) && std::isfinite(brush.to.x) &&
                        std::isfinite(brush.to.y) && (brush.from.x != brush.to.x || brush.from.y != brush.to.y);
    if (brush.gradient && usable) {
        auto gradient = std::make_unique<gp::LinearGradientBrush>(gp::PointF(brush.from.x, brush.from.y),
                                                                  gp::PointF(brush.to.x, brush.to.y),
                                                                  gdiColour(brush.colour), gdiColour(brush.toColour));
        if (gradient->GetLastStatus() == gp::Ok) {
            gradient->SetWrapMode(gp::WrapModeTile);
            return gradient;
        }
    }
    return std::make_unique<gp::SolidBrush>(gdiColour(brush.colour));
}

// Flat ends and mitred corners; a dotted pen has dots and gaps as long as it is wide.
std::unique_ptr<gp::Pen> makePen(const Pen& pen) {
    auto made = std::make_unique<gp::Pen>(gdiColour(pen.colour), pen.width);
    made->SetLineCap(gp::LineCapFlat, gp::LineCapFlat, gp::DashCapFlat);
    made->SetLineJoin(gp::LineJoinMiter);
    if (pen.dotted) made->SetDashStyle(gp::DashStyleDot);
    return made;
}

// The figures of a Path as GDI+ points and point types. Arcs become cubic Béziers of at most a
// quarter turn each, with the same angles as everywhere else in the drawing interface.
class PathPoints {
public:
    explicit PathPoints(const Path& path) {
        for (const Path::Element& e : path.elements()) {
            switch (e.op) {
            case Path::Op::Move:
                moveTo(e.x, e.y);
                break;
            case Path::Op::Line:
                lineTo(e.x, e.y);
                break;
            case Path::Op::Arc:
                arc(e.box, e.start, e.sweep);
                break;
            case Path::Op::Close:
                close();
                break;
            }
        }
        dropLoneStart();
    }

    std::unique_ptr<gp::GraphicsPath> graphicsPath() const {
        if (points.empty()) return nullptr;
        auto made = std::make_unique<gp::GraphicsPath>(points.data(), types.data(), static_cast<INT>(points.size()),
                                                       gp::FillModeWinding);
        if (made->GetLastStatus() != gp::Ok) return nullptr;
        return made;
    }

private:
    void moveTo(float x, float y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        dropLoneStart();
        add(x, y, gp::PathPointTypeStart);
        open = true;
    }

    // Without a current point (at the start, or after a closed figure) a line only moves there.
    void lineTo(float x, float y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        if (!open) return moveTo(x, y);
        add(x, y, gp::PathPointTypeLine);
    }

    void close() {
        if (!open) return;
        open = false;
        if (loneStart()) return dropLoneStart();
        types.back() |= gp::PathPointTypeCloseSubpath;
    }

    // An empty box leaves only its centre.
    void arc(const RectF& box, float startDegrees, float sweepDegrees) {
        if (!finite(box) || !std::isfinite(startDegrees) || !std::isfinite(sweepDegrees)) return;
        const double cx = box.x + box.width / 2.0, cy = box.y + box.height / 2.0;
        if (box.width <= 0 || box.height <= 0) return lineTo(static_cast<float>(cx), static_cast<float>(cy));
        const double rx = box.width / 2.0, ry = box.height / 2.0;
        const auto at = [&](double angle, double dx, double dy) {
            return gp::PointF(static_cast<float>(cx + rx * (std::cos(angle) + dx)),
                              static_cast<float>(cy + ry * (std::sin(angle) + dy)));
        };
        const double sweep = std::clamp(static_cast<double>(sweepDegrees), -3600.0, 3600.0) * kPi / 180.0;
        double from = startDegrees * kPi / 180.0;
        const gp::PointF first = at(from, 0, 0);
        if (!open || points.back().X != first.X || points.back().Y != first.Y) lineTo(first.X, first.Y);
        const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
        const double step = sweep / pieces;
        const double k = 4.0 / 3.0 * std::tan(step / 4.0);  // control distance of a unit-circle piece
        for (int i = 0; i < pieces; ++i) {
            const double to = from + step;
            for (const gp::PointF& p : {at(from, -k * std::sin(from), k * std::cos(from)),
                                        at(to, k * std::sin(to), -k * std::cos(to)), at(to, 0, 0)}) {
                add(p.X, p.Y, gp::PathPointTypeBezier);
            }
            from = to;
        }
    }

    void add(float x, float y, BYTE type) {
        points.emplace_back(x, y);
        types.push_back(type);
    }

    bool loneStart() const {
        return !types.empty() && (types.back() & gp::PathPointTypePathTypeMask) == gp::PathPointTypeStart;
    }

    // A figure of one point draws nothing and is left out.
    void dropLoneStart() {
        if (!loneStart()) return;
        points.pop_back();
        types.pop_back();
    }

    std::vector<gp::PointF> points;
    std::vector<BYTE> types;
    bool open = false;
};

// The family name for the editor's texts, looked up once per thread: the user-interface font,
// else the sans-serif the Linux build uses in its place (of the same proportions, so the texts
// fit their rectangles alike), else the system's message font, else a sans-serif every Windows
// has. Empty when none exists.
const std::wstring& uiFamilyName() {
    thread_local const std::wstring name = [] {
        std::vector<std::wstring> candidates{kUiFontFamily, L"Open Sans"};
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) &&
            metrics.lfMessageFont.lfFaceName[0] != L'\0') {
            candidates.emplace_back(metrics.lfMessageFont.lfFaceName);
        }
        candidates.insert(candidates.end(), {L"Tahoma", L"Arial", L"Microsoft Sans Serif"});
        for (const std::wstring& candidate : candidates) {
            const gp::FontFamily family(candidate.c_str());
            if (family.GetLastStatus() == gp::Ok && family.IsAvailable()) return candidate;
        }
        return std::wstring();
    }();
    return name;
}

gp::StringAlignment gdiAlignment(TextAlign align) {
    switch (align) {
    case TextAlign::Near:
        return gp::StringAlignmentNear;
    case TextAlign::Centre:
        return gp::StringAlignmentCenter;
    case TextAlign::Far:
        return gp::StringAlignmentFar;
    }
    return gp::StringAlignmentNear;
}

bool whole(float v) { return std::floor(v) == v; }

// A layer kept as premultiplied 32-bit pixels: plain memory, so a kept layer never outlives the
// GDI+ session it was drawn in as a GDI+ object.
struct KeptLayer {
    std::uint64_t key;
    RectF bounds;
    std::vector<std::uint32_t> pixels;
};

// Layers kept for the thread that paints. Only a handful exist (the backdrop and the section
// panels); should many come, the store starts over.
class LayerStore {
public:
    KeptLayer* find(std::uint64_t key, const RectF& bounds) {
        for (KeptLayer& e : entries) {
            if (e.key == key && e.bounds.x == bounds.x && e.bounds.y == bounds.y && e.bounds.width == bounds.width &&
                e.bounds.height == bounds.height) {
                return &e;
            }
        }
        return nullptr;
    }

    KeptLayer& keep(KeptLayer layer) {
        if (entries.size() >= kMostLayers) entries.clear();
        entries.push_back(std::move(layer));
        return entries.back();
    }

private:
    static constexpr std::size_t kMostLayers = 32;
    std::vector<KeptLayer> entries;
};

LayerStore& layers() {
    thread_local LayerStore store;
    return store;
}

// A GDI+ bitmap over a kept layer's pixels, which it draws into and reads from directly.
std::unique_ptr<gp::Bitmap> bitmapOver(std::vector<std::uint32_t>& pixels, int width, int height) {
    auto bitmap = std::make_unique<gp::Bitmap>(width, height, width * 4, PixelFormat32bppPARGB,
                                               reinterpret_cast<BYTE*>(pixels.data()));
    if (bitmap->GetLastStatus() != gp::Ok) return nullptr;
    return bitmap;
}

// Paints a layer into fresh pixels; nothing when GDI+ cannot draw into them.
std::optional<std::vector<std::uint32_t>> paintLayer(const RectF& bounds,
                                                     const std::function<void(Canvas&)>& paint) {
    const int width = static_cast<int>(bounds.width), height = static_cast<int>(bounds.height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    const std::unique_ptr<gp::Bitmap> bitmap = bitmapOver(pixels, width, height);
    if (!bitmap) return std::nullopt;
    gp::Graphics graphics(bitmap.get());
    if (graphics.GetLastStatus() != gp::Ok) return std::nullopt;
    graphics.TranslateTransform(-bounds.x, -bounds.y);
    {
        GdiplusCanvas canvas(graphics);
        paint(canvas);
    }
    graphics.Flush(gp::FlushIntentionSync);
    return pixels;
}

// GDI objects of the buffered frame, freed in reverse order whatever happens while painting.
struct MemoryContext {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    ~MemoryContext() {
        if (previous != nullptr) ::SelectObject(dc, previous);
        if (bitmap != nullptr) ::DeleteObject(bitmap);
        if (dc != nullptr) ::DeleteDC(dc);
    }
};

}  // namespace

GdiplusSession::GdiplusSession() {
    gp::GdiplusStartupInput input;  // version 1, no debug callback, background thread kept
    ULONG_PTR made = 0;
    if (gp::GdiplusStartup(&made, &input, nullptr) == gp::Ok) token = made;
}

GdiplusSession::~GdiplusSession() {
    if (token != 0) gp::GdiplusShutdown(token);
}

GdiplusCanvas::GdiplusCanvas(Gdiplus::Graphics& graphics) : g(graphics) {
    g.SetSmoothingMode(gp::SmoothingModeAntiAlias);
    g.SetTextRenderingHint(gp::TextRenderingHintClearTypeGridFit);
}

void GdiplusCanvas::fill(const Path& path, const Brush& brush) {
    const std::unique_ptr<gp::GraphicsPath> shape = PathPoints(path).graphicsPath();
    if (shape) g.FillPath(makeBrush(brush).get(), shape.get());
}

void GdiplusCanvas::stroke(const Path& path, const Pen& pen) {
    if (!strokable(pen)) return;
    const std::unique_ptr<gp::GraphicsPath> shape = PathPoints(path).graphicsPath();
    if (shape) g.DrawPath(makePen(pen).get(), shape.get());
}

void GdiplusCanvas::fillRect(const RectF& rect, const Brush& brush) {
    if (drawable(rect)) g.FillRectangle(makeBrush(brush).get(), gdiRect(rect));
}

void GdiplusCanvas::fillEllipse(const RectF& bounds, const Brush& brush) {
    if (drawable(bounds)) g.FillEllipse(makeBrush(brush).get(), gdiRect(bounds));
}

void GdiplusCanvas::strokeEllipse(const RectF& bounds, const Pen& pen) {
    if (drawable(bounds) && strokable(pen)) g.DrawEllipse(makePen(pen).get(), gdiRect(bounds));
}

void GdiplusCanvas::strokeArc(const RectF& bounds, float startDegrees, float sweepDegrees, const Pen& pen) {
    if (!drawable(bounds) || !strokable(pen) || !std::isfinite(startDegrees) || !std::isfinite(sweepDegrees)) return;
    g.DrawArc(makePen(pen).get(), gdiRect(bounds), startDegrees, sweepDegrees);
}

void GdiplusCanvas::line(float x1, float y1, float x2, float y2, const Pen& pen) {
    if (!strokable(pen) || !std::isfinite(x1 + y1 + x2 + y2)) return;
    g.DrawLine(makePen(pen).get(), x1, y1, x2, y2);
}

void GdiplusCanvas::text(const std::string& text, const RectF& rect, const TextStyle& style) {
    if (text.empty() || !drawable(rect) || !(style.size > 0) || !std::isfinite(style.size)) return;
    // Malformed bytes are shown as replacement characters rather than dropping the text.
    const std::wstring shown = wideFromUtf8(isStrictUtf8(text) ? text : wide(text));
    const std::wstring& familyName = uiFamilyName();
    if (shown.empty() || familyName.empty()) return;
    const gp::FontFamily family(familyName.c_str());
    if (family.GetLastStatus() != gp::Ok) return;
    // A family without a bold face shows bold texts in its regular one.
    const gp::FontStyle weight =
        style.bold && family.IsStyleAvailable(gp::FontStyleBold) ? gp::FontStyleBold : gp::FontStyleRegular;
    const gp::Font font(&family, style.size, weight, gp::UnitPixel);
    if (font.GetLastStatus() != gp::Ok) return;
    gp::StringFormat format(gp::StringFormatFlagsNoWrap);
    format.SetAlignment(gdiAlignment(style.align));
    format.SetLineAlignment(gp::StringAlignmentCenter);
    format.SetTrimming(gp::StringTrimmingEllipsisCharacter);
    const gp::SolidBrush brush(gdiColour(style.colour));
    g.DrawString(shown.c_str(), static_cast<INT>(shown.size()), &font, gdiRect(rect), &format, &brush);
}

void GdiplusCanvas::save() { states.push_back(g.Save()); }

void GdiplusCanvas::restore() {
    if (states.empty()) return;
    g.Restore(states.back());
    states.pop_back();
}

void GdiplusCanvas::clip(const RectF& rect) {
    const RectF narrowed = finite(rect) ? RectF{rect.x, rect.y, std::max(rect.width, 0.0f), std::max(rect.height, 0.0f)}
                                        : RectF{0, 0, 0, 0};
    g.SetClip(gdiRect(narrowed), gp::CombineModeIntersect);
}

// A kept layer lands on whole pixels only where the graphics neither scales nor shifts by parts
// of a pixel.
bool GdiplusCanvas::keepable(const RectF& bounds) const {
    if (!finite(bounds) || !whole(bounds.x) || !whole(bounds.y) || !whole(bounds.width) || !whole(bounds.height) ||
        bounds.width <= 0 || bounds.height <= 0 || bounds.width > 8192 || bounds.height > 8192) {
        return false;
    }
    const gp::Unit unit = g.GetPageUnit();
    if ((unit != gp::UnitPixel && unit != gp::UnitDisplay) || g.GetPageScale() != 1.0f) return false;
    gp::Matrix transform;
    if (g.GetTransform(&transform) != gp::Ok) return false;
    gp::REAL m[6] = {};
    if (transform.GetElements(m) != gp::Ok) return false;
    return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && whole(m[4]) && whole(m[5]);
}

void GdiplusCanvas::layer(std::uint64_t key, const RectF& bounds, const std::function<void(Canvas&)>& paint) {
    if (!keepable(bounds)) return paint(*this);
    KeptLayer* kept = layers().find(key, bounds);
    if (kept == nullptr) {
        std::optional<std::vector<std::uint32_t>> pixels = paintLayer(bounds, paint);
        if (!pixels) return paint(*this);
        kept = &layers().keep({key, bounds, std::move(*pixels)});
    }
    const int width = static_cast<int>(bounds.width), height = static_cast<int>(bounds.height);
    const std::unique_ptr<gp::Bitmap> image = bitmapOver(kept->pixels, width, height);
    if (!image) return paint(*this);
    // Pixel for pixel: no resampling, pixel edges on whole coordinates.
    const gp::GraphicsState state = g.Save();
    g.SetInterpolationMode(gp::InterpolationModeNearestNeighbor);
    g.SetPixelOffsetMode(gp::PixelOffsetModeHalf);
    g.DrawImage(image.get(), gp::Rect(static_cast<INT>(bounds.x), static_cast<INT>(bounds.y), width, height), 0, 0,
                width, height, gp::UnitPixel);
    g.Restore(state);
}

void paintBuffered(HDC target, int width, int height, const std::function<void(Canvas&)>& paint) {
    if (target == nullptr || width <= 0 || height <= 0) return;
    MemoryContext memory;
    memory.dc = ::CreateCompatibleDC(target);
    if (memory.dc == nullptr) return;
    memory.bitmap = ::CreateCompatibleBitmap(target, width, height);
    if (memory.bitmap == nullptr) return;
    memory.previous = ::SelectObject(memory.dc, memory.bitmap);
    {
        gp::Graphics graphics(memory.dc);
        if (graphics.GetLastStatus() != gp::Ok) return;
        {
            GdiplusCanvas canvas(graphics);
            paint(canvas);
        }
        graphics.Flush(gp::FlushIntentionSync);
    }
    ::BitBlt(target, 0, 0, width, height, memory.dc, 0, 0, SRCCOPY);
}

}  // namespace qrv
