// The editor on the real engine in a GTK window (under the virtual X server of
// tests/gui/with-xvfb.sh): after a click on LOAD DEMO and once the demo songs are loaded, a
// screenshot of the window shows both waveforms in their deck's accent.
// The editor's headers come before X11's, whose macros (None, Status, ...) would clash with them.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/linux/GtkHost.h"
#include "app/editor/NativeEditor.h"
#include "app/editor/Palette.h"
#include "engine/Engine.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace qrv {
namespace {

void pump(int milliseconds) {
    const gint64 until = g_get_monotonic_time() + milliseconds * 1000;
    while (g_get_monotonic_time() < until) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(2000);
    }
}

struct PixbufDeleter {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Screenshot = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

std::uint32_t pixelOf(GdkPixbuf* shot, int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    return (static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
}

int channel(std::uint32_t colour, int shift) { return static_cast<int>((colour >> shift) & 0xff); }

// Pixels of a deck's waveform near its centre line that are close to the accent colour.
int accentPixels(GdkPixbuf* shot, int left, Argb accent) {
    int count = 0;
    for (int y = 244; y < 284; ++y) {
        for (int x = left; x < left + 540; ++x) {
            const std::uint32_t p = pixelOf(shot, x, y);
            int most = 0;
            for (int shift : {16, 8, 0}) most = std::max(most, std::abs(channel(p, shift) - channel(accent, shift)));
            count += most < 60;
        }
    }
    return count;
}

class EditorOnTheEngine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.initialise());
        window = platform.openWindow("paint test", 1200, 972, {});
        ASSERT_TRUE(window);
        ASSERT_TRUE(editor.attach(&window->editorHost()));
        window->show();
        pump(300);
    }
    void TearDown() override {
        editor.detach();
        window.reset();
        pump(20);
    }

    GdkWindow* client() const {
        auto* gtkWindow = dynamic_cast<GtkAppWindow*>(window.get());
        return gtkWindow != nullptr ? gtk_widget_get_window(GTK_WIDGET(gtkWindow->window())) : nullptr;
    }

    Screenshot screenshot() {
        GdkWindow* shown = client();
        return Screenshot(shown != nullptr ? gdk_pixbuf_get_from_window(shown, 0, 0, 1200, 972) : nullptr);
    }

    // A left click at a point of the window, as the user's mouse gives it.
    void click(int x, int y) {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        int left = 0, top = 0;
        gdk_window_get_origin(client(), &left, &top);
        XTestFakeMotionEvent(display, -1, left + x, top + y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
        pump(100);
    }

    Engine engine;
    GtkAppPlatform platform;
    std::unique_ptr<AppWindow> window;
    NativeEditor editor{engine};
};

TEST_F(EditorOnTheEngine, LoadDemoShowsBothWaveforms) {
    const Screenshot empty = screenshot();
    ASSERT_TRUE(empty);
    EXPECT_LT(accentPixels(empty.get(), 36, kCyan), 200);
    EXPECT_LT(accentPixels(empty.get(), 624, kViolet), 200);

    click(1066 + 56, 20 + 16);  // LOAD DEMO
    const gint64 deadline = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    for (;;) {
        const UiSnapshot state = engine.snapshot();
        const bool ready = state.decks[0].loaded && state.decks[1].loaded && !state.decks[0].busy && !state.decks[1].busy;
        if (ready || g_get_monotonic_time() > deadline) break;
        pump(50);
    }
    ASSERT_TRUE(engine.snapshot().decks[0].loaded && engine.snapshot().decks[1].loaded) << engine.snapshot().status;
    pump(300);  // a few refresh ticks

    const Screenshot shot = screenshot();
    ASSERT_TRUE(shot);
    const std::filesystem::path png = std::filesystem::path(QRV_SCREENSHOT_DIR) / "qrvtarnel-demo.png";
    std::filesystem::create_directories(png.parent_path());
    EXPECT_TRUE(gdk_pixbuf_save(shot.get(), png.c_str(), "png", nullptr, nullptr));
    std::cout << "screenshot: " << png.string() << "\n";

    EXPECT_GT(accentPixels(shot.get(), 36, kCyan), 2000);
    EXPECT_GT(accentPixels(shot.get(), 624, kViolet), 2000);
}

}  // namespace
}  // namespace qrv
