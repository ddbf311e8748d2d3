// The cairo drawing backend on an offscreen image, without a display.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>

#include "app/CairoCanvas.h"

// Fontconfig, under Pango, keeps caches for the life of the process; leak checks leave them out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace qrv {
namespace {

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
        cairo_surface_flush(surface);
        const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xffffff;
    }

    // Pixels that are not black in the rectangle.
    int drawn(int x0, int y0, int width, int height) {
        int count = 0;
        for (int y = y0; y < y0 + height; ++y) {
            for (int x = x0; x < x0 + width; ++x) count += pixel(x, y) != 0;
        }
        return count;
    }

    cairo_surface_t* surface;
    cairo_t* cr;
    CairoCanvas canvas;
};

TEST_F(OffscreenCanvas, RoundRectFillsInsideAndKeepsTheCornersOut) {
    canvas.roundRect({10, 10, 100, 50}, 15, 0xff4ae7e5, 0, 0);
    EXPECT_EQ(pixel(60, 35), 0x4ae7e5u);
    EXPECT_EQ(pixel(11, 11), 0u);  // outside the rounded corner
    EXPECT_EQ(pixel(120, 35), 0u);
}

TEST_F(OffscreenCanvas, NothingIsDrawnForAnEmptyRectangleOrATransparentOutline) {
    canvas.roundRect({10, 10, 0, 50}, 6, 0xffffffff, 0xffffffff, 2);
    canvas.fillRect({10, 10, 50, 0}, 0xffffffff);
    canvas.ellipse({10, 10, -5, 20}, 0xffffffff, 0, 0);
    EXPECT_EQ(drawn(0, 0, 200, 100), 0);

    canvas.roundRect({20, 20, 60, 40}, 6, 0x00000000, 0x00ffffff, 3);
    EXPECT_EQ(drawn(0, 0, 200, 100), 0);
    canvas.roundRect({20, 20, 60, 40}, 6, 0x00000000, 0xffffffff, 3);
    EXPECT_GT(drawn(18, 18, 64, 4), 0);
}

TEST_F(OffscreenCanvas, TextStaysInsideItsRectangle) {
    canvas.text("QRVtarnel with a very long caption", {20, 30, 80, 30}, 14, 0xffe6f0fa, true, TextAlign::Near);
    EXPECT_GT(drawn(20, 30, 80, 30), 40);
    EXPECT_EQ(drawn(100, 0, 100, 100), 0);  // trimmed at the right edge
    EXPECT_EQ(drawn(0, 0, 200, 30), 0);
    EXPECT_EQ(drawn(0, 60, 200, 40), 0);
}

}  // namespace
}  // namespace qrv
