// The whole editor painted offscreen, without a display: the surface with every owner-drawn
// button and knob at its place, for snapshots built by hand, probed at the places whose colours
// and positions the look fixes. Each image is also written as a PNG into the build tree.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "app/linux/CairoCanvas.h"
#include "app/editor/EditorLayout.h"
#include "app/editor/NativeEditor.h"
#include "app/editor/PaintFunctions.h"
#include "app/editor/Palette.h"
#include "tests/support/FakeEditorHost.h"
#include "tests/support/FakeUiModel.h"
#include "tests/support/NullCanvas.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace qrv {
namespace {

using test::FakeEditorHost;
using test::FakeUiModel;

using Rgb = std::uint32_t;  // 0xRRGGBB

int channel(Rgb colour, int shift) { return static_cast<int>((colour >> shift) & 0xff); }

// `colour` laid over `below` with its alpha times `coverage`.
Rgb over(Rgb below, Argb colour, double coverage = 1.0) {
    const double a = (colour >> 24) / 255.0 * coverage;
    Rgb out = 0;
    for (int shift : {16, 8, 0}) {
        const double v = channel(colour, shift) * a + channel(below, shift) * (1 - a);
        out |= static_cast<Rgb>(std::lround(v)) << shift;
    }
    return out;
}

int distance(Rgb a, Rgb b) {
    int most = 0;
    for (int shift : {16, 8, 0}) most = std::max(most, std::abs(channel(a, shift) - channel(b, shift)));
    return most;
}

::testing::AssertionResult near(Rgb actual, Rgb expected, int tolerance = 3) {
    if (distance(actual, expected) <= tolerance) return ::testing::AssertionSuccess();
    char text[96];
    std::snprintf(text, sizeof text, "pixel %06x, expected %06x (tolerance %d)", actual, expected, tolerance);
    return ::testing::AssertionFailure() << text;
}

// The window background's gradient at a pixel.
Rgb background(int x, int y) {
    const double t = ((x + 0.5) * 1200.0 + (y + 0.5) * 972.0) / (1200.0 * 1200.0 + 972.0 * 972.0);
    return over(0x060a11, 0xff10101d, t);
}

// A section panel's body at a pixel, for a panel starting at `top` and `height` high.
Rgb panelBody(int x, int y, float top, float height) {
    const double t = (y + 0.5 - top) / height;
    return over(over(background(x, y), 0xe00d141f), 0x0edaf2ff, 1 - t);
}

constexpr Rgb kWaveFill = 0x060d17;
constexpr Rgb kButtonGround = 0x0f1723;

Rgb rgb(Argb colour) { return colour & 0xffffff; }

// A deck snapshot: `duration` seconds at 120 BPM, cues at the given starts, a waveform of
// moderate peaks (at most 0.5), so the lower part of the waveform stays free of them.
DeckView loadedDeck(const std::string& title, double duration, std::array<double, 4> starts) {
    DeckView deck;
    deck.title = title;
    deck.status = "Ready";
    deck.duration = duration;
    deck.bpm = 120.0;
    deck.key = 9;
    deck.minor = true;
    deck.loaded = true;
    for (int j = 0; j < 4; ++j) {
        deck.cues[j].start = starts[j];
        deck.cues[j].score = 0.8;
    }
    deck.waveform.resize(1200);
    for (std::size_t i = 0; i < deck.waveform.size(); ++i) {
        deck.waveform[i] = static_cast<float>(0.5 * std::fabs(std::sin(i * 0.05)) * (i % 2 == 0 ? 1 : -1));
    }
    return deck;
}

class EditorImage : public ::testing::Test {
protected:
    EditorImage() : editor(model) {}

    void SetUp() override { ASSERT_TRUE(editor.attach(&host)); }
    void TearDown() override {
        editor.detach();
        if (image != nullptr) cairo_surface_destroy(image);
    }

    // Takes the model's snapshot as the next refresh would.
    void refresh() { host.tick(WidgetRef::surface(), 1); }

    int controlId(const std::string& caption) const {
        for (const int id : host.creationOrder) {
            if (host.control(id).request.label == caption) return id;
        }
        return 0;
    }
    // The loop pad of a deck, 0..3: the buttons of the pad row, left to right.
    int padId(int deck, int pad) const {
        std::vector<int> pads;
        for (const int id : host.creationOrder) {
            const auto& request = host.control(id).request;
            if (request.kind == ControlKind::Button && request.rect.y == 389) pads.push_back(id);
        }
        return pads.at(deck * 4 + pad);
    }

    // The whole editor as the user sees it: the surface, then every button and knob on top at its
    // rectangle (the native fields and lists are the window system's and stay out).
    void render(const std::string& name) {
        if (image != nullptr) cairo_surface_destroy(image);
        image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1200, 972);
        cairo_t* cr = cairo_create(image);
        {
            CairoCanvas canvas(cr);
            host.events->paintSurface(canvas);
        }
        const auto child = [&](const Rect& r, const std::function<void(Canvas&)>& paint) {
            cairo_save(cr);
            cairo_translate(cr, r.x, r.y);
            cairo_rectangle(cr, 0, 0, r.width, r.height);
            cairo_clip(cr);
            CairoCanvas canvas(cr);
            paint(canvas);
            cairo_restore(cr);
        };
        for (const int id : host.creationOrder) {
            const auto& control = host.control(id);
            if (control.request.kind != ControlKind::Button) continue;
            ButtonState state;
            state.disabled = !control.enabled;
            state.focused = host.focused == WidgetRef::control(id);
            state.pressed = pressed == id;
            const Rect r = control.request.rect;
            child(r, [&](Canvas& canvas) { host.events->paintButton(id, canvas, r.width, r.height, state); });
        }
        for (const auto& [index, knob] : host.knobs) {
            const bool focused = host.focused == WidgetRef::knob(index);
            child(knob.rect, [&](Canvas& canvas) {
                host.events->paintKnob(index, canvas, knob.rect.width, knob.rect.height, focused);
            });
        }
        cairo_destroy(cr);
        cairo_surface_flush(image);

        const std::filesystem::path folder = QRV_SCREENSHOT_DIR;
        std::filesystem::create_directories(folder);
        const std::filesystem::path png = folder / ("editor-" + name + ".png");
        EXPECT_EQ(cairo_surface_write_to_png(image, png.c_str()), CAIRO_STATUS_SUCCESS);
        std::cout << "image: " << png.string() << "\n";
    }

    Rgb pixel(int x, int y) const {
        const auto* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xffffff;
    }

    // The pixel of the rectangle that comes closest to `colour`.
    Rgb closestIn(const Rect& r, Rgb colour) const {
        Rgb best = pixel(r.x, r.y);
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x) {
                if (distance(pixel(x, y), colour) < distance(best, colour)) best = pixel(x, y);
            }
        }
        return best;
    }
    // The brightest pixel of the rectangle: the full colour of a text's stems.
    Rgb brightestIn(const Rect& r) const {
        Rgb best = 0;
        const auto sum = [](Rgb c) { return channel(c, 16) + channel(c, 8) + channel(c, 0); };
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x) {
                if (sum(pixel(x, y)) > sum(best)) best = pixel(x, y);
            }
        }
        return best;
    }
    // Pixels of the rectangle that differ from those of another rendering.
    int differing(const Rect& r, const std::vector<Rgb>& other) const {
        int count = 0;
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x) count += pixel(x, y) != other[y * 1200 + x];
        }
        return count;
    }
    std::vector<Rgb> pixels() const {
        std::vector<Rgb> all(1200 * 972);
        for (int y = 0; y < 972; ++y) {
            for (int x = 0; x < 1200; ++x) all[y * 1200 + x] = pixel(x, y);
        }
        return all;
    }

    // The last angle, going clockwise from 135 degrees, at which the knob's ring shows the value
    // colour rather than the track's; below 135 when there is no value arc.
    double arcEnd(const Rect& knob, float cy, float radius, Rgb value) const {
        const double cx = knob.x + knob.width / 2.0;
        double last = 134;
        for (double angle = 136; angle <= 404; angle += 1) {
            const double theta = angle * M_PI / 180.0;
            const Rgb p = pixel(static_cast<int>(std::floor(cx + radius * std::cos(theta))),
                                static_cast<int>(std::floor(knob.y + cy + radius * std::sin(theta))));
            if (distance(p, value) < distance(p, 0x2c3e4e)) last = angle;
        }
        return last;
    }

    FakeUiModel model;
    FakeEditorHost host;
    NativeEditor editor;
    cairo_surface_t* image = nullptr;
    int pressed = 0;
};

TEST_F(EditorImage, FreshStateShowsPanelsByAccentEmptyDecksAndADarkMeter) {
    render("fresh");

    // Panel bodies, clear of texts and the background's decoration.
    EXPECT_TRUE(near(pixel(300, 200), panelBody(300, 200, 108, 360)));
    EXPECT_TRUE(near(pixel(888, 200), panelBody(888, 200, 108, 360)));
    EXPECT_TRUE(near(pixel(700, 535), panelBody(700, 535, 484, 188)));
    // Outlines: the half pixel above each panel's top edge, in the panel's accent.
    struct Outline {
        int x, y;
        Argb accent;
    };
    for (const Outline& o : {Outline{300, 107, kCyan}, Outline{900, 107, kViolet}, Outline{400, 483, 0xff79a5d2},
                             Outline{400, 685, kCyan}, Outline{900, 685, kViolet}, Outline{400, 852, kCyan}}) {
        EXPECT_TRUE(near(pixel(o.x, o.y), over(background(o.x, o.y), withAlpha(o.accent, 0x4d), 0.5), 4))
            << o.x << ", " << o.y;
    }

    // Empty decks: grey lamps, the waveform's dark fill, the load hint in its grey.
    EXPECT_TRUE(near(pixel(20 + 547, 130), 0x425060, 2));
    EXPECT_TRUE(near(pixel(608 + 547, 130), 0x425060, 2));
    EXPECT_TRUE(near(pixel(40, 300), kWaveFill, 2));
    EXPECT_TRUE(near(brightestIn({150, 255, 280, 20}), 0x90a5bb, 12));

    // The status line shows the engine's status in the muted colour; the meter is dark.
    EXPECT_TRUE(near(brightestIn({23, 818, 120, 25}), rgb(kMuted), 16));
    for (int i = 0; i < 22; ++i) EXPECT_TRUE(near(pixel(1020 + static_cast<int>(7.2 * i), 830), 0x202d3b, 1)) << i;

    // Header: internal tempo, and the chop-and-screw hint in the muted colour.
    EXPECT_TRUE(near(brightestIn({878, 61, 176, 24}), rgb(kMuted), 16));
    EXPECT_TRUE(near(closestIn({385, 69, 30, 20}, rgb(kCyan)), background(400, 79), 6)) << "the short text reaches x 385";

    // STOP ALL is never on: its body is the off fill, its outline the pink-red.
    const Rect stop = host.control(controlId("STOP ALL")).request.rect;
    EXPECT_TRUE(near(pixel(stop.x + 8, stop.y + 24), 0x182332, 2));
    EXPECT_TRUE(near(pixel(stop.x, stop.y + 15), over(kButtonGround, withAlpha(0xffff8999, 0x59), 0.5), 4));
}

TEST_F(EditorImage, OutputMeterLightsTheSegmentsBelowTheLevel) {
    struct Case {
        float level;
        int lit;
    };
    for (const Case& c : {Case{0.5f, 11}, Case{1.0f, 22}, Case{0.0f, 0}}) {
        model.state.outputLevel = c.level;
        refresh();
        render("meter");
        for (int i = 0; i < 22; ++i) {
            const Rgb colour = i >= c.lit ? 0x202d3b : i <= 14 ? rgb(kCyan) : i <= 18 ? 0xffd077 : 0xff747f;
            EXPECT_TRUE(near(pixel(static_cast<int>(1020.5 + 7.2 * i), 830), colour, 1)) << c.level << " segment " << i;
        }
    }
}

class LoadedDecks : public EditorImage {
protected:
    void SetUp() override {
        EditorImage::SetUp();
        // Deck A: 60 s at 120 BPM (a grid line every 2 bars, 36 px), 4-bar loops of 8 s (72 px),
        // cue 1's loop on, playhead at 0.45.
        model.state.decks[0] = loadedDeck("First song", 60, {15, 41, 0, 60});
        model.state.decks[0].loopOn[1] = true;
        model.state.decks[0].playhead = 0.45f;
        // Deck B: 52 s (a grid line every bar, 2 s) on a grid through 4.3 s, no loop on.
        model.state.decks[1] = loadedDeck("Second song", 52, {20, 30, 40, 52});
        model.state.decks[1].gridOffset = 4.3;
        model.state.decks[1].playhead = 0.7f;
        model.state.decks[1].loaded = true;
        model.state.params[kParamPadFirst + 1] = 1.0f;      // deck A pad 2: on and playing
        model.state.params[kParamPadFirst + 2] = 1.0f;      // deck A pad 3: waiting for its start
        model.state.params[kParamMacroFirst + 1] = 0.25f;   // GLITCH
        model.state.params[kParamEffectMix] = 0.5f;         // FX MIX
        model.state.params[kParamEffectColour] = 0.8f;      // FX COLOR
        model.state.params[kParamDeckALevel] = 0.5f;        // DECK A, a compact knob
        refresh();
    }
};

TEST_F(LoadedDecks, CueMarkersPlayheadAndLoopRegionSitWhereTheirTimesSay) {
    render("loaded");
    const Rgb cue0 = rgb(cueColor(0, 0));

    // Cue 0 at 15 s of 60: x = 36 + 135 = 171; its core line is the column closest to its colour.
    int best = 0;
    for (int x = 150; x < 195; ++x) {
        if (distance(pixel(x, 300), cue0) < distance(pixel(best, 300), cue0)) best = x;
    }
    EXPECT_TRUE(best == 170 || best == 171) << best;
    // Its tag starts 10 px left of the line; the tag of a cue at the end stays 21 px inside the
    // right edge, that of a cue at 0 starts at the left edge.
    EXPECT_TRUE(near(pixel(163, 218), cue0, 2));
    EXPECT_TRUE(near(pixel(555 + 2, 218), rgb(cueColor(0, 3)), 2));
    EXPECT_TRUE(near(pixel(1143 + 2, 218), rgb(cueColor(1, 3)), 2));
    EXPECT_TRUE(near(pixel(36 + 2, 218), rgb(cueColor(0, 2)), 2));

    // Playhead at 0.45: x = 36 + 243 = 279, a bright line.
    int brightest = 260;
    for (int x = 260; x < 300; ++x) {
        if (channel(pixel(x, 300), 16) > channel(pixel(brightest, 300), 16)) brightest = x;
    }
    EXPECT_TRUE(brightest == 278 || brightest == 279) << brightest;
    EXPECT_GT(channel(pixel(278, 300), 16) + channel(pixel(279, 300), 16), 2 * 0x70);
    // Deck B has no loop on: no playhead at 624 + 378.
    EXPECT_LT(channel(pixel(1002, 300), 16), 0x40);

    // Cue 1's loop (on) spans 8 s = 72 px from x 405 to 477; past it only the waveform's fill.
    const Rgb region = over(kWaveFill, withAlpha(cueColor(0, 1), 0x21));
    for (int x = 411; x < 477; ++x) {
        if (x == 431 || x == 432 || x == 467 || x == 468) continue;  // grid lines
        EXPECT_TRUE(near(pixel(x, 300), region, 3)) << x;
    }
    for (int x = 477; x < 500; ++x) EXPECT_TRUE(near(pixel(x, 300), kWaveFill, 3)) << x;
    // Cue 0's loop is off: fainter.
    EXPECT_TRUE(near(pixel(200, 300), over(kWaveFill, withAlpha(cueColor(0, 0), 0x09)), 3));

    // Deck B's grid through 4.3 s starts at 0.3 s (x 627.1) and runs every 2 s (647.9, ...).
    const auto red = [&](int x) { return channel(pixel(x, 306), 16); };
    EXPECT_GT(red(627), red(630) + 3);
    EXPECT_GT(red(647), red(644) + 3);
    EXPECT_GT(red(668), red(664) + 3);

    // Peaks fill both waveforms around the centre line in the deck's accent.
    EXPECT_TRUE(near(closestIn({40, 255, 120, 18}, rgb(kCyan)), rgb(kCyan), 40));
    EXPECT_TRUE(near(closestIn({640, 255, 120, 18}, rgb(kViolet)), rgb(kViolet), 40));
    // Loaded lamps in the accent.
    EXPECT_TRUE(near(pixel(20 + 547, 130), rgb(kCyan), 2));
    EXPECT_TRUE(near(pixel(608 + 547, 130), rgb(kViolet), 2));
}

TEST_F(LoadedDecks, PadsShowTheirStateAndDisabledPadsTheirFaintLook) {
    // A pad whose cue found no loop is disabled.
    model.state.decks[1].cues[2].score = 0.0;
    refresh();
    ASSERT_FALSE(host.control(padId(1, 2)).enabled);
    pressed = padId(0, 3);
    render("pads");

    const auto at = [&](int id, int dx, int dy) {
        const Rect r = host.control(id).request.rect;
        return pixel(r.x + dx, r.y + dy);
    };
    const Rect pad = host.control(padId(0, 0)).request.rect;
    ASSERT_EQ(pad.width, 129);
    // Off (pad 1), on and playing (pad 2), on and waiting (pad 3): body fills below the gloss.
    EXPECT_TRUE(near(at(padId(0, 0), 60, 52), 0x182332, 2));
    EXPECT_TRUE(near(at(padId(0, 1), 120, 52), over(kButtonGround, withAlpha(cueColor(0, 1), 0x42)), 3));
    EXPECT_TRUE(near(at(padId(0, 2), 120, 52), over(kButtonGround, withAlpha(cueColor(0, 2), 0x42)), 3));
    // Pad 4 is held down: the pressed off fill.
    EXPECT_TRUE(near(at(padId(0, 3), 120, 52), 0x283a49, 2));
    // The glint along the top of an on pad.
    EXPECT_GT(distance(at(padId(0, 1), 60, 2), kButtonGround), 60);
    EXPECT_LT(distance(at(padId(0, 0), 60, 2), kButtonGround), 20);

    // A disabled pad: grey texts and an outline at alpha 0x1e instead of 0x59.
    const Rgb disabledOutline = over(kButtonGround, withAlpha(cueColor(1, 2), 0x1e), 0.5);
    const Rgb enabledOutline = over(kButtonGround, withAlpha(cueColor(1, 1), 0x59), 0.5);
    EXPECT_TRUE(near(at(padId(1, 2), 0, 30), disabledOutline, 3));
    EXPECT_TRUE(near(at(padId(1, 1), 0, 30), enabledOutline, 3));
    const Rect disabled = host.control(padId(1, 2)).request.rect;
    EXPECT_TRUE(near(brightestIn({disabled.x + 10, disabled.y + 7, 100, 24}), 0x5b6e80, 10));
    EXPECT_TRUE(near(brightestIn({disabled.x + 10, disabled.y + 32, 100, 18}), 0x5b6e80, 10));
    // An enabled pad's second line is in its cue colour.
    const Rect enabled = host.control(padId(1, 1)).request.rect;
    EXPECT_TRUE(near(brightestIn({enabled.x + 10, enabled.y + 32, 100, 18}), over(0x182332, withAlpha(cueColor(1, 1), 0xe6)), 24));
}

// The window system asks for the areas that changed only; the buffered painting then paints only
// those, and they must come out exactly as in a whole frame, the rest of the window untouched.
TEST_F(LoadedDecks, ABufferedPartIsPaintedPixelForPixelAsInTheWholeFrame) {
    model.state.outputLevel = 0.6f;
    model.state.status = "Rebuilding loops for both decks";
    refresh();
    const auto paintInto = [&](cairo_surface_t* target, const std::vector<Rect>& parts) {
        cairo_t* cr = cairo_create(target);
        if (!parts.empty()) {
            for (const Rect& part : parts) cairo_rectangle(cr, part.x, part.y, part.width, part.height);
            cairo_clip(cr);
        }
        paintBuffered(cr, 1200, 972, [&](Canvas& canvas) { host.events->paintSurface(canvas); });
        cairo_destroy(cr);
        cairo_surface_flush(target);
    };
    const auto pixelsOf = [](cairo_surface_t* s) {
        std::vector<std::uint32_t> all(1200 * 972);
        for (int y = 0; y < 972; ++y) {
            const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
            for (int x = 0; x < 1200; ++x) all[y * 1200 + x] = reinterpret_cast<const std::uint32_t*>(row)[x];
        }
        return all;
    };
    cairo_surface_t* whole = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200, 972);
    paintInto(whole, {});
    const std::vector<std::uint32_t> frame = pixelsOf(whole);
    cairo_surface_destroy(whole);

    std::vector<std::vector<Rect>> clips = {
        {{18, 106, 576, 364}},                     // deck A's panel
        {{20, 816, 1160, 29}},                     // the status line and the meter
        {{333, 201, 77, 131}},                     // across the waveform's edge and a caption
        {{1190, 960, 30, 30}},                     // reaching past the window's corner
        {{624, 214, 540, 100}, {1017, 825, 159, 11}},  // deck B's waveform and the meter, each alone
        // Strips along the edges of every section, so a part that a repaint leaves out for
        // lying elsewhere shows if it reaches further than said.
        {{0, 0, 1200, 12}, {0, 86, 1200, 26}, {0, 464, 1200, 24}, {0, 668, 1200, 22}, {0, 804, 1200, 18}},
        {{0, 840, 1200, 16}, {0, 954, 1200, 18}},
        {{0, 0, 24, 972}, {588, 0, 24, 972}, {716, 0, 24, 972}, {1176, 0, 24, 972}, {1050, 0, 8, 100}},
    };
    // Each of these rectangles is painted on its own, and the parts of the surface that lie wholly
    // outside are left out: the three pixels around each part's own rectangle (the header, the
    // decks, the sections, the status line) must come out right without it.
    for (const RectF& area : {kHeaderArea, kDeckAreas[0], kDeckAreas[1], kPerformanceArea, kBuildArea, kMidiArea,
                              kStatusArea, kDrumsArea}) {
        const Rect r{static_cast<int>(area.x), static_cast<int>(area.y), static_cast<int>(area.width),
                     static_cast<int>(area.height)};
        clips.push_back({{r.x - 3, r.y - 3, r.width + 6, 3},
                         {r.x - 3, r.y + r.height, r.width + 6, 3},
                         {r.x - 3, r.y, 3, r.height},
                         {r.x + r.width, r.y, 3, r.height}});
    }
    for (const std::vector<Rect>& parts : clips) {
        const Rect& part = parts.front();
        const auto in = [&](int x, int y) {
            return std::any_of(parts.begin(), parts.end(), [&](const Rect& r) {
                return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            });
        };
        cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200, 972);
        paintInto(target, parts);
        const std::vector<std::uint32_t> got = pixelsOf(target);
        cairo_surface_destroy(target);
        int inside = 0, wrongInside = 0, touchedOutside = 0;
        for (int y = 0; y < 972; ++y) {
            for (int x = 0; x < 1200; ++x) {
                const std::uint32_t p = got[y * 1200 + x];
                if (in(x, y)) {
                    ++inside;
                    wrongInside += p != frame[y * 1200 + x];
                } else {
                    touchedOutside += p != 0;
                }
            }
        }
        EXPECT_GT(inside, 0);
        EXPECT_EQ(wrongInside, 0) << "part at " << part.x << ", " << part.y;
        EXPECT_EQ(touchedOutside, 0) << "part at " << part.x << ", " << part.y;
    }
}

// A refresh that finds a painted value changed asks for a repaint of some areas of the surface
// only: every pixel the change alters must lie in them.
TEST_F(LoadedDecks, TheAreasARefreshRepaintsHoldEveryPixelTheChangeAlters) {
    const auto surfacePixels = [&] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1200, 972);
        cairo_t* cr = cairo_create(s);
        {
            CairoCanvas canvas(cr);
            host.events->paintSurface(canvas);
        }
        cairo_destroy(cr);
        cairo_surface_flush(s);
        std::vector<std::uint32_t> all(1200 * 972);
        for (int y = 0; y < 972; ++y) {
            const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
            for (int x = 0; x < 1200; ++x) all[y * 1200 + x] = reinterpret_cast<const std::uint32_t*>(row)[x];
        }
        cairo_surface_destroy(s);
        return all;
    };
    struct Case {
        const char* what;
        std::function<void(UiSnapshot&)> change;
    };
    const std::vector<Case> cases = {
        {"playhead", [](UiSnapshot& s) { s.decks[0].playhead = 0.8f; }},
        {"loop switched on", [](UiSnapshot& s) { s.decks[1].loopOn[2] = true; }},
        {"cue moved", [](UiSnapshot& s) { s.decks[0].cues[0].start = 30; }},
        {"cue at the end moved", [](UiSnapshot& s) { s.decks[1].cues[3].start = 26; }},
        {"waveform", [](UiSnapshot& s) { s.decks[1].waveform.assign(300, 0.9f); }},
        {"title", [](UiSnapshot& s) { s.decks[0].title = "A much longer title that runs past its rectangle"; }},
        {"job started", [](UiSnapshot& s) {
             s.decks[1].busy = true;
             s.decks[1].progress = 0.4f;
             s.decks[1].status = "Analysing";
         }},
        {"tempo", [](UiSnapshot& s) { s.decks[0].bpm = 100; }},
        {"key", [](UiSnapshot& s) { s.decks[1].key = 2; }},
        {"grid offset", [](UiSnapshot& s) { s.decks[1].gridOffset = 1.1; }},
        {"stems ready", [](UiSnapshot& s) { s.decks[0].stemsReady = true; }},
        {"job failed", [](UiSnapshot& s) { s.decks[1].failure = "Load failed: Could not decode this WAV file."; }},
        {"drum job failed", [](UiSnapshot& s) { s.decks[2].failure = "Load failed: Could not decode this WAV file."; }},
        {"unloaded", [](UiSnapshot& s) { s.decks[1] = DeckView{}; }},
        {"loop length", [](UiSnapshot& s) { s.params[kParamLoopLength] = 1.0f; }},
        {"host lock", [](UiSnapshot& s) { s.params[kParamHostLock] = 1.0f; }},
        {"chop and screw", [](UiSnapshot& s) { s.params[kParamChopScrew] = 1.0f; }},
        {"meter", [](UiSnapshot& s) { s.outputLevel = 0.99f; }},
        {"status", [](UiSnapshot& s) { s.status = "A status text long enough to be cut off at the end of its line, " + std::string(120, 'x'); }},
        {"MIDI status", [](UiSnapshot& s) { s.midiStatus = "Saved the chords"; }},
        {"drum status", [](UiSnapshot& s) { s.decks[2].status = "Drums: 16 bars at 96 BPM"; }},
        {"take armed", [](UiSnapshot& s) { s.takeArmed = true; }},
        {"take exporting", [](UiSnapshot& s) { s.takeExporting = true; }},
    };
    for (const Case& c : cases) {
        const UiSnapshot before = model.state;
        refresh();
        const std::vector<std::uint32_t> was = surfacePixels();
        host.invalidated.clear();
        host.invalidatedAreas.clear();
        c.change(model.state);
        refresh();
        const std::vector<std::uint32_t> now = surfacePixels();
        const bool whole = std::count(host.invalidated.begin(), host.invalidated.end(), WidgetRef::surface()) > 0;
        EXPECT_FALSE(whole) << c.what << ": the whole surface was repainted";
        int changed = 0, outside = 0;
        for (int y = 0; y < 972; ++y) {
            for (int x = 0; x < 1200; ++x) {
                if (was[y * 1200 + x] == now[y * 1200 + x]) continue;
                ++changed;
                const bool covered = std::any_of(host.invalidatedAreas.begin(), host.invalidatedAreas.end(), [&](const Rect& r) {
                    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                });
                if (!covered && outside++ == 0) ADD_FAILURE() << c.what << ": pixel " << x << ", " << y << " changed outside";
            }
        }
        EXPECT_GT(changed, 0) << c.what;
        EXPECT_EQ(outside, 0) << c.what;
        model.state = before;
    }
}

TEST_F(LoadedDecks, KnobArcsEndAtTheirValuesAngle) {
    render("knobs");
    struct Case {
        int knob;
        float value;
        Argb colour;
    };
    for (const Case& c : {Case{9, 0.5f, kViolet}, Case{10, 0.8f, kViolet}, Case{1, 0.25f, kCyan}, Case{11, 0.5f, kCyan},
                          Case{2, 0.0f, kCyan}}) {
        const auto& knob = host.knobs.at(c.knob);
        const bool compact = c.knob >= 11;
        const double end = arcEnd(knob.rect, compact ? 34 : 39, compact ? 24 : 32, rgb(c.colour));
        if (c.value == 0.0f) {
            EXPECT_LT(end, 135) << "knob " << c.knob << " shows an arc at value 0";
        } else {
            EXPECT_NEAR(end, 135 + 270 * c.value, 4) << "knob " << c.knob;
        }
    }
}

TEST_F(EditorImage, BusyDeckIsVeiledWithItsProgress) {
    model.state.decks[0] = loadedDeck("First song", 60, {15, 40, 5, 60});
    model.state.decks[0].busy = true;
    model.state.decks[0].status = "Analysing";
    model.state.decks[0].progress = 0.456f;
    refresh();
    render("busy");
    // The bar runs 460 x 0.456 = 209.8 px from x 76 over its track.
    EXPECT_TRUE(near(pixel(80, 280), rgb(kCyan), 2));
    EXPECT_TRUE(near(pixel(284, 280), rgb(kCyan), 2));
    EXPECT_TRUE(near(pixel(287, 280), 0x213041, 2));
    EXPECT_TRUE(near(pixel(530, 280), 0x213041, 2));
    // The veil darkens what lies beneath: the waveform's fill away from the marks.
    EXPECT_TRUE(near(pixel(500, 305), over(kWaveFill, 0x7d070c17), 3));
    // The information line shows the status in the accent.
    EXPECT_TRUE(near(brightestIn({36, 187, 200, 23}), rgb(kCyan), 16));
    // The percentage text is centred in white above the bar.
    EXPECT_TRUE(near(brightestIn({56, 234, 500, 28}), rgb(kText), 16));
}

TEST_F(EditorImage, TakeLineIsCyanWhileArmedAndReadsEncodingWhileExporting) {
    model.state.takeArmed = true;
    model.state.takeStatus = "Recording 16 bars";
    refresh();
    render("take");
    const Rect take{837, 920, 326, 24};
    EXPECT_TRUE(near(brightestIn(take), rgb(kCyan), 16));

    // While exporting the line is the same whatever the take text.
    model.state.takeArmed = false;
    model.state.takeExporting = true;
    refresh();
    render("take-exporting");
    const std::vector<Rgb> encoding = pixels();
    EXPECT_TRUE(near(brightestIn(take), rgb(kMuted), 16));
    model.state.takeStatus = "Take ready";
    refresh();
    render("take-exporting");
    EXPECT_EQ(differing(take, encoding), 0);
    model.state.takeExporting = false;
    refresh();
    render("take-ready");
    EXPECT_GT(differing(take, encoding), 20);
}

TEST_F(EditorImage, KnobWaitingForMidiLearnTurnsToTheLearnColour) {
    model.state.learnSlot = 1;  // the engine waits for a controller for GLITCH
    model.state.params[kParamMacroFirst + 1] = 0.5f;
    refresh();
    host.setFocus(WidgetRef::knob(2));
    host.events->mouse(WidgetRef::knob(4), MouseEvent{MouseEvent::Type::Move});
    render("learn");
    const auto& glitch = host.knobs.at(1);
    EXPECT_NEAR(arcEnd(glitch.rect, 39, 32, 0xffd87f), 270, 4);
    // "MOVE A MIDI CC" in the learn colour under it; the other macros keep "CC nn · v%" muted.
    EXPECT_TRUE(near(brightestIn({glitch.rect.x, glitch.rect.y + 96, glitch.rect.width, 15}), 0xffd87f, 24));
    const auto& crush = host.knobs.at(2);
    EXPECT_TRUE(near(brightestIn({crush.rect.x, crush.rect.y + 96, crush.rect.width, 15}), rgb(kMuted), 24));
    // The focused knob has its ring at radius 38 in its colour; the next knob, unfocused, none.
    const auto ring = [&](const Rect& knob) {
        return closestIn({knob.x + 30, knob.y + 39 - 38 - 1, 33, 3}, rgb(kCyan));
    };
    const int focusedRing = distance(ring(crush.rect), kButtonGround);
    EXPECT_GT(focusedRing, 60);
    EXPECT_TRUE(near(ring(host.knobs.at(3).rect), kButtonGround, 4));
    // The knob under the mouse has a fainter ring.
    const int hoverRing = distance(ring(host.knobs.at(4).rect), kButtonGround);
    EXPECT_GT(hoverRing, 10);
    EXPECT_LT(hoverRing, focusedRing - 20);
}

TEST_F(EditorImage, StatusLineShowsATransientMessageInCyanUntilItsDeadline) {
    const Rect status{23, 818, 400, 25};
    render("status");
    const std::vector<Rgb> engineStatus = pixels();
    EXPECT_TRUE(near(brightestIn(status), rgb(kMuted), 16));

    // A right-click on a macro knob prompts for MIDI learn in the status line for 6.5 s.
    host.events->mouse(WidgetRef::knob(1), MouseEvent{MouseEvent::Type::Release, MouseEvent::Button::Right});
    render("status-message");
    EXPECT_TRUE(near(brightestIn(status), rgb(kCyan), 16));
    EXPECT_GT(differing(status, engineStatus), 50);

    host.now += 6499;
    render("status-message");
    EXPECT_TRUE(near(brightestIn(status), rgb(kCyan), 16));
    host.now += 1;
    render("status");
    EXPECT_EQ(differing(status, engineStatus), 0);
}

TEST_F(EditorImage, ChopScrewAndHostLockLightTheirSwitchesAndHeaderTexts) {
    const std::vector<Rgb> before = [&] {
        render("switches-off");
        return pixels();
    }();
    model.state.params[kParamChopScrew] = 1.0f;
    model.state.params[kParamHostLock] = 0.5f;  // exactly one half counts as on
    refresh();
    render("switches-on");

    EXPECT_TRUE(near(brightestIn({878, 61, 176, 24}), rgb(kViolet), 16));
    // "HOST TEMPO FOLLOWING" runs further right than "INTERNAL TEMPO".
    EXPECT_GT(differing({385, 69, 30, 20}, before), 20);
    EXPECT_TRUE(near(closestIn({385, 69, 30, 20}, rgb(kCyan)), rgb(kCyan), 30));

    const Rect chop = host.control(controlId("CHOP + SCREW")).request.rect;
    EXPECT_TRUE(near(pixel(chop.x + 20, chop.y + 28), over(kButtonGround, withAlpha(kViolet, 0x42)), 3));
    const Rect hostLock = host.control(controlId("HOST")).request.rect;
    EXPECT_TRUE(near(pixel(hostLock.x + 6, hostLock.y + 22), over(kButtonGround, withAlpha(kCyan, 0x42)), 3));
    // The on outline: 1.5 px at alpha 0xeb.
    EXPECT_GT(distance(pixel(chop.x + 1, chop.y + 18), kButtonGround), 80);
}

// ---- The texts, whatever the font: painted into a canvas that only records them ----------------

class TextRecorder final : public test::NullCanvas {
public:
    struct Text {
        std::string text;
        RectF rect;
        TextStyle style;
    };

    void text(const std::string& text, const RectF& rect, const TextStyle& style) override {
        texts.push_back({text, rect, style});
    }

    // The text drawn with its top-left corner at (x, y); empty when there is none.
    std::string at(float x, float y) const {
        for (const Text& t : texts) {
            if (t.rect.x == x && t.rect.y == y) return t.text;
        }
        return {};
    }
    const Text* find(const std::string& text) const {
        for (const Text& t : texts) {
            if (t.text == text) return &t;
        }
        return nullptr;
    }

    std::vector<Text> texts;
};

class EditorTexts : public EditorImage {
protected:
    TextRecorder surface() {
        TextRecorder recorder;
        host.events->paintSurface(recorder);
        return recorder;
    }
    TextRecorder button(int id, ButtonState state = {}) {
        TextRecorder recorder;
        const Rect r = host.control(id).request.rect;
        host.events->paintButton(id, recorder, r.width, r.height, state);
        return recorder;
    }
    TextRecorder knob(int index) {
        TextRecorder recorder;
        const Rect r = host.knobs.at(index).rect;
        host.events->paintKnob(index, recorder, r.width, r.height, false);
        return recorder;
    }
};

TEST_F(EditorTexts, DeckInformationLineReadsTempoKeyAndLengthOrTheBusyStatus) {
    struct Case {
        int key;
        bool minor;
        double bpm, duration;
        const char* line;
    };
    for (const Case& c : {Case{9, true, 120.0, 205.9, "120.0 BPM  \u00b7  A minor  \u00b7  3:25"},
                          Case{-3, false, 99.95, 59.99, "100.0 BPM  \u00b7  A major  \u00b7  0:59"},
                          Case{13, false, 87.0, 3600.0, "87.0 BPM  \u00b7  C# major  \u00b7  60:00"}}) {
        model.state.decks[1] = loadedDeck("Song", c.duration, {0, 1, 2, 3});
        model.state.decks[1].key = c.key;
        model.state.decks[1].minor = c.minor;
        model.state.decks[1].bpm = c.bpm;
        refresh();
        const TextRecorder texts = surface();
        EXPECT_EQ(texts.at(608 + 16, 187), c.line);
        ASSERT_NE(texts.find(c.line), nullptr);
        EXPECT_EQ(texts.find(c.line)->style.colour, kMuted);
    }

    model.state.decks[1] = DeckView{};
    model.state.decks[0] = loadedDeck("Song", 60, {0, 1, 2, 3});
    model.state.decks[0].busy = true;
    model.state.decks[0].status = "Analysing";
    model.state.decks[0].progress = 0.456f;
    model.state.decks[2].status = "Drums ready";
    refresh();
    TextRecorder texts = surface();
    EXPECT_EQ(texts.at(36, 187), "Analysing");
    EXPECT_EQ(texts.find("Analysing")->style.colour, kCyan);
    EXPECT_EQ(texts.at(56, 234), "Analysing  46%");
    EXPECT_EQ(texts.at(36, 920), "Drums ready");
    EXPECT_EQ(texts.at(624, 187), "Ready for audio");  // an empty deck shows its status
    EXPECT_EQ(texts.at(700, 117), "Load a track");
    EXPECT_NE(texts.find("LOAD AUDIO TO FIND FOUR MUSICAL LOOPS"), nullptr);

    // Texts from the engine that are not well-formed UTF-8 are shown with replacement characters.
    model.state.decks[0].title = "Bad \xff title";
    refresh();
    EXPECT_EQ(surface().at(112, 117), "Bad \xef\xbf\xbd title");
}

TEST_F(EditorTexts, AFailedJobsMessageStaysInTheDeckUntilAJobRunsAgain) {
    const std::string failure = "Run Orvimbrook.sh from the download package first.";
    struct Case {
        const char* what;
        bool loaded, busy;
        std::string status, failure;
        std::string line;
        Argb colour;
        std::string drums;  // the drum row, which never shows track details
    };
    const std::string information = "120.0 BPM  \u00b7  A minor  \u00b7  1:00";
    const Case cases[] = {
        {"loaded deck after a rebuild", true, false, "Loops ready", failure, failure, kMuted, failure},
        {"empty deck", false, false, failure, failure, failure, kMuted, failure},
        {"next job queued", true, true, "Loading audio...", failure, "Loading audio...", kCyan, "Loading audio..."},
        {"no failure", true, false, "Loops ready", "", information, kMuted, "Loops ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.state.decks[0] = c.loaded ? loadedDeck("Song", 60, {0, 1, 2, 3}) : DeckView{};
        model.state.decks[0].busy = c.busy;
        model.state.decks[0].status = c.status;
        model.state.decks[0].failure = c.failure;
        // The drum row follows the same rule.
        model.state.decks[2].busy = c.busy;
        model.state.decks[2].status = c.status;
        model.state.decks[2].failure = c.failure;
        refresh();
        const TextRecorder texts = surface();
        EXPECT_EQ(texts.at(36, 187), c.line);
        ASSERT_NE(texts.find(c.line), nullptr);
        EXPECT_EQ(texts.find(c.line)->style.colour, c.colour);
        EXPECT_EQ(texts.at(36, 920), c.drums);
    }
}

TEST_F(EditorTexts, PadLinesFollowTheLoopStateAndTheLoopLength) {
    model.state.decks[0] = loadedDeck("Song", 120, {0, 61.9, -4, 30});
    model.state.params[kParamLoopLength] = 1.0f;  // 8 bars
    refresh();
    const int id = padId(0, 1);
    EXPECT_EQ(button(id).at(10, 7), "2  /  LOOP");
    EXPECT_EQ(button(id).at(10, 32), "1:01   \u00b7   8 bars");
    EXPECT_EQ(button(padId(0, 2)).at(10, 32), "0:00   \u00b7   8 bars");

    model.state.params[kParamPadFirst + 1] = 1.0f;  // switched on: waiting for the engine
    refresh();
    EXPECT_EQ(button(id).at(10, 7), "2  /  QUEUED");
    EXPECT_EQ(button(id).texts.front().style.colour, 0xfff5fcffu);
    model.state.decks[0].loopOn[1] = true;
    refresh();
    EXPECT_EQ(button(id).at(10, 7), "2  /  PLAYING");
    model.state.params[kParamPadFirst + 1] = 0.0f;
    refresh();
    EXPECT_EQ(button(id).at(10, 7), "2  /  PLAYING");  // still playing until the engine stops it

    // Deck B has no source: its pads ask for one, in the disabled grey.
    const TextRecorder empty = button(padId(1, 0), ButtonState{false, true, false});
    EXPECT_EQ(empty.at(10, 32), "LOAD A TRACK");
    EXPECT_EQ(empty.texts.back().style.colour, 0xff5b6e80u);

    // Build pads say whether their build is running.
    const int build = controlId("FILTER LIFT");
    EXPECT_EQ(button(build).at(5, 26), "TAP TO BUILD");
    model.state.params[kParamBuildFirst] = 1.0f;
    refresh();
    EXPECT_EQ(button(build).at(5, 26), "BUILD ACTIVE");
    // MIDI buttons have a larger caption.
    EXPECT_EQ(button(controlId("BASS")).find("BASS")->style.size, 12.0f);
    EXPECT_EQ(button(controlId("STOP ALL")).find("STOP ALL")->style.size, 10.7f);
}

TEST_F(EditorTexts, KnobsShowTheirValueTheirControllerOrTheLearnPrompt) {
    model.state.params[kParamEffectMix] = 0.656f;
    model.state.params[kParamMacroFirst] = 0.5f;
    model.state.midiCc[2] = 74;
    model.state.params[kParamMacroFirst + 2] = 0.25f;
    model.state.learnSlot = 5;
    refresh();
    EXPECT_EQ(knob(9).at(0, 96), "66%");
    EXPECT_EQ(knob(0).at(0, 96), "CC 20 \u00b7 50%");
    EXPECT_EQ(knob(2).at(0, 96), "CC 74 \u00b7 25%");
    EXPECT_EQ(knob(5).at(0, 96), "MOVE A MIDI CC");
    EXPECT_EQ(knob(5).find("MOVE A MIDI CC")->style.colour, 0xffffd87fu);
    EXPECT_EQ(knob(8).texts.size(), 1u);  // MASTER is compact: its caption only
    EXPECT_EQ(knob(8).at(1, 60), "MASTER");
}

TEST_F(EditorTexts, HeaderAndTakeTextsFollowTheSnapshot) {
    TextRecorder texts = surface();
    EXPECT_EQ(texts.at(286, 69), "INTERNAL TEMPO");
    EXPECT_EQ(texts.at(878, 61), "CHOP REPEATS / DEEP PITCH");
    EXPECT_EQ(texts.at(837, 920), "Record a 4/4 take");
    EXPECT_EQ(texts.at(752, 775), "Generate a new musical idea from both decks");

    model.state.params[kParamHostLock] = 0.5f;
    model.state.params[kParamChopScrew] = 0.5f;
    model.state.takeExporting = true;
    model.state.takeArmed = true;
    refresh();
    texts = surface();
    EXPECT_EQ(texts.at(286, 69), "HOST TEMPO FOLLOWING");
    EXPECT_EQ(texts.at(878, 61), "SCREW MODE ENGAGED");
    EXPECT_EQ(texts.find("SCREW MODE ENGAGED")->style.colour, kViolet);
    EXPECT_EQ(texts.at(837, 920), "Encoding MP3\u2026");
    EXPECT_EQ(texts.find("Encoding MP3\u2026")->style.colour, kCyan);
    EXPECT_EQ(texts.at(837, 859), "TAKE  /  4\u20444");
}

}  // namespace
}  // namespace qrv
