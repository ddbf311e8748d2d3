// The Windows program QRVtarnel.exe under Wine, on a real X server (tests/gui/with-xvfb.sh): its
// window, a screenshot, the Tab order, the open dialog, closing, and a start without a sound
// device. Run by scripts/test-windows.sh, which names the program in QRV_WINDOWS_APP and its Wine
// prefix in WINEPREFIX; skipped without them. Wave-out plays through ALSA, whose configuration the script
// points at the null device (ALSA_CONFIG_PATH).
#include "tests/gui/XTesting.h"

#include <X11/keysym.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qrv {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kTitle = "QRVtarnel \u2022 Standalone";
constexpr const char* kWine = "/usr/lib/wine/wine64";
// Wine starts its services with the first program of a session; the window takes longer then.
constexpr auto kStartLimit = 60s;
// Wine waits up to 2 s for a window manager to withdraw a window it destroys, and there is none:
// the window goes about 2.5 s after the close request.
constexpr auto kCloseLimit = 4s;

std::optional<fs::path> windowsApp() {
    const char* app = std::getenv("QRV_WINDOWS_APP");
    const char* prefix = std::getenv("WINEPREFIX");
    if (app == nullptr || prefix == nullptr || !fs::is_regular_file(app) || !fs::is_regular_file(kWine)) {
        return std::nullopt;
    }
    return fs::path(app);
}

fs::path screenshotFolder(const fs::path& app) {
    if (const char* folder = std::getenv("QRV_WINDOWS_SCREENSHOT_DIR")) return folder;
    return app.parent_path().parent_path() / "screenshots";  // build/windows/app/QRVtarnel.exe
}

class WineApp : public AppProcess {
public:
    WineApp(const fs::path& app, const std::vector<std::string>& environment = {})
        : AppProcess({kWine, app.string(), "--ignored-argument"}, withQuietWine(environment)) {}

private:
    static std::vector<std::string> withQuietWine(std::vector<std::string> environment) {
        environment.push_back("WINEDEBUG=-all");
        environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
        return environment;
    }
};

// One program for the window, Tab, dialog and close checks in this order, since every Wine start
// costs.
class RunningWineApp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app = windowsApp();
        if (!app) return;
        x = std::make_unique<XSession>();
        if (!x->open()) return;
        // Wine may notice that the mouse left a knob only much later; so it is never over one.
        x->parkPointer();
        process = std::make_unique<WineApp>(*app);
        const auto windows = x->waitForWindows(kTitle, kStartLimit);
        if (windows.size() != 1) {
            startFailure = "found " + std::to_string(windows.size()) + " windows titled \"" + kTitle + "\"; " +
                           process->standardError();
            return;
        }
        window = windows.front();
        if (!x->waitUntilPainted(window, 20s)) {
            startFailure = "the window was never painted";
            return;
        }
        x->focus(window);
    }

    static void TearDownTestSuite() {
        process.reset();
        x.reset();
    }

    void SetUp() override {
        if (!app) GTEST_SKIP() << "no Windows build: QRV_WINDOWS_APP and WINEPREFIX name none";
        ASSERT_TRUE(x->open()) << "no X display";
        ASSERT_TRUE(startFailure.empty()) << startFailure;
        ASSERT_NE(process, nullptr);
        ASSERT_FALSE(process->waitForExit(0ms).has_value()) << "the program has ended: " << process->standardError();
    }

    static inline std::optional<fs::path> app;
    static inline std::unique_ptr<XSession> x;
    static inline std::unique_ptr<WineApp> process;
    static inline Window window = 0;
    static inline std::string startFailure;
};

TEST_F(RunningWineApp, OpensOneWindowWithItsTitleAndA1200By972ClientArea) {
    EXPECT_EQ(x->windowsTitled(kTitle).size(), 1u);
    EXPECT_EQ(x->size(window), std::make_pair(1200, 972));

    const Image shot = x->settledCapture(window);
    ASSERT_EQ(shot.pixels.size(), 1200u * 972u);
    const fs::path png = screenshotFolder(*app) / "qrvtarnel-window-wine.png";
    EXPECT_TRUE(writePng(shot, png));
    std::cout << "screenshot: " << png.string() << "\n";
    EXPECT_TRUE(looksPainted(shot));
}

TEST_F(RunningWineApp, TabWalksTheControlsInCreationOrderAndShiftTabWalksBack) {
    FocusReader reader(x->settledCapture(window), EditFocusLook::Anywhere);
    const std::vector<int> visited = walkTabForward(*x, window, reader);
    ASSERT_FALSE(HasFailure());
    expectEveryFieldListAndKnob(visited);
    std::cout << "Tab visited " << visited.size() << " of " << editorLayout().size()
              << " controls and knobs in creation order\n";
    expectShiftTabWalksBack(*x, window, reader, visited, 12);
}

TEST_F(RunningWineApp, LoadFileOpensTheOpenDialogWithItsTitleAndCancellingItChangesNothing) {
    x->click(window, 20 + 458 + 49, 156 + 14);  // deck A's LOAD FILE
    const auto dialogs = x->waitForWindows("Load audio into Deck A", 20s);
    ASSERT_EQ(dialogs.size(), 1u) << process->standardError();
    x->requestClose(dialogs.front());
    const auto deadline = Clock::now() + 10s;
    while (!x->windowsTitled("Load audio into Deck A").empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(x->windowsTitled("Load audio into Deck A").empty());
    EXPECT_FALSE(process->waitForExit(0ms).has_value());
    EXPECT_EQ(x->windowsTitled(kTitle).size(), 1u);
    EXPECT_TRUE(looksPainted(x->capture(window)));
    x->focus(window);
}

TEST_F(RunningWineApp, ClosingTheWindowEndsTheProgramWithExitZero) {
    const auto asked = Clock::now();
    x->requestClose(window);
    while (!x->windowsTitled(kTitle).empty() && Clock::now() - asked < kCloseLimit) std::this_thread::sleep_for(5ms);
    std::cout << "the window went " << std::chrono::duration<double>(Clock::now() - asked).count()
              << " s after the close request\n";
    const auto status = process->waitForExit(kCloseLimit);
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    std::cout << "the program ended " << seconds << " s after the close request\n";
    ASSERT_TRUE(status.has_value()) << "still running " << std::chrono::duration<double>(kCloseLimit).count()
                                    << " s after the close request";
    EXPECT_EQ(*status, 0) << process->standardError();
}

TEST(WineAppStart, WithoutASoundDeviceShowsTheWindowsErrorAndExitsWithOne) {
    const auto app = windowsApp();
    if (!app) GTEST_SKIP() << "no Windows build: QRV_WINDOWS_APP and WINEPREFIX name none";
    XSession x;
    ASSERT_TRUE(x.open());
    TempFolder folder;
    const fs::path config = folder / "alsa-no-device.conf";
    // Nothing but a default device that is not there: no other device for Wine to find either.
    std::ofstream(config) << "pcm.!default { type hw card 99 device 0 }\n";
    WineApp process(*app, {"ALSA_CONFIG_PATH=" + config.string()});
    const auto boxes = x.waitForWindows("QRVtarnel", kStartLimit);
    ASSERT_EQ(boxes.size(), 1u) << process.standardError();
    EXPECT_TRUE(x.windowsTitled(kTitle).empty());
    EXPECT_NE(process.standardError().find("Windows could not open its default stereo output."), std::string::npos)
        << process.standardError();
    EXPECT_FALSE(process.waitForExit(200ms).has_value());  // the box waits for the user

    x.requestClose(boxes.front());
    EXPECT_EQ(process.waitForExit(10s), std::optional<int>(1));
}

}  // namespace
}  // namespace qrv
