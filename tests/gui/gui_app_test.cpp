// The QRVtarnel program under a real X server (tests/gui/with-xvfb.sh provides it): its window,
// a screenshot, the Tab order, closing, the locale, and a start without a sound device.
// The editor's headers come before X11's, whose macros (None, Status, ...) would clash with them.
#include "app/EditorLayout.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace qrv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kTitle = "QRVtarnel \u2022 Standalone";

// ---- The X server, as a user at the keyboard sees it ------------------------------------------

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
    bool operator==(const Image&) const = default;
};

class XSession {
public:
    XSession() : display(XOpenDisplay(nullptr)) {
        if (display != nullptr) helper = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    }
    ~XSession() {
        if (display != nullptr) XCloseDisplay(display);
    }
    bool open() const { return display != nullptr; }

    std::string title(Window window) const {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string result;
        if (XGetWindowProperty(display, window, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            result.assign(reinterpret_cast<char*>(data), count);
        }
        if (data != nullptr) XFree(data);
        return result;
    }

    // Every shown window of the server with this title, however deep.
    std::vector<Window> windowsTitled(const std::string& wanted) const {
        std::vector<Window> found;
        collect(DefaultRootWindow(display), wanted, found);
        return found;
    }

    std::vector<Window> waitForWindows(const std::string& wanted, std::chrono::milliseconds limit) const {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            auto windows = windowsTitled(wanted);
            if (!windows.empty() || Clock::now() > deadline) return windows;
            std::this_thread::sleep_for(50ms);
        }
    }

    bool viewable(Window window) const {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    std::pair<int, int> size(Window window) const {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        return {attributes.width, attributes.height};
    }

    Image capture(Window window) const {
        const auto [width, height] = size(window);
        Image image;
        XImage* x = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
        if (x == nullptr) return image;
        image.width = width;
        image.height = height;
        image.pixels.resize(static_cast<std::size_t>(width) * height);
        const bool direct = x->bits_per_pixel == 32 && x->byte_order == LSBFirst;
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(x->data + static_cast<std::ptrdiff_t>(y) * x->bytes_per_line);
            for (int xx = 0; xx < width; ++xx) {
                image.pixels[y * width + xx] = (direct ? row[xx] : XGetPixel(x, xx, y)) & 0xffffff;
            }
        }
        XDestroyImage(x);
        return image;
    }

    // The image once painting has settled: two captures in a row alike.
    Image settledCapture(Window window, const Image* before = nullptr) const {
        Image last = capture(window);
        const auto deadline = Clock::now() + 3s;
        // Wait for the first change when one is expected.
        while (before != nullptr && last == *before && Clock::now() < deadline) {
            std::this_thread::sleep_for(15ms);
            last = capture(window);
        }
        for (;;) {
            std::this_thread::sleep_for(40ms);
            Image next = capture(window);
            if (next == last || Clock::now() > deadline) return next;
            last = std::move(next);
        }
    }

    // Waits until the window shows more than a blank fill: the editor paints its surface once the
    // window is mapped, which can take a moment on a loaded machine.
    bool waitUntilPainted(Window window, std::chrono::milliseconds limit) const {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const Image shot = capture(window);
            const std::set<std::uint32_t> colours(shot.pixels.begin(), shot.pixels.end());
            if (colours.size() > 100) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(25ms);
        }
    }

    void focus(Window window) {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 1590, 1190);
        XSync(display, False);
    }

    void key(KeySym symbol, bool shift = false) {
        const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
        const KeyCode code = XKeysymToKeycode(display, symbol);
        if (shift) XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
        XSync(display, False);
    }

    // What a window manager sends when the user closes a window.
    void requestClose(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }

    // The text of the PRIMARY selection, which an entry claims when its text is selected.
    std::optional<std::string> primarySelection() {
        const Atom property = atom("QRV_SELECTION");
        XConvertSelection(display, XA_PRIMARY, atom("UTF8_STRING"), property, helper, CurrentTime);
        XSync(display, False);
        const auto deadline = Clock::now() + 2s;
        XEvent event;
        while (Clock::now() < deadline) {
            if (XCheckTypedWindowEvent(display, helper, SelectionNotify, &event)) {
                if (event.xselection.property == None) return std::nullopt;
                Atom type;
                int format;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                std::optional<std::string> text;
                if (XGetWindowProperty(display, helper, property, 0, 4096, True, AnyPropertyType, &type, &format,
                                       &count, &after, &data) == Success &&
                    data != nullptr) {
                    text = std::string(reinterpret_cast<char*>(data), count);
                }
                if (data != nullptr) XFree(data);
                return text;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

private:
    Atom atom(const char* name) const { return XInternAtom(display, name, False); }

    void collect(Window window, const std::string& wanted, std::vector<Window>& found) const {
        if (title(window) == wanted && viewable(window)) found.push_back(window);
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
        for (unsigned int i = 0; i < count; ++i) collect(children[i], wanted, found);
        if (children != nullptr) XFree(children);
    }

    Display* display;
    Window helper = 0;
};

bool writePng(const Image& image, const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::vector<std::uint32_t> data = image.pixels;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(data.data()), CAIRO_FORMAT_RGB24, image.width, image.height, image.width * 4);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

// ---- The program under test -----------------------------------------------------------------

class AppProcess {
public:
    // Starts the program with extra environment entries ("NAME=value"); its standard error goes
    // to a file the test can read.
    explicit AppProcess(const std::vector<std::string>& environment = {}) : errors(folder / "stderr.txt") {
        pid = ::fork();
        if (pid == 0) {
            for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, 2);
            ::execl(QRV_APP_PATH, QRV_APP_PATH, "--ignored-argument", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~AppProcess() {
        if (pid > 0 && !status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // The exit status once the program has ended within the limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!status) {
            int raw = 0;
            const pid_t done = ::waitpid(pid, &raw, WNOHANG);
            if (done == pid) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            if (Clock::now() > deadline) break;
            std::this_thread::sleep_for(5ms);
        }
        return status;
    }

    std::string standardError() const {
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    test::TempFolder folder;
    std::filesystem::path errors;
    pid_t pid = -1;
    std::optional<int> status;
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
    std::optional<AppProcess> app;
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

    // Not blank: many colours, and most of the surface differs from its top-left pixel only where
    // something is drawn.
    std::set<std::uint32_t> colours(shot.pixels.begin(), shot.pixels.end());
    const auto drawn = std::count_if(shot.pixels.begin(), shot.pixels.end(),
                                     [&](std::uint32_t p) { return p != shot.pixels.front(); });
    EXPECT_GT(colours.size(), 100u);
    EXPECT_GT(drawn, static_cast<long>(shot.pixels.size() / 20));
}

std::string nameOf(int entry) {
    if (entry < 0) return "(nothing)";
    const auto& layout = editorLayout();
    if (const auto* knob = std::get_if<KnobLayout>(&layout[entry])) return "knob " + knob->label;
    const auto& control = std::get<ControlLayout>(layout[entry]);
    return "control " + std::to_string(entry) + " " + control.label;
}

std::string namesOf(const std::vector<int>& entries) {
    if (entries.empty()) return "(nothing)";
    std::string names;
    for (const int entry : entries) names += (names.empty() ? "" : ", ") + nameOf(entry);
    return names;
}

// The pixels of a layout entry that tell whether it has the keyboard focus. An edit field shows
// it in its one-pixel frame only: inside, its text cursor blinks and its text is selected or not,
// neither of which says where the focus is. A list shows it on its closed field, a button or a
// knob on the whole of its own painting.
std::vector<std::size_t> focusPixels(const LayoutEntry& entry, int imageWidth) {
    Rect r = std::visit([](const auto& e) { return e.rect; }, entry);
    const auto* control = std::get_if<ControlLayout>(&entry);
    if (control != nullptr && control->kind == ControlKind::DropList) r.height = kListFieldHeight;
    const bool frameOnly = control != nullptr && control->kind == ControlKind::Edit;
    std::vector<std::size_t> pixels;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            const bool onFrame = y == r.y || y == r.y + r.height - 1 || x == r.x || x == r.x + r.width - 1;
            if (onFrame || !frameOnly) pixels.push_back(static_cast<std::size_t>(y) * imageWidth + x);
        }
    }
    return pixels;
}

// Tells which controls and knobs show the keyboard focus, by comparing each one's focus pixels
// with how it looks without the focus. That look is taken while the editor surface has the focus
// and renewed for every entry but the focused one whenever a reading is accepted, so a repaint
// elsewhere between two Tabs is not taken for focus.
class FocusReader {
public:
    explicit FocusReader(Image unfocused) : rest(std::move(unfocused)) {
        for (const LayoutEntry& entry : editorLayout()) regions.push_back(focusPixels(entry, rest.width));
    }

    std::vector<int> shown(const Image& now) const {
        std::vector<int> entries;
        for (int i = 0; i < static_cast<int>(regions.size()); ++i) {
            const auto& pixels = regions[i];
            if (std::any_of(pixels.begin(), pixels.end(), [&](std::size_t p) { return now.pixels[p] != rest.pixels[p]; })) {
                entries.push_back(i);
            }
        }
        return entries;
    }

    void accept(const Image& now, int focused) {
        for (int i = 0; i < static_cast<int>(regions.size()); ++i) {
            if (i == focused) continue;
            for (const std::size_t p : regions[i]) rest.pixels[p] = now.pixels[p];
        }
    }

private:
    Image rest;
    std::vector<std::vector<std::size_t>> regions;
};

// Generous, for a sanitized program on a loaded machine; a passing run waits only as long as the
// program takes to repaint.
constexpr auto kFocusLimit = 20s;

// Where the focus went, or when it was never seen to arrive, what was last seen focused.
struct FocusMove {
    std::optional<int> entry;
    std::vector<int> lastShown;
};

// Waits until exactly one control or knob other than `previous` shows the focus: the focus has
// left `previous` and arrived somewhere, whatever the picture showed in between.

FocusMove waitForFocusMove(const XSession& x, Window window, FocusReader& reader, int previous) {
    const auto deadline = Clock::now() + kFocusLimit;
    for (;;) {
        const Image now = x.capture(window);
        std::vector<int> shown = reader.shown(now);
        if (shown.size() == 1 && shown.front() != previous) {
            reader.accept(now, shown.front());
            return {shown.front(), shown};
        }
        if (Clock::now() > deadline) return {std::nullopt, shown};
        std::this_thread::sleep_for(15ms);
    }
}

TEST_F(RunningApp, TabWalksTheControlsInCreationOrderAndShiftTabWalksBack) {
    const int count = static_cast<int>(editorLayout().size());
    FocusReader reader(x.settledCapture(window));
    std::vector<int> visited;
    int focused = -1;
    // Forward from the editor surface, once around and on to the first control again.
    for (int step = 0; step <= count; ++step) {
        x.key(XK_Tab);
        const FocusMove move = waitForFocusMove(x, window, reader, focused);
        ASSERT_TRUE(move.entry) << "Tab " << step + 1 << " after " << nameOf(focused)
                                << " showed no new focus; seen focused: " << namesOf(move.lastShown);
        const int entry = *move.entry;
        if (!visited.empty() && entry <= visited.back()) {
            EXPECT_EQ(entry, visited.front()) << "Tab " << step + 1 << " went back to " << nameOf(entry);
            break;
        }
        visited.push_back(entry);
        focused = entry;
    }
    // Every control a user can reach without a loaded track: all edit fields, lists and knobs.
    for (int i = 0; i < count; ++i) {
        const auto* control = std::get_if<ControlLayout>(&editorLayout()[i]);
        if (control != nullptr && control->kind == ControlKind::Button) continue;
        EXPECT_TRUE(std::find(visited.begin(), visited.end(), i) != visited.end()) << nameOf(i) << " was skipped";
    }
    std::cout << "Tab visited " << visited.size() << " of " << count << " controls and knobs in creation order\n";

    // Shift+Tab walks the same way back: from the first control to the last, and on down.
    focused = visited.front();
    for (int back = 0; back < 12; ++back) {
        const int expected = visited[visited.size() - 1 - back];
        x.key(XK_Tab, true);
        const FocusMove move = waitForFocusMove(x, window, reader, focused);
        ASSERT_EQ(move.entry, std::optional<int>(expected))
            << "Shift+Tab " << back + 1 << " went to " << namesOf(move.lastShown);
        focused = expected;
    }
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

    AppProcess app(*environment);
    const auto windows = x.waitForWindows(kTitle, 20s);
    ASSERT_EQ(windows.size(), 1u) << app.standardError();
    ASSERT_TRUE(x.waitUntilPainted(windows.front(), 20s));
    x.focus(windows.front());
    FocusReader reader(x.settledCapture(windows.front()));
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
    AppProcess app({"HOME=" + home.path().string()});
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
