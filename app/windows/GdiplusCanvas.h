// The drawing interface on GDI+, the Windows form of the editor's painting.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <gdiplus.h>

#include <functional>
#include <vector>

#include "app/editor/Canvas.h"

namespace qrv {

// The Windows user-interface font the editor's texts are set in. Where it is not installed (under
// Wine), a sans-serif of the same proportions or the system's message font takes its place.
inline constexpr const wchar_t* kUiFontFamily = L"Segoe UI";

// GDI+ started for the life of the object (version 1, no debug callback, its background thread
// kept). Every GDI+ object must be gone before the session ends.
class GdiplusSession {
public:
    GdiplusSession();
    ~GdiplusSession();
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;

    // False when GDI+ could not be started: nothing may be drawn then.
    bool started() const { return token != 0; }

private:
    ULONG_PTR token = 0;
};

class GdiplusCanvas final : public Canvas {
public:
    // Draws on `graphics`, which the caller owns, and sets it to anti-aliased shapes and
    // ClearType grid-fitted text.
    explicit GdiplusCanvas(Gdiplus::Graphics& graphics);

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
    void layer(std::uint64_t key, const RectF& bounds, const std::function<void(Canvas&)>& paint) override;

private:
    bool keepable(const RectF& bounds) const;

    Gdiplus::Graphics& g;
    std::vector<Gdiplus::GraphicsState> states;
};

// Paints a whole width x height frame into a memory bitmap compatible with `target`, then copies
// it to `target` at (0, 0) in one step, so no partial frame is ever seen. When the bitmap cannot
// be made, nothing new is shown. Needs a started GdiplusSession.
void paintBuffered(HDC target, int width, int height, const std::function<void(Canvas&)>& paint);

}  // namespace qrv
