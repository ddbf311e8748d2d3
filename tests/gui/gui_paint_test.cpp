// The editor on the real engine in a GTK window (under the virtual X server of
// tests/gui/with-xvfb.sh): after a click on LOAD DEMO and once the demo songs are loaded, a
// screenshot of the window shows both waveforms in their deck's accent; a job that then fails on
// a loaded deck leaves its message in the deck's panel.
// The editor's headers come before X11's, whose macros (None, Status, ...) would clash with them.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "app/linux/CairoCanvas.h"
#include "app/linux/GtkHost.h"
#include "app/editor/NativeEditor.h"
#include "app/editor/Palette.h"
#include "engine/Engine.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/FakeEditorHost.h"
#include "tests/support/FakeUiModel.h"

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

// Deck A's information line, where a deck shows its track's tempo, key and length or its status.
constexpr int kLineX = 36, kLineY = 187, kLineWidth = 340, kLineHeight = 23;

// Pixels of deck A's information line that differ by more than a rounding step between two
// pictures of the whole window (the second one as cairo image data).
int lineDifference(GdkPixbuf* shot, cairo_surface_t* image) {
    int count = 0;
    for (int y = kLineY; y < kLineY + kLineHeight; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image) +
                                                                 y * cairo_image_surface_get_stride(image));
        for (int x = kLineX; x < kLineX + kLineWidth; ++x) {
            const std::uint32_t a = pixelOf(shot, x, y), b = row[x] & 0xffffff;
            int most = 0;
            for (int shift : {16, 8, 0}) most = std::max(most, std::abs(channel(a, shift) - channel(b, shift)));
            count += most > 8;
        }
    }
    return count;
}

// The editor surface painted offscreen for an empty deck A whose status is `status`, the look
// every status has on a deck without a track.
struct StatusPicture {
    explicit StatusPicture(const std::string& status) : image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1200, 972)) {
        test::FakeUiModel model;
        model.state.decks[0].status = status;
        test::FakeEditorHost host;
        NativeEditor editor(model);
        if (!editor.attach(&host)) return;
        host.tick(WidgetRef::surface(), 1);
        cairo_t* cr = cairo_create(image);
        {
            CairoCanvas canvas(cr);
            host.events->paintSurface(canvas);
        }
        cairo_destroy(cr);
        cairo_surface_flush(image);
        editor.detach();
    }
    ~StatusPicture() { cairo_surface_destroy(image); }
    StatusPicture(const StatusPicture&) = delete;
    StatusPicture& operator=(const StatusPicture&) = delete;

    cairo_surface_t* image;
};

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

    // Both decks loaded by LOAD DEMO and idle, and a few refresh ticks painted.
    void loadDemo() {
        click(1066 + 56, 20 + 16);
        const gint64 deadline = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
        for (;;) {
            const UiSnapshot state = engine.snapshot();
            const bool ready = state.decks[0].loaded && state.decks[1].loaded && !state.decks[0].busy && !state.decks[1].busy;
            if (ready || g_get_monotonic_time() > deadline) break;
            pump(50);
        }
        ASSERT_TRUE(engine.snapshot().decks[0].loaded && engine.snapshot().decks[1].loaded) << engine.snapshot().status;
        pump(300);
    }

    // Pumps until deck A is idle and its status passes the test, then for a few refresh ticks.
    bool waitForDeckA(const std::function<bool(const std::string&)>& status) {
        const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        for (;;) {
            const DeckView deck = engine.snapshot().decks[0];
            if (!deck.busy && status(deck.status)) break;
            if (g_get_monotonic_time() > deadline) return false;
            pump(50);
        }
        pump(300);
        return true;
    }

    test::ScopedDataHome data;  // before the engine: a data folder without the stem runtime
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

    loadDemo();
    ASSERT_FALSE(HasFatalFailure());

    const Screenshot shot = screenshot();
    ASSERT_TRUE(shot);
    const std::filesystem::path png = std::filesystem::path(QRV_SCREENSHOT_DIR) / "qrvtarnel-demo.png";
    std::filesystem::create_directories(png.parent_path());
    EXPECT_TRUE(gdk_pixbuf_save(shot.get(), png.c_str(), "png", nullptr, nullptr));
    std::cout << "screenshot: " << png.string() << "\n";

    EXPECT_GT(accentPixels(shot.get(), 36, kCyan), 2000);
    EXPECT_GT(accentPixels(shot.get(), 624, kViolet), 2000);
}

TEST_F(EditorOnTheEngine, AJobThatFailsOnALoadedDeckLeavesItsMessageInThePanel) {
    loadDemo();
    ASSERT_FALSE(HasFatalFailure());
    const Screenshot loaded = screenshot();
    ASSERT_TRUE(loaded);

    // SEPARATE without the stem runtime, then a file that holds no audio.
    const std::string noRuntime = "Run " + test::kBrookScript + " from the download package first.";
    click(20 + 332 + 51, 342 + 14);
    ASSERT_TRUE(waitForDeckA([&](const std::string& status) { return status == noRuntime; }))
        << engine.snapshot().decks[0].status;
    Screenshot shot = screenshot();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(engine.snapshot().decks[0].loaded);
    {
        const StatusPicture expected(noRuntime);
        EXPECT_LT(lineDifference(shot.get(), expected.image), 20) << "deck A does not show the failed separation";
        // The picture tells the message from the track's details it replaces.
        EXPECT_GT(lineDifference(loaded.get(), expected.image), 200);
    }

    const std::filesystem::path notes = data.home() / "notes.wav";
    std::ofstream(notes) << "not audio";
    engine.loadFile(0, notes.string());
    ASSERT_TRUE(waitForDeckA([](const std::string& status) { return status.starts_with("Load failed: "); }));
    const std::string loadFailed = engine.snapshot().decks[0].status;
    shot = screenshot();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(engine.snapshot().decks[0].loaded);
    const StatusPicture expected(loadFailed);
    EXPECT_LT(lineDifference(shot.get(), expected.image), 20) << "deck A does not show \"" << loadFailed << "\"";
}

}  // namespace
}  // namespace qrv
