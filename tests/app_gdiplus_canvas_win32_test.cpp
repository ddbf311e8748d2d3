// The GDI+ drawing backend on offscreen 32-bit bitmaps: the properties any correct backend has,
// independent of the font's metrics, and the whole editor painted through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "app/editor/EditorLayout.h"
#include "app/windows/GdiplusCanvas.h"
#include "app/editor/NativeEditor.h"
#include "app/editor/PaintFunctions.h"
#include "app/editor/Palette.h"
#include "tests/support/FakeEditorHost.h"
#include "tests/support/FakeUiModel.h"

namespace qrv {
namespace {

using Rgb = std::uint32_t;  // 0xRRGGBB

int channel(Rgb colour, int shift) { return static_cast<int>((colour >> shift) & 0xff); }

// Wine's system library has an export of its own that Windows lacks.
bool underWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int distance(Rgb a, Rgb b) {
    int most = 0;
    for (int shift : {16, 8, 0}) most = std::max(most, std::abs(channel(a, shift) - channel(b, shift)));
    return most;
}

// A top-down 32-bit DIB selected into a memory device context, the kind of bitmap a window's
// buffered frame is copied from.
class DibTarget {
public:
    DibTarget(int width, int height) : width(width), height(height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc = ::CreateCompatibleDC(nullptr);
        bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        previous = ::SelectObject(dc, bitmap);
    }
    ~DibTarget() {
        ::SelectObject(dc, previous);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
    }
    DibTarget(const DibTarget&) = delete;
    DibTarget& operator=(const DibTarget&) = delete;

    bool ready() const { return dc != nullptr && bitmap != nullptr && bits != nullptr; }
    Rgb pixel(int x, int y) const {
        ::GdiFlush();
        return static_cast<const std::uint32_t*>(bits)[y * width + x] & 0xffffff;
    }

    // Writes the image as a 24-bit BMP file, for looking at.
    void save(const std::filesystem::path& file) const {
        ::GdiFlush();
        const int rowBytes = (width * 3 + 3) & ~3;
        BITMAPFILEHEADER fileHeader{};
        BITMAPINFOHEADER header{};
        header.biSize = sizeof header;
        header.biWidth = width;
        header.biHeight = -height;
        header.biPlanes = 1;
        header.biBitCount = 24;
        fileHeader.bfType = 0x4d42;
        fileHeader.bfOffBits = sizeof fileHeader + sizeof header;
        fileHeader.bfSize = fileHeader.bfOffBits + rowBytes * height;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&fileHeader), sizeof fileHeader);
        out.write(reinterpret_cast<const char*>(&header), sizeof header);
        std::vector<char> row(rowBytes, 0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb p = pixel(x, y);
                row[x * 3] = static_cast<char>(channel(p, 0));
                row[x * 3 + 1] = static_cast<char>(channel(p, 8));
                row[x * 3 + 2] = static_cast<char>(channel(p, 16));
            }
            out.write(row.data(), rowBytes);
        }
    }

    const int width, height;
    HDC dc = nullptr;

private:
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* bits = nullptr;
};

class OffscreenCanvas : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.started());
        ASSERT_TRUE(target.ready());
        graphics = std::make_unique<Gdiplus::Graphics>(target.dc);
        ASSERT_EQ(graphics->GetLastStatus(), Gdiplus::Ok);
        canvas = std::make_unique<GdiplusCanvas>(*graphics);
        canvas->fillRect({0, 0, 200, 100}, 0xff000000);
    }
    void TearDown() override {
        canvas.reset();
        graphics.reset();
    }

    Rgb pixel(int x, int y) {
        graphics->Flush(Gdiplus::FlushIntentionSync);
        return target.pixel(x, y);
    }
    int green(int x, int y) { return channel(pixel(x, y), 8); }

    // Pixels that are not black in the rectangle.
    int drawn(int x0, int y0, int width, int height) {
        int count = 0;
        for (int y = y0; y < y0 + height; ++y) {
            for (int x = x0; x < x0 + width; ++x) count += pixel(x, y) != 0;
        }
        return count;
    }
    // Mean x and y of the ink, weighted by brightness; (-1, -1) without ink.
    std::pair<double, double> inkCentre() {
        double sumX = 0, sumY = 0, weight = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 200; ++x) {
                const double v = channel(pixel(x, y), 0);
                sumX += v * x;
                sumY += v * y;
                weight += v;
            }
        }
        return weight > 0 ? std::pair{sumX / weight, sumY / weight} : std::pair{-1.0, -1.0};
    }
    void clear() { canvas->fillRect({0, 0, 200, 100}, 0xff000000); }

    GdiplusSession session;
    DibTarget target{200, 100};
    std::unique_ptr<Gdiplus::Graphics> graphics;
    std::unique_ptr<GdiplusCanvas> canvas;
};

TEST_F(OffscreenCanvas, AFilledRectangleHasItsExactColourInsideAndNothingOutside) {
    canvas->fillRect({20, 20, 40, 30}, 0xff4ae7e5);
    int wrongInside = 0, drawnOutside = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            const bool inside = x >= 21 && x < 59 && y >= 21 && y < 49;
            const bool nearEdge = x >= 19 && x <= 60 && y >= 19 && y <= 50;  // anti-aliased edges
            if (inside) wrongInside += pixel(x, y) != 0x4ae7e5;
            if (!nearEdge) drawnOutside += pixel(x, y) != 0;
        }
    }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(drawnOutside, 0);

    // Translucent colours blend with what is below.
    canvas->fillRect({100, 20, 40, 30}, 0x80ffffff);
    EXPECT_NEAR(channel(pixel(120, 35), 0), 0x80, 2);
}

TEST_F(OffscreenCanvas, NothingIsDrawnForEmptyOrUnusableShapes) {
    canvas->fillRect({10, 10, 50, 0}, 0xffffffff);
    canvas->fillRect({10, 10, NAN, 20}, 0xffffffff);
    canvas->fillEllipse({10, 10, -5, 20}, 0xffffffff);
    canvas->strokeEllipse({10, 10, 0, 20}, Pen{0xffffffff, 2});
    canvas->strokeArc({10, 10, 40, 40}, NAN, 90, Pen{0xffffffff, 2});
    canvas->line(10, 10, 100, 10, Pen{0xffffffff, 0});  // GDI+ would draw a width of 0 one pixel wide
    canvas->line(10, 10, INFINITY, 10, Pen{0xffffffff, 1});
    canvas->text("", {10, 10, 100, 30}, TextStyle{});
    canvas->text("QRV", {10, 10, 0, 30}, TextStyle{12, true, 0xffffffff});
    canvas->text("QRV", {10, 10, 100, 30}, TextStyle{-3, true, 0xffffffff});
    Path lonePoints;
    lonePoints.moveTo(10, 10);
    lonePoints.moveTo(50, 50);
    lonePoints.close();
    canvas->fill(lonePoints, 0xffffffff);
    canvas->stroke(lonePoints, Pen{0xffffffff, 2});
    canvas->fill(Path{}, 0xffffffff);
    EXPECT_EQ(drawn(0, 0, 200, 100), 0);
}

TEST_F(OffscreenCanvas, AnEllipseHasASolidBodyAndAnAntiAliasedEdge) {
    canvas->fillEllipse({50, 10, 80, 80}, 0xffffffff);
    EXPECT_EQ(pixel(90, 50), 0xffffffu);
    EXPECT_EQ(pixel(52, 12), 0u);  // the bounding box's corner is outside
    // The edge runs through every probe along the circle, and pixels it cuts are partly covered:
    // neither black nor white.
    int partial = 0;
    for (int step = 0; step < 72; ++step) {
        const double angle = step * 5 * M_PI / 180;
        const int x = static_cast<int>(std::floor(90 + 40 * std::cos(angle)));
        const int y = static_cast<int>(std::floor(50 + 40 * std::sin(angle)));
        int lowest = 255, highest = 0;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const int v = channel(pixel(x + dx, y + dy), 0);
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
                if (v > 0x10 && v < 0xf0) ++partial;
            }
        }
        EXPECT_LT(lowest, 0x40) << step;
        EXPECT_GT(highest, 0xc0) << step;
    }
    EXPECT_EQ(graphics->GetSmoothingMode(), Gdiplus::SmoothingModeAntiAlias);
    EXPECT_EQ(graphics->GetTextRenderingHint(), Gdiplus::TextRenderingHintClearTypeGridFit);
    // Wine's GDI+ takes the smoothing mode but fills without anti-aliasing.
    if (!underWine()) {
        EXPECT_GT(partial, 72);
    }
}

TEST_F(OffscreenCanvas, ALinearGradientRunsBetweenItsEndColoursAndRepeatsBeyond) {
    canvas->fillRect({0, 0, 200, 100}, Brush::linear({0, 0}, 0xff000000, {0, 50}, 0xff00ff00));
    EXPECT_LT(green(100, 1), 0x10);
    EXPECT_NEAR(green(100, 25), 0x80, 10);
    EXPECT_GT(green(100, 48), 0xf0);
    EXPECT_LT(green(100, 51), 0x10);  // the second tile starts over
    EXPECT_NEAR(green(100, 75), 0x80, 10);
    // A gradient between two equal points is its first colour.
    canvas->fillRect({0, 0, 200, 100}, Brush::linear({5, 5}, 0xff0000ff, {5, 5}, 0xffff0000));
    EXPECT_EQ(pixel(100, 50), 0x0000ffu);
}

TEST_F(OffscreenCanvas, ADottedPenLeavesGapsAsLongAsItsDots) {
    // A dotted pen 3 pixels wide: dots and gaps of 3 pixels along the line.
    canvas->line(10, 50, 130, 50, Pen{0xffffffff, 3, true});
    int lit = 0, dark = 0, changes = 0;
    bool wasLit = true;
    for (int x = 11; x < 129; ++x) {
        const int v = channel(pixel(x, 50), 0);
        lit += v > 0xc0;
        dark += v < 0x40;
        if (v > 0xc0 || v < 0x40) {
            if (x > 11 && wasLit != (v > 0xc0)) ++changes;
            wasLit = v > 0xc0;
        }
    }
    // As much lit as dark (without anti-aliasing the half-covered pixels fall to one side or
    // the other), changing every 3 pixels or so.
    EXPECT_NEAR(lit, dark, 8);
    EXPECT_GE(lit, 30);
    EXPECT_GE(changes, 30);
    EXPECT_LE(changes, 50);

    // A solid pen has no gaps, and its flat ends stop at the end points.
    canvas->line(10, 80, 130, 80, Pen{0xffffffff, 3, false});
    for (int x = 11; x < 129; ++x) EXPECT_EQ(pixel(x, 80), 0xffffffu) << x;
    EXPECT_EQ(pixel(7, 80), 0u);
    EXPECT_EQ(pixel(133, 80), 0u);
}

TEST_F(OffscreenCanvas, ArcsRunClockwiseFromTheirStartAngle) {
    // Centre (100, 50), radius 40: from 135 degrees (lower left) over 90 degrees to the upper left.
    canvas->strokeArc({60, 10, 80, 80}, 135, 90, Pen{0xffffffff, 3});
    EXPECT_NE(pixel(62, 64), 0u);  // 160 degrees
    EXPECT_NE(pixel(60, 50), 0u);  // 180 degrees
    EXPECT_NE(pixel(62, 36), 0u);  // 200 degrees
    EXPECT_EQ(pixel(100, 10), 0u);  // 270 degrees, past the end
    EXPECT_EQ(pixel(140, 50), 0u);  // 0 degrees
    EXPECT_EQ(pixel(100, 90), 0u);  // 90 degrees, before the start
}

TEST_F(OffscreenCanvas, PathsJoinLinesAndArcsAndCloseTheirFigures) {
    Path trace;
    trace.moveTo(10, 10);
    trace.lineTo(60, 10);
    trace.lineTo(90, 40);
    canvas->stroke(trace, Pen{0xffffffff, 2});
    EXPECT_NE(pixel(35, 10), 0u);
    EXPECT_NE(pixel(75, 25), 0u);
    EXPECT_EQ(pixel(50, 25), 0u);  // an open figure is not closed back
    // Nor by closing a figure of a single point after it.
    trace.moveTo(150, 90);
    trace.close();
    canvas->stroke(trace, Pen{0xffffffff, 2});
    EXPECT_EQ(pixel(50, 25), 0u);

    // A rounded rectangle: quarter arcs joined by the straight sides.
    Path shape;
    roundedPath(shape, {120, 20, 60, 60}, 10);
    canvas->fill(shape, 0xff0000ff);
    EXPECT_EQ(pixel(150, 50), 0x0000ffu);
    EXPECT_EQ(pixel(150, 22), 0x0000ffu);  // along the straight top side
    EXPECT_EQ(pixel(121, 21), 0u);         // outside the rounded corner

    // Two figures in one path; the second starts after the first is closed.
    clear();
    Path two;
    two.moveTo(10, 10);
    two.lineTo(40, 10);
    two.lineTo(40, 40);
    two.close();
    two.lineTo(100, 10);  // no current point after a close: only moves there
    two.lineTo(130, 10);
    two.lineTo(130, 40);
    two.close();
    canvas->fill(two, 0xffffffff);
    EXPECT_EQ(pixel(35, 15), 0xffffffu);
    EXPECT_EQ(pixel(125, 15), 0xffffffu);
    EXPECT_EQ(pixel(70, 12), 0u);  // nothing joins the figures
}

TEST_F(OffscreenCanvas, TheClipLimitsPaintingUntilRestored) {
    canvas->save();
    canvas->clip({50, 20, 40, 40});
    canvas->fillRect({0, 0, 200, 100}, 0xffffffff);
    EXPECT_EQ(drawn(0, 0, 200, 100), 40 * 40);
    EXPECT_EQ(drawn(50, 20, 40, 40), 40 * 40);

    // Clips narrow each other; restoring returns to the clip saved before.
    canvas->save();
    canvas->clip({80, 0, 100, 100});
    canvas->fillRect({0, 0, 200, 100}, 0xffff0000);
    canvas->restore();
    EXPECT_EQ(pixel(85, 30), 0xff0000u);
    EXPECT_EQ(pixel(60, 30), 0xffffffu);
    EXPECT_EQ(pixel(120, 30), 0u);
    canvas->fillRect({0, 0, 200, 100}, 0xff00ff00);
    EXPECT_EQ(pixel(85, 30), 0x00ff00u);
    EXPECT_EQ(pixel(120, 30), 0u);
    canvas->restore();

    canvas->fillRect({150, 80, 10, 10}, 0xffffffff);
    EXPECT_EQ(pixel(155, 85), 0xffffffu);
    canvas->restore();  // one restore too many changes nothing
    canvas->clip({0, 0, NAN, 10});  // an unusable clip lets nothing through
    canvas->fillRect({0, 0, 200, 100}, 0xff0000ff);
    EXPECT_EQ(pixel(5, 5), 0u);
}

TEST_F(OffscreenCanvas, TextLandsInsideItsRectangleAndATooLongTextIsTrimmed) {
    label(*canvas, "QRVtarnel with a very long caption", {20, 30, 80, 30}, 14, 0xffffffff, true, TextAlign::Near);
    EXPECT_GT(drawn(20, 30, 80, 30), 40);
    EXPECT_EQ(drawn(100, 0, 100, 100), 0);  // trimmed at the right edge
    EXPECT_EQ(drawn(0, 0, 200, 30), 0);
    EXPECT_EQ(drawn(0, 60, 200, 40), 0);
    EXPECT_EQ(drawn(0, 0, 20, 100), 0);
}

TEST_F(OffscreenCanvas, TextIsAlignedNearCentreOrFarAndCentredVertically) {
    const RectF box{20, 10, 160, 80};
    struct Case {
        TextAlign align;
        double low, high;  // where the ink's centre lies
    };
    for (const Case& c : {Case{TextAlign::Near, 20, 55}, Case{TextAlign::Centre, 90, 110},
                          Case{TextAlign::Far, 145, 180}}) {
        clear();
        label(*canvas, "HOST", box, 12, 0xffffffff, true, c.align);
        const auto [x, y] = inkCentre();
        EXPECT_GT(x, c.low) << static_cast<int>(c.align);
        EXPECT_LT(x, c.high) << static_cast<int>(c.align);
        EXPECT_NEAR(y, 50.0, 4.0) << static_cast<int>(c.align);
    }
}

TEST_F(OffscreenCanvas, MalformedTextIsShownWithReplacementsNotDropped) {
    label(*canvas, "ab\xff\xfe" "cd", {10, 10, 180, 80}, 14, 0xffffffff, false, TextAlign::Near);
    EXPECT_GT(drawn(0, 0, 200, 100), 20);
}

TEST_F(OffscreenCanvas, ALayerIsPaintedOnceAndShownAgainAlike) {
    int paints = 0;
    const auto paint = [&](Canvas& c) {
        ++paints;
        roundFill(c, {12, 12, 60, 40}, 8, 0x804ae7e5, 0xffffffff, 1.5f);
        c.fillRect({30, 30, 20, 20}, Brush::linear({30, 30}, 0xffff0000, {50, 30}, 0x400000ff));
    };
    canvas->fillRect({0, 0, 200, 100}, 0xff203040);
    paint(*canvas);  // drawn directly, for comparison
    std::vector<Rgb> direct;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) direct.push_back(pixel(x, y));
    }
    for (int round = 0; round < 2; ++round) {
        canvas->fillRect({0, 0, 200, 100}, 0xff203040);
        canvas->layer(0x5eed, {10, 10, 70, 50}, paint);
        int worst = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) worst = std::max(worst, distance(pixel(x, y), direct[y * 100 + x]));
        }
        EXPECT_LE(worst, 2) << "round " << round;
    }
    EXPECT_EQ(paints, 2);  // once directly, once into the layer

    // Another key or other bounds paint anew; so does a scaled graphics, directly.
    canvas->layer(0x5eee, {10, 10, 70, 50}, paint);
    canvas->layer(0x5eed, {10, 10, 71, 50}, paint);
    EXPECT_EQ(paints, 4);
    canvas->save();
    graphics->ScaleTransform(2, 2);
    canvas->layer(0x5eed, {10, 10, 70, 50}, paint);
    canvas->restore();
    EXPECT_EQ(paints, 5);
}

TEST(BufferedPainting, ShowsTheWholeFrameOnTheTarget) {
    GdiplusSession session;
    ASSERT_TRUE(session.started());
    DibTarget target(64, 32);
    ASSERT_TRUE(target.ready());
    paintBuffered(target.dc, 64, 32, [](Canvas& canvas) {
        canvas.fillRect({0, 0, 64, 32}, 0xff102030);
        canvas.fillRect({10, 10, 4, 4}, 0xffffffff);
    });
    EXPECT_EQ(target.pixel(0, 0), 0x102030u);
    EXPECT_EQ(target.pixel(63, 31), 0x102030u);
    EXPECT_EQ(target.pixel(12, 12), 0xffffffu);
    paintBuffered(target.dc, 0, 32, [](Canvas&) { FAIL() << "painted an empty frame"; });
    paintBuffered(nullptr, 64, 32, [](Canvas&) { FAIL() << "painted without a target"; });
}

// ---- The whole editor, through the platform-neutral painting ----

// The window background's gradient at a pixel (pixel centres on whole coordinates).
Rgb background(int x, int y) {
    const double t = std::clamp((x * 1200.0 + y * 972.0) / (1200.0 * 1200.0 + 972.0 * 972.0), 0.0, 1.0);
    Rgb out = 0;
    for (int shift : {16, 8, 0}) {
        const double v = channel(0x060a11, shift) * (1 - t) + channel(0x10101d, shift) * t;
        out |= static_cast<Rgb>(std::lround(v)) << shift;
    }
    return out;
}

TEST(EditorOnGdiplus, TheWholeEditorIsPaintedOverThePaletteBackground) {
    GdiplusSession session;
    ASSERT_TRUE(session.started());
    test::FakeUiModel model;
    // Deck A loaded, with a waveform and a loop on; deck B empty.
    DeckView& deck = model.state.decks[0];
    deck.title = "First song";
    deck.status = "Ready";
    deck.duration = 60;
    deck.bpm = 120;
    deck.loaded = true;
    for (int j = 0; j < 4; ++j) deck.cues[j].start = 12.0 * j;
    deck.loopOn[1] = true;
    deck.playhead = 0.45f;
    deck.waveform.resize(1200);
    for (std::size_t i = 0; i < deck.waveform.size(); ++i) {
        deck.waveform[i] = static_cast<float>(0.5 * std::fabs(std::sin(i * 0.05)));
    }
    test::FakeEditorHost host;
    NativeEditor editor(model);
    ASSERT_TRUE(editor.attach(&host));
    host.tick(WidgetRef::surface(), 1);

    DibTarget target(kEditorWidth, kEditorHeight);
    ASSERT_TRUE(target.ready());
    paintBuffered(target.dc, kEditorWidth, kEditorHeight, [&](Canvas& canvas) { host.events->paintSurface(canvas); });
    // Buttons and knobs on top, each on a graphics of its own as their windows have.
    const auto child = [&](const Rect& r, const std::function<void(Canvas&)>& paint) {
        Gdiplus::Graphics graphics(target.dc);
        graphics.TranslateTransform(static_cast<float>(r.x), static_cast<float>(r.y));
        graphics.SetClip(Gdiplus::RectF(0, 0, static_cast<float>(r.width), static_cast<float>(r.height)));
        GdiplusCanvas canvas(graphics);
        paint(canvas);
    };
    int buttons = 0;
    for (const int id : host.creationOrder) {
        const auto& control = host.control(id);
        if (control.request.kind != ControlKind::Button) continue;
        ButtonState state;
        state.disabled = !control.enabled;
        const Rect r = control.request.rect;
        child(r, [&](Canvas& canvas) { host.events->paintButton(id, canvas, r.width, r.height, state); });
        ++buttons;
    }
    for (const auto& [index, knob] : host.knobs) {
        child(knob.rect, [&](Canvas& canvas) {
            host.events->paintKnob(index, canvas, knob.rect.width, knob.rect.height, false);
        });
    }
    EXPECT_GT(buttons, 10);
    EXPECT_FALSE(host.knobs.empty());
    editor.detach();

    // The palette's background gradient where nothing is drawn over it.
    for (const auto& [x, y] : {std::pair{3, 3}, std::pair{1196, 968}, std::pair{1196, 3}, std::pair{3, 968}}) {
        EXPECT_LE(distance(target.pixel(x, y), background(x, y)), 2) << x << ", " << y;
    }
    // Not blank: panels, texts, knobs and buttons in many colours, and the title in the bright
    // text colour.
    std::vector<Rgb> colours;
    for (int y = 0; y < kEditorHeight; y += 3) {
        for (int x = 0; x < kEditorWidth; x += 3) colours.push_back(target.pixel(x, y));
    }
    std::sort(colours.begin(), colours.end());
    const auto distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
    EXPECT_GT(distinct, 500);
    int brightest = 0;
    for (int y = 9; y < 55; ++y) {
        for (int x = 20; x < 111; ++x) brightest = std::max(brightest, channel(target.pixel(x, y), 8));
    }
    EXPECT_GT(brightest, 0xd0) << "no title";
    // Deck A's waveform shows its peaks in the deck's cyan; deck B's only the grey placeholder.
    const auto cyanIn = [&](int x0) {
        int count = 0;
        for (int y = 214; y < 314; ++y) {
            for (int x = x0; x < x0 + 540; ++x) {
                const Rgb p = target.pixel(x, y);
                count += channel(p, 8) > 0x90 && channel(p, 0) > 0x90 && channel(p, 16) < 0x70;
            }
        }
        return count;
    };
    EXPECT_GT(cyanIn(36), 2000);
    EXPECT_EQ(cyanIn(624), 0);

    const std::filesystem::path folder = std::filesystem::path("screenshots");
    std::filesystem::create_directories(folder);
    target.save(folder / "editor-gdiplus.bmp");
}

}  // namespace
}  // namespace qrv
