// The QRVtarnel program under a real X server (tests/gui/with-xvfb.sh provides it): its window,
// a screenshot, the Tab order, a double-click on a button, LOAD DEMO, the open dialog, closing,
// the locale, and a start without a sound device. Whatever the program is put through, GLib and
// the toolkit report no fault of its on its standard error.
#include "tests/gui/XTesting.h"

#include "app/editor/Palette.h"
#include "audio/AudioIO.h"

#include <X11/keysym.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qrv {
namespace {

using namespace test;
using namespace std::chrono_literals;

const std::string kTitle = "QRVtarnel \u2022 Standalone";

// The program, with an argument it ignores.
class LinuxApp : public AppProcess {
public:
    explicit LinuxApp(const std::vector<std::string>& environment = {})
        : AppProcess({QRV_APP_PATH, "--ignored-argument"}, environment) {}
};

class RunningApp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.open()) << "no X display";
        startApp({});
    }

    // Start, what the test did, and a close when it closed: nothing the toolkit complained of.
    void TearDown() override {
        if (app) {
            EXPECT_TRUE(noToolkitWarnings(app->standardError()));
        }
    }

    void startApp(const std::vector<std::string>& environment) {
        app.emplace(environment);
        const auto windows = x.waitForWindows(kTitle, 20s);
        ASSERT_EQ(windows.size(), 1u) << app->standardError();
        window = windows.front();
        ASSERT_TRUE(x.waitUntilPainted(window, 20s)) << "the window was never painted";
        x.focus(window);
    }

    XSession x;
    std::optional<LinuxApp> app;
    Window window = 0;
};

TEST_F(RunningApp, OpensOneWindowWithItsTitleAndA1200By972ClientArea) {
    EXPECT_EQ(x.windowsTitled(kTitle).size(), 1u);
    EXPECT_EQ(x.size(window), std::make_pair(1200, 972));

    const Image shot = x.settledCapture(window);
    ASSERT_EQ(shot.pixels.size(), 1200u * 972u);
    const std::filesystem::path png = std::filesystem::path(QRV_SCREENSHOT_DIR) / "qrvtarnel-window.png";
    EXPECT_TRUE(writePng(shot, png));
    std::cout << "screenshot: " << png.string() << "\n";
    EXPECT_TRUE(looksPainted(shot));
}

TEST_F(RunningApp, TabWalksTheControlsInCreationOrderAndShiftTabWalksBack) {
    FocusReader reader(x.settledCapture(window), EditFocusLook::Frame);
    // Forward from the editor surface, once around and on to the first control again.
    const std::vector<int> visited = walkTabForward(x, window, reader);
    ASSERT_FALSE(HasFailure());
    expectEveryFieldListAndKnob(visited);
    std::cout << "Tab visited " << visited.size() << " of " << editorLayout().size()
              << " controls and knobs in creation order\n";
    // Shift+Tab walks the same way back: from the first control to the last, and on down.
    expectShiftTabWalksBack(x, window, reader, visited, 12);
}

// The layout entry of a control by its caption (and its deck, for a deck's control).
const LayoutEntry& controlCaptioned(const std::string& label, int deck = -1) {
    const auto& layout = editorLayout();
    const auto found = std::find_if(layout.begin(), layout.end(), [&](const LayoutEntry& entry) {
        const auto* control = std::get_if<ControlLayout>(&entry);
        return control != nullptr && control->label == label && control->deck == deck;
    });
    if (found == layout.end()) throw std::logic_error("no control captioned " + label);
    return *found;
}

// The part of a screenshot inside a rectangle.
Image region(const Image& shot, const Rect& r) {
    Image part{r.width, r.height, {}};
    for (int y = r.y; y < r.y + r.height; ++y) {
        const auto row = shot.pixels.begin() + static_cast<std::ptrdiff_t>(y) * shot.width;
        part.pixels.insert(part.pixels.end(), row + r.x, row + r.x + r.width);
    }
    return part;
}

// A double-click is one activation, as on Windows: a toggle ends as one click leaves it.
TEST_F(RunningApp, ADoubleClickOnAButtonActsOnce) {
    // Clicks further apart than a double-click's (GTK's default is 400 ms) are single clicks.
    const auto clickAlone = [&](int x0, int y0) {
        std::this_thread::sleep_for(600ms);
        x.click(window, x0, y0);
        x.parkPointer();
    };
    for (const std::string label : {"HOST", "SNAP"}) {
        SCOPED_TRACE(label);
        const LayoutEntry& entry = controlCaptioned(label);
        const Rect area = std::get<ControlLayout>(entry).rect;
        const auto [x0, y0] = centreOf(entry);
        // One click and back, so both looks are known with the button focused.
        Image shot = x.settledCapture(window);
        clickAlone(x0, y0);
        shot = x.settledCapture(window, &shot);
        const Image toggled = region(shot, area);
        clickAlone(x0, y0);
        shot = x.settledCapture(window, &shot);
        const Image restored = region(shot, area);
        ASSERT_FALSE(toggled == restored) << "one click did not toggle " << label;

        std::this_thread::sleep_for(600ms);
        x.doubleClick(window, x0, y0);
        x.parkPointer();
        shot = x.settledCapture(window, &shot);
        EXPECT_TRUE(region(shot, area) == toggled) << "a double-click did not toggle " << label << " once";
        clickAlone(x0, y0);  // back as it was
        shot = x.settledCapture(window, &shot);
        ASSERT_TRUE(region(shot, area) == restored);
    }
}

// Pixels of a deck's waveform near its centre line that are close to the deck's accent.
int accentPixels(const Image& shot, int left, Argb accent) {
    int count = 0;
    for (int y = 244; y < 284; ++y) {
        for (int x = left; x < left + 540; ++x) {
            const std::uint32_t p = shot.pixels[static_cast<std::size_t>(y) * shot.width + x];
            int most = 0;
            for (const int shift : {16, 8, 0}) {
                most = std::max(most, std::abs(static_cast<int>((p >> shift) & 0xff) -
                                               static_cast<int>((accent >> shift) & 0xff)));
            }
            count += most < 60;
        }
    }
    return count;
}

TEST_F(RunningApp, LoadDemoLoadsBothDecks) {
    const auto [x0, y0] = centreOf(controlCaptioned("LOAD DEMO"));
    x.click(window, x0, y0);
    x.parkPointer();
    const auto deadline = Clock::now() + 120s;
    Image shot;
    do {
        std::this_thread::sleep_for(100ms);
        shot = x.capture(window);
    } while ((accentPixels(shot, 36, kCyan) < 2000 || accentPixels(shot, 624, kViolet) < 2000) &&
             Clock::now() < deadline);
    EXPECT_GT(accentPixels(shot, 36, kCyan), 2000) << "deck A shows no waveform";
    EXPECT_GT(accentPixels(shot, 624, kViolet), 2000) << "deck B shows no waveform";
}

// Two seconds of a loud 220 Hz tone, which fills the waveform.
StereoBuffer tone() {
    StereoBuffer buffer;
    buffer.sampleRate = 44100.0;
    for (auto& channel : buffer.channels) {
        channel.resize(88200);
        for (std::size_t i = 0; i < channel.size(); ++i) {
            channel[i] = 0.8f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 220.0 * i / 44100.0));
        }
    }
    return buffer;
}

// Chosen in the open dialog as a user does: its name typed into the location field, then Enter.
TEST_F(RunningApp, TheOpenDialogLoadsTheTypedFile) {
    test::TempFolder folder;
    const std::filesystem::path file = folder / "tone.wav";
    writeAudio(tone(), file.string());
    const auto [x0, y0] = centreOf(controlCaptioned("LOAD FILE", 0));
    x.click(window, x0, y0);
    x.parkPointer();
    const auto dialogs = x.waitForWindows("Load audio into Deck A", 20s);
    ASSERT_EQ(dialogs.size(), 1u) << app->standardError();
    x.focus(dialogs.front());
    // Typed at once, as a paste tool types: the slash opens the location field, which takes the rest.
    x.type(file.string());
    std::this_thread::sleep_for(500ms);  // the field completes the name as it is typed
    writePng(x.capture(dialogs.front()), "/tmp/gtkwork/dialog.png");
    x.key(XK_Return);
    const auto deadline = Clock::now() + 20s;
    while (!x.windowsTitled("Load audio into Deck A").empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(x.windowsTitled("Load audio into Deck A").empty()) << "the dialog is still open";
    x.focus(window);
    Image shot = x.capture(window);
    while (accentPixels(shot, 36, kCyan) < 2000 && Clock::now() < deadline + 40s) {
        std::this_thread::sleep_for(100ms);
        shot = x.capture(window);
    }
    EXPECT_GT(accentPixels(shot, 36, kCyan), 2000) << "deck A shows no waveform";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitized program also checks its whole heap for leaks on the way out.
constexpr auto kCloseLimit = 5s;
#else
constexpr auto kCloseLimit = 1s;
#endif

TEST_F(RunningApp, ClosingTheWindowEndsTheProgramWithExitZero) {
    const auto asked = Clock::now();
    x.requestClose(window);
    const auto status = app->waitForExit(kCloseLimit);
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    std::cout << "the program ended " << seconds << " s after the close request\n";
    ASSERT_TRUE(status.has_value()) << "still running " << std::chrono::duration<double>(kCloseLimit).count()
                                    << " s after the close request";
    EXPECT_EQ(*status, 0) << app->standardError();
}

// ---- Locale and start-up failure ----------------------------------------------------------------

// A German locale, made in `folder` with localedef when the system has none. Returns the
// environment entries that select it, or nothing when it cannot be had.
std::optional<std::vector<std::string>> germanLocale(const std::filesystem::path& folder) {
    const char* name = "de_DE.UTF-8";
    if (locale_t available = ::newlocale(LC_ALL_MASK, name, nullptr)) {
        ::freelocale(available);
        return std::vector<std::string>{std::string("LC_ALL=") + name};
    }
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (folder / name).string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return std::vector<std::string>{std::string("LC_ALL=") + name, "LOCPATH=" + folder.string()};
}

TEST(AppLocale, NumbersKeepTheFullStopUnderAGermanLocale) {
    XSession x;
    ASSERT_TRUE(x.open());
    test::TempFolder locales;
    const auto environment = germanLocale(locales.path());
    if (!environment) GTEST_SKIP() << "no de_DE.UTF-8 locale and no localedef to make one";

    LinuxApp app(*environment);
    const auto windows = x.waitForWindows(kTitle, 20s);
    ASSERT_EQ(windows.size(), 1u) << app.standardError();
    ASSERT_TRUE(x.waitUntilPainted(windows.front(), 20s));
    x.focus(windows.front());
    FocusReader reader(x.settledCapture(windows.front()), EditFocusLook::Frame);
    // The first Tab focuses the target tempo field, which selects its text.
    x.key(XK_Tab);
    const FocusMove move = waitForFocusMove(x, windows.front(), reader, -1);
    ASSERT_EQ(move.entry, std::optional<int>(0)) << "the first Tab focused " << namesOf(move.lastShown);
    EXPECT_EQ(x.primarySelection(), std::optional<std::string>("120.0"));
    EXPECT_TRUE(noToolkitWarnings(app.standardError()));
}

TEST(AppStart, WithoutASoundDeviceShowsTheErrorAndExitsWithOne) {
    XSession x;
    ASSERT_TRUE(x.open());
    test::TempFolder home;
    std::ofstream(home / ".asoundrc") << "pcm.!default { type hw card 99 device 0 }\n";
    LinuxApp app({"HOME=" + home.path().string()});
    const auto boxes = x.waitForWindows("QRVtarnel", 20s);
    ASSERT_EQ(boxes.size(), 1u) << app.standardError();
    EXPECT_TRUE(x.windowsTitled(kTitle).empty());
    EXPECT_NE(app.standardError().find("Could not open the default stereo audio output."), std::string::npos)
        << app.standardError();
    EXPECT_FALSE(app.waitForExit(200ms).has_value());  // the box waits for the user

    x.requestClose(boxes.front());
    EXPECT_EQ(app.waitForExit(10s), std::optional<int>(1));
    EXPECT_TRUE(noToolkitWarnings(app.standardError()));
}

}  // namespace
}  // namespace qrv
