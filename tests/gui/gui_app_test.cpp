// The QRVtarnel program under a real X server (tests/gui/with-xvfb.sh provides it): its window,
// a screenshot, the Tab order, closing, the locale, and a start without a sound device.
#include "tests/gui/XTesting.h"

#include <X11/keysym.h>
#include <locale.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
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
}

}  // namespace
}  // namespace qrv
