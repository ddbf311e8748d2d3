// The cairo drawing backend and the shared drawing functions on an offscreen image, without a
// display.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/linux/CairoCanvas.h"
#include "app/editor/PaintFunctions.h"
#include "shared/ParameterValues.h"

// Fontconfig, under Pango, keeps caches for the life of the process; leak checks leave them out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace qrv {
namespace {

// Gives each test its own black 200 x 100 image with a canvas drawing onto it. The helpers read
// the image back, so the tests judge finished pixels and not the calls that were made. Text is
// drawn in light colours on black, which lets the ink helpers look at the blue channel alone.
class OffscreenCanvas : public ::testing::Test {
protected:
    OffscreenCanvas()
        : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 100)), cr(cairo_create(surface)), canvas(cr) {
        canvas.fillRect({0, 0, 200, 100}, 0xff000000);
    }
    ~OffscreenCanvas() override {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }

    std::uint32_t pixel(int x, int y) {
        // Cairo may hold back drawing; the flush brings the pixels up to date before they are read
        // straight from memory. The stride counts bytes, so the row is found before the cast to
        // 32-bit pixels. The top byte of an RGB24 pixel is unused and masked off, which leaves
        // 0xRRGGBB.
        cairo_surface_flush(surface);
        const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xffffff;
    }
    int green(int x, int y) { return (pixel(x, y) >> 8) & 0xff; }

    // Pixels that are not black in the rectangle.
    int drawn(int x0, int y0, int width, int height) {
        int count = 0;
        for (int y = y0; y < y0 + height; ++y) {
            for (int x = x0; x < x0 + width; ++x) count += pixel(x, y) != 0;
        }
        return count;
    }

    // The inked rows [first, last] of the columns x0..x1; {-1, -1} when there is no ink.
    std::pair<int, int> inkRows(int x0, int x1) {
        // Ink is a blue value of 0x60 or more, so the faint edges of smoothed letters do not
        // stretch the range. `first` is set once and `last` moves with each inked row, so empty
        // rows between two inked ones do not split the range.
        int first = -1, last = -1;
        for (int y = 0; y < 100; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if ((pixel(x, y) & 0xff) < 0x60) continue;
                if (first < 0) first = y;
                last = y;
            }
        }
        return {first, last};
    }
    int rightmostInk() {
        for (int x = 199; x >= 0; --x) {
            for (int y = 0; y < 100; ++y) {
                if ((pixel(x, y) & 0xff) >= 0x60) return x;
            }
        }
        return -1;
    }
    // Mean x of the ink, weighted by brightness.
    double inkCentreX() {
        // No threshold here: a dim pixel counts in proportion to its blue value. Equal pixels at x
        // = 10 and x = 20 give 15; an image without ink gives -1 instead of a division by zero.
        double sum = 0, weight = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 200; ++x) {
                const double v = pixel(x, y) & 0xff;
                sum += v * x;
                weight += v;
            }
        }
        return weight > 0 ? sum / weight : -1;
    }

    // The order matters: members are initialised as declared, the context is created from the
    // surface, and the canvas takes the context.
    cairo_surface_t* surface;
    cairo_t* cr;
    CairoCanvas canvas;
};

TEST_F(OffscreenCanvas, RoundFillFillsInsideAndKeepsTheCornersOut) {
    roundFill(canvas, {10, 10, 100, 50}, 15, 0xff4ae7e5, 0, 0);
    EXPECT_EQ(pixel(60, 35), 0x4ae7e5u);
    // The corner's circle is centred on (25, 25) with radius 15; this pixel lies about 19 away
    // from that centre, so it must stay black.
    EXPECT_EQ(pixel(11, 11), 0u);  // outside the rounded corner
    EXPECT_EQ(pixel(120, 35), 0u);
}

TEST_F(OffscreenCanvas, NothingIsDrawnForAnEmptyRectangleOrATransparentOutline) {
    // White for both fill and outline, so whatever is drawn by mistake shows up. The cases are a
    // zero width, a negative height and a width that is not a number.
    roundFill(canvas, {10, 10, 0, 50}, 6, 0xffffffff, 0xffffffff, 2);
    roundFill(canvas, {10, 10, 50, -1}, 6, 0xffffffff, 0xffffffff, 2);
    roundFill(canvas, {10, 10, NAN, 20}, 6, 0xffffffff, 0xffffffff, 2);
    canvas.fillRect({10, 10, 50, 0}, 0xffffffff);
    canvas.fillEllipse({10, 10, -5, 20}, 0xffffffff);
    EXPECT_EQ(drawn(0, 0, 200, 100), 0);

    // An outline whose alpha is 0 is not stroked, whatever its colour.
    roundFill(canvas, {20, 20, 60, 40}, 6, 0x00000000, 0x00ffffff, 3);
    EXPECT_EQ(drawn(0, 0, 200, 100), 0);
    // The counterpart with the smallest alpha above 0: white at 1/255 adds about one level to
    // black, which drawn() still counts because it takes anything but pure black. The strip
    // checked covers the outline's top edge.
    roundFill(canvas, {20, 20, 60, 40}, 6, 0x00000000, 0x01ffffff, 3);
    EXPECT_GT(drawn(18, 18, 64, 4), 0);
}

TEST_F(OffscreenCanvas, RadiusIsHeldToHalfTheShorterSide) {
    // A 10 pixel high bar with radius 50 has round ends, not an overshooting shape.
    roundFill(canvas, {20, 40, 160, 10}, 50, 0xffffffff, 0, 0);
    // The radius comes down from 50 to 5, half the bar's height. The middle is then solid, the
    // corner pixel stays black, and nothing reaches more than a row beyond the bar's rows 40 to
    // 49.
    EXPECT_EQ(pixel(100, 45), 0xffffffu);
    EXPECT_EQ(pixel(20, 40), 0u);
    EXPECT_EQ(drawn(0, 0, 200, 39), 0);
    EXPECT_EQ(drawn(0, 51, 200, 49), 0);
}

TEST_F(OffscreenCanvas, TextStaysInsideItsRectangle) {
    label(canvas, "QRVtarnel with a very long caption", {20, 30, 80, 30}, 14, 0xffe6f0fa, true, TextAlign::Near);
    EXPECT_GT(drawn(20, 30, 80, 30), 40);
    EXPECT_EQ(drawn(100, 0, 100, 100), 0);  // trimmed at the right edge
    EXPECT_EQ(drawn(0, 0, 200, 30), 0);
    EXPECT_EQ(drawn(0, 60, 200, 40), 0);
}

TEST_F(OffscreenCanvas, LabelTrimsATextThatDoesNotFitWithAnEllipsis) {
    // A text of capitals ends in the low dots of an ellipsis once trimmed.
    label(canvas, "WWWWWWWWWWWWWWWWWWWWWWWW", {10, 20, 120, 60}, 16, 0xffffffff, true, TextAlign::Near);
    // The rows of the whole text give the height of its capitals. The last four inked columns are
    // then measured by themselves: if they hold a dot they span at most a third of that height,
    // and they end near the same bottom row.
    const auto [top, bottom] = inkRows(0, 199);
    // Letters of a real height are needed first; with hardly any ink the comparison by thirds
    // below would say nothing.
    ASSERT_GT(bottom - top, 8);
    const int right = rightmostInk();
    ASSERT_GT(right, 60);
    // The rectangle ends at x = 10 + 120 = 130.
    EXPECT_LE(right, 130);
    const auto [dotsTop, dotsBottom] = inkRows(right - 3, right);
    EXPECT_LE(dotsBottom - dotsTop, (bottom - top) / 3) << "the text does not end in dots";
    EXPECT_GE(dotsBottom, bottom - 2);  // on the baseline

    // A text that fits keeps its last letter whole.
    canvas.fillRect({0, 0, 200, 100}, 0xff000000);
    label(canvas, "WWW", {10, 20, 120, 60}, 16, 0xffffffff, true, TextAlign::Near);
    const auto [fullTop, fullBottom] = inkRows(0, 199);
    const int end = rightmostInk();
    // The same measurement the other way round: the last stroke of a whole W spans more than half
    // of the text's height, which a dot could not.
    const auto [lastTop, lastBottom] = inkRows(end - 3, end);
    EXPECT_GT(lastBottom - lastTop, (fullBottom - fullTop) / 2);
}

TEST_F(OffscreenCanvas, TextIsAlignedNearCentreOrFarAndCentredVertically) {
    // The box covers x 20 to 180 and y 10 to 90, so its centre is (100, 50). The near and far
    // ranges lie against its left and right edges, each 30 px wide.
    const RectF box{20, 10, 160, 80};
    struct Case {
        TextAlign align;
        double low, high;  // where the ink's centre lies
    };
    for (const Case& c : {Case{TextAlign::Near, 20, 50}, Case{TextAlign::Centre, 90, 110}, Case{TextAlign::Far, 150, 180}}) {
        canvas.fillRect({0, 0, 200, 100}, 0xff000000);
        label(canvas, "HOST", box, 12, 0xffffffff, true, c.align);
        const double x = inkCentreX();
        EXPECT_GT(x, c.low) << static_cast<int>(c.align);
        EXPECT_LT(x, c.high) << static_cast<int>(c.align);
    }
    // This measures the image the loop left behind, the far-aligned text; the 3 px allow for the
    // space a font keeps above and below its capitals.
    const auto [top, bottom] = inkRows(0, 199);
    EXPECT_NEAR((top + bottom) / 2.0, 50.0, 3.0);
}

TEST_F(OffscreenCanvas, MalformedTextIsShownWithReplacementsNotDropped) {
    // The bytes FF and FE occur nowhere in valid UTF-8. The literal is split because a hex escape
    // takes in all hex digits that follow, and "cd" would become part of it.
    label(canvas, "ab\xff\xfe" "cd", {10, 10, 180, 80}, 14, 0xffffffff, false, TextAlign::Near);
    EXPECT_GT(drawn(0, 0, 200, 100), 20);
}

TEST_F(OffscreenCanvas, LinearGradientRunsBetweenItsPointsAndRepeatsBeyond) {
    // The gradient is 50 rows long and the fill 100. Row 25 is halfway, about 0x80; row 75 is 25
    // rows into the next tile and halfway again, where a gradient that held its end colour would
    // show 0xff.
    canvas.fillRect({0, 0, 200, 100}, Brush::linear({0, 0}, 0xff000000, {0, 50}, 0xff00ff00));
    EXPECT_LT(green(100, 2), 0x10);
    EXPECT_NEAR(green(100, 25), 0x80, 8);
    EXPECT_GT(green(100, 48), 0xf0);
    EXPECT_NEAR(green(100, 75), 0x80, 8);  // the second tile
}

TEST_F(OffscreenCanvas, ADottedPenLeavesGapsAsLongAsItsDots) {
    canvas.line(10, 50.5f, 110, 50.5f, Pen{0xffffffff, 1, true});
    int lit = 0, changes = 0;
    for (int x = 10; x < 110; ++x) {
        const bool on = pixel(x, 50) != 0;
        lit += on;
        if (x > 10 && on != (pixel(x - 1, 50) != 0)) ++changes;
    }
    EXPECT_NEAR(lit, 50, 2);
    EXPECT_GT(changes, 90);
    canvas.line(10, 80.5f, 110, 80.5f, Pen{0xffffffff, 1, false});
    EXPECT_EQ(drawn(10, 80, 100, 1), 100);
}

TEST_F(OffscreenCanvas, ArcsRunClockwiseFromTheirStartAngle) {
    // Centre (100, 50), radius 40: from 135 degrees (lower left) over 90 degrees to the upper left.
    canvas.strokeArc({60, 10, 80, 80}, 135, 90, Pen{0xffffffff, 3});
    EXPECT_NE(pixel(60, 50), 0u);                                          // 180 degrees
    // At 45 degrees a radius of 40 reaches 40 x 0.707, about 28 px, along each axis. With y
    // growing downwards, angles grow clockwise on the image.
    EXPECT_NE(pixel(100 - 28, 50 - 28), 0u);                               // 225 degrees
    EXPECT_EQ(pixel(100, 10), 0u);                                         // 270 degrees, past the end
    EXPECT_EQ(pixel(140, 50), 0u);                                         // 0 degrees
    EXPECT_EQ(pixel(100, 90), 0u);                                         // 90 degrees, before the start
}

TEST_F(OffscreenCanvas, PathsJoinLinesAndArcsAndCloseTheirFigures) {
    Path trace;
    trace.moveTo(10, 10);
    trace.lineTo(60, 10);
    trace.lineTo(90, 40);
    canvas.stroke(trace, Pen{0xffffffff, 2});
    EXPECT_NE(pixel(35, 10), 0u);
    EXPECT_NE(pixel(75, 25), 0u);
    // (50, 25) is the midpoint between the last point (90, 40) and the first (10, 10), right where
    // a closing line would run.
    EXPECT_EQ(pixel(50, 25), 0u);  // an open figure is not closed back

    Path shape;
    roundedPath(shape, {120, 20, 60, 60}, 10);
    canvas.fill(shape, 0xff0000ff);
    EXPECT_EQ(pixel(150, 50), 0x0000ffu);
    EXPECT_EQ(pixel(121, 21), 0u);
}

TEST_F(OffscreenCanvas, TheClipHoldsUntilRestored) {
    canvas.save();
    canvas.clip({50, 20, 40, 40});
    canvas.fillRect({0, 0, 200, 100}, 0xffffffff);
    canvas.restore();
    // The clip lies on whole pixels, so its edges are not smoothed and the count is exact. The
    // next fill lies outside the old clip and shows only if restore() has lifted it.
    EXPECT_EQ(drawn(0, 0, 200, 100), 40 * 40);
    canvas.fillRect({150, 80, 10, 10}, 0xffffffff);
    EXPECT_EQ(pixel(155, 85), 0xffffffu);
}

TEST_F(OffscreenCanvas, PanelHasItsBodyOutlineAndTopHighlight) {
    panel(canvas, {10, 10, 180, 80}, 0xff4ae7e5);
    // Body: 0xe00d141f over black, plus the sheen near the top.
    const std::uint32_t body = pixel(100, 80);
    // Alpha 0xe0 is about 0.88, so over black the red 0x0d becomes 0x0b and the blue 0x1f becomes
    // 0x1b. Row 80 is low in the panel, away from the sheen.
    EXPECT_NEAR(static_cast<int>((body >> 16) & 0xff), 0x0b, 3);
    EXPECT_NEAR(static_cast<int>(body & 0xff), 0x1b, 3);
    EXPECT_GT(green(100, 10), green(100, 50));  // the cyan outline along the top
    EXPECT_GT(green(100, 50), green(10, 10));   // the corner is outside
    EXPECT_GT(pixel(100, 11) & 0xff, pixel(15, 11) & 0xff);  // the highlight stops 19 px from the sides
}

TEST_F(OffscreenCanvas, ALayerIsPaintedOnceAndShownAgainAlike) {
    int paints = 0;
    // The counter tells painting from reuse: it rises only when the callback really runs. What it
    // draws is partly transparent, so a layer blended wrongly onto the background would differ
    // from the direct drawing.
    const auto paint = [&](Canvas& c) {
        ++paints;
        roundFill(c, {12, 12, 60, 40}, 8, 0x804ae7e5, 0xffffffff, 1.5f);
        c.fillRect({30, 30, 20, 20}, Brush::linear({30, 30}, 0xffff0000, {50, 30}, 0x400000ff));
    };
    canvas.fillRect({0, 0, 200, 100}, 0xff203040);
    paint(canvas);  // drawn directly, for comparison
    std::vector<std::uint32_t> direct;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) direct.push_back(pixel(x, y));
    }
    // The first round paints the layer and the second must show the stored one; both start from
    // the same background and are compared with the direct drawing.
    for (int round = 0; round < 2; ++round) {
        canvas.fillRect({0, 0, 200, 100}, 0xff203040);
        canvas.layer(0x5eed, {10, 10, 70, 50}, paint);
        int worst = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                const std::uint32_t a = pixel(x, y), b = direct[y * 100 + x];
                // Channels are compared one by one, since a difference of whole pixel values would
                // let red outweigh the others. Two levels are allowed for the extra rounding when
                // translucent colours pass through a layer.
                for (int shift : {16, 8, 0}) worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
            }
        }
        EXPECT_LE(worst, 2) << "round " << round;
    }
    EXPECT_EQ(paints, 2);  // once directly, once into the layer

    // Another key or other bounds paint anew; so does a scaled canvas, directly.
    canvas.layer(0x5eee, {10, 10, 70, 50}, paint);
    // The key is the first layer's, but the width is 71 instead of 70, so key and bounds must both
    // match for reuse.
    canvas.layer(0x5eed, {10, 10, 71, 50}, paint);
    EXPECT_EQ(paints, 4);
    canvas.save();
    cairo_scale(cr, 2, 2);
    canvas.layer(0x5eed, {10, 10, 70, 50}, paint);
    canvas.restore();
    EXPECT_EQ(paints, 5);
}

TEST(BufferedPainting, ShowsTheWholeFrameOnTheTarget) {
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 32);
    cairo_t* cr = cairo_create(target);
    paintBuffered(cr, 64, 32, [](Canvas& canvas) {
        canvas.fillRect({0, 0, 64, 32}, 0xff102030);
        canvas.fillRect({10, 10, 4, 4}, 0xffffffff);
    });
    cairo_surface_flush(target);
    const auto pixelAt = [&](int x, int y) {
        const auto* row = cairo_image_surface_get_data(target) + y * cairo_image_surface_get_stride(target);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xffffff;
    };
    EXPECT_EQ(pixelAt(0, 0), 0x102030u);
    // The corner farthest from the origin shows that the frame reaches the target in its full
    // size.
    EXPECT_EQ(pixelAt(63, 31), 0x102030u);
    EXPECT_EQ(pixelAt(11, 11), 0xffffffu);
    // With a width of 0 there is nothing to show, and the callback must not run at all.
    paintBuffered(cr, 0, 32, [](Canvas&) { FAIL() << "painted an empty frame"; });
    cairo_destroy(cr);
    cairo_surface_destroy(target);
}

TEST(PaintRules, LoopBarsMinutesAndWholeNumbers) {
    EXPECT_EQ(loopBarsFor(0.0f), 1);
    // The value is multiplied by 3, rounded and held to 0..3, then used as a power of two: 1/3
    // gives 1, so 2 bars; 5 gives 15, held to 3, so 8 bars. NAN counts as choice 0, so 1 bar.
    EXPECT_EQ(loopBarsFor(1.0f / 3.0f), 2);
    EXPECT_EQ(loopBarsFor(0.5f), 4);  // 1.5 rounds away from zero
    EXPECT_EQ(loopBarsFor(1.0f), 8);
    EXPECT_EQ(loopBarsFor(5.0f), 8);
    EXPECT_EQ(loopBarsFor(-1.0f), 1);
    EXPECT_EQ(loopBarsFor(NAN), 1);

    // Seconds are cut and not rounded: 205.9 becomes 205, which is 3 x 60 + 25.
    EXPECT_EQ(minutesSeconds(205.9), "3:25");
    EXPECT_EQ(minutesSeconds(61.9), "1:01");
    EXPECT_EQ(minutesSeconds(-3), "0:00");
    EXPECT_EQ(minutesSeconds(NAN), "0:00");
    // 35791394 x 60 + 7 is 2147483647, the largest signed 32-bit number: a huge time is held there
    // instead of overflowing.
    EXPECT_EQ(minutesSeconds(1e300), "35791394:07");

    EXPECT_EQ(wholeNumber(45.6), "46");
    EXPECT_EQ(wholeNumber(0.0), "0");
    EXPECT_EQ(wholeNumber(100.0), "100");

    EXPECT_EQ(cueColor(0, 0), 0xff6affecu);
    EXPECT_EQ(cueColor(1, 3), 0xffffa8c7u);
}

}  // namespace
}  // namespace qrv
