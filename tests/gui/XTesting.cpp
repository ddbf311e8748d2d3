/*
 * Drives a graphical program from a test through an X server and judges it by its windows, pixels
 * and exit status. AppProcess starts the program as a child, and XSession finds its windows by
 * title, sends key and mouse events and reads window contents back as images. Keyboard focus is
 * read from pixels: FocusReader compares a capture with a picture taken without focus, and the Tab
 * walks send a key and then poll captures until one new layout entry stands out. X requests only
 * reach the server, so a test has to wait for the program's reaction with one of the polling
 * functions. All entry numbers are indexes into editorLayout().
 */
#include "tests/gui/XTesting.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <variant>

namespace qrv::test {

using namespace std::chrono_literals;

// ---- The X server -------------------------------------------------------------------------------

namespace {

// A window can go between finding it and asking about it (a program closing): such a request
// fails quietly instead of ending the test program.
int ignoreVanishedWindows(Display*, XErrorEvent* error) {
    // Xlib's default handler ends the process on a protocol error. This one returns for other
    // errors too, after printing them, so the failed call is seen only through its own result.
    if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch) return 0;
    std::fprintf(stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
    return 0;
}

}  // namespace

// With a null name Xlib takes the server from the DISPLAY variable. The display stays null if none
// can be opened, and the other methods pass it on unchecked, so test it before calling them.
XSession::XSession() : display(XOpenDisplay(nullptr)) {
    // The handler belongs to the whole process, not to this connection.
    XSetErrorHandler(ignoreVanishedWindows);
    // The helper window is never mapped. It exists because primarySelection needs a window of its
    // own to receive the selection's text.
    if (display != nullptr) helper = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
}

XSession::~XSession() {
    // Closing the connection also makes the server destroy the helper window.
    if (display != nullptr) XCloseDisplay(display);
}

Atom XSession::atom(const char* name) const { return XInternAtom(display, name, False); }

std::string XSession::title(Window window) const {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string result;
    // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes of title. A window
    // without this property gives no data and thus an empty title.
    if (XGetWindowProperty(display, window, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        result.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return result;
}

std::vector<Window> XSession::windowsTitled(const std::string& wanted) const {
    std::vector<Window> found;
    // The search covers the whole tree below the root, because a window manager may wrap a
    // program's window in a frame of its own.
    collect(DefaultRootWindow(display), wanted, found);
    return found;
}

std::vector<Window> XSession::waitForWindows(const std::string& wanted, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto windows = windowsTitled(wanted);
        // The search comes before the clock, so even a zero limit looks once. An empty result
        // means that the time ran out.
        if (!windows.empty() || Clock::now() > deadline) return windows;
        std::this_thread::sleep_for(50ms);
    }
}

bool XSession::viewable(Window window) const {
    XWindowAttributes attributes;
    // IsViewable also requires every ancestor to be mapped. A window that has vanished makes the
    // call return 0 and counts as not viewable.
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

std::pair<int, int> XSession::size(Window window) const {
    // Zeroed first, so a window that has vanished reports a size of 0 by 0 instead of stray
    // values.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    return {attributes.width, attributes.height};
}

Image XSession::capture(Window window) const {
    const auto [width, height] = size(window);
    Image image;
    // The server refuses this for a window that is not viewable or reaches beyond the screen. The
    // caller then gets an empty image.
    XImage* x = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (x == nullptr) return image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    // Rows in this layout can be read as whole 32-bit values, which saves a call to XGetPixel for
    // each pixel.
    const bool direct = x->bits_per_pixel == 32 && x->byte_order == LSBFirst;
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by bytes_per_line, since a row may be padded beyond its visible pixels.
        const auto* row = reinterpret_cast<const std::uint32_t*>(x->data + static_cast<std::ptrdiff_t>(y) * x->bytes_per_line);
        for (int xx = 0; xx < width; ++xx) {
            // The top byte carries no colour and is cleared so that it cannot make equal pictures
            // differ: 0xff336699 is stored as 0x336699.
            image.pixels[y * width + xx] = (direct ? row[xx] : XGetPixel(x, xx, y)) & 0xffffff;
        }
    }
    XDestroyImage(x);
    return image;
}

Image XSession::settledCapture(Window window, const Image* before) const {
    Image last = capture(window);
    // Both loops share this deadline. If the first change takes one second, two are left for the
    // picture to settle; if no change comes, the second loop takes one more capture and returns
    // it.
    const auto deadline = Clock::now() + 3s;
    // Wait for the first change when one is expected.
    while (before != nullptr && last == *before && Clock::now() < deadline) {
        std::this_thread::sleep_for(15ms);
        last = capture(window);
    }
    for (;;) {
        std::this_thread::sleep_for(40ms);
        Image next = capture(window);
        // Two equal captures 40 ms apart count as settled. After the deadline the latest capture
        // is returned even if the picture is still changing.
        if (next == last || Clock::now() > deadline) return next;
        last = std::move(next);
    }
}

// The editor paints its surface once the window is mapped, which can take a moment on a loaded
// machine.
bool XSession::waitUntilPainted(Window window, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const Image shot = capture(window);
        const std::set<std::uint32_t> colours(shot.pixels.begin(), shot.pixels.end());
        // A blank or plainly filled window has only a few colours, and a failed capture has none,
        // so both keep the loop waiting.
        if (colours.size() > 100) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(25ms);
    }
}

void XSession::focus(Window window) {
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    // Parking the pointer ends with XSync, so the server has also handled the focus request on
    // return.
    parkPointer();
}

void XSession::parkPointer() {
    // The destination is the root window, so the position is absolute and does not depend on where
    // the program's window lies. A later click moves the pointer away again.
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 1590, 1190);
    XSync(display, False);
}

// The event goes to whichever window has the input focus, so call focus first. On return the
// server has handled the key, but the program may not have reacted yet.
void XSession::key(KeySym symbol, bool shift) {
    const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (shift) XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    XSync(display, False);
}

void XSession::click(Window window, int x, int y) {
    int rootX = 0, rootY = 0;
    Window child;
    // XTest works in root coordinates. With the window's corner at (100, 50), a click at (10, 20)
    // goes to (110, 70).
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

void XSession::doubleClick(Window window, int x, int y) {
    // There is no pause between the clicks, because a toolkit joins them into a double click only
    // if they follow closely at nearly the same place.
    click(window, x, y);
    click(window, x, y);
}

void XSession::type(const std::string& text) {
    const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
    for (const char c : text) {
        const char name[2] = {c, 0};
        // Letters and digits are the names of their own keysyms, but punctuation has spelled-out
        // names, hence the four cases below. Text is limited to these characters; another mark
        // needs a line of its own.
        KeySym symbol = XStringToKeysym(name);
        if (c == '/') symbol = XK_slash;
        if (c == '.') symbol = XK_period;
        if (c == '-') symbol = XK_minus;
        if (c == '_') symbol = XK_underscore;
        const KeyCode code = XKeysymToKeycode(display, symbol);
        // Capitals and the underscore are on the shifted level of their key.
        const bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
        if (shift) XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    }
    XSync(display, False);
}

// Asks the program to close as a window manager would, instead of destroying the window. The
// program decides what follows, so use waitForExit to see whether it ended.
void XSession::requestClose(Window window) {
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

std::optional<std::string> XSession::primarySelection() {
    const Atom property = atom("QRV_SELECTION");
    // The owner of the selection writes its text into this property of the helper window and then
    // sends SelectionNotify, which the loop below waits for.
    XConvertSelection(display, XA_PRIMARY, atom("UTF8_STRING"), property, helper, CurrentTime);
    XSync(display, False);
    const auto deadline = Clock::now() + 2s;
    XEvent event;
    while (Clock::now() < deadline) {
        // This call does not block, so an owner that never answers costs two seconds instead of
        // hanging the test.
        if (XCheckTypedWindowEvent(display, helper, SelectionNotify, &event)) {
            // No property in the reply means that there is no owner or that it cannot supply UTF-8
            // text.
            if (event.xselection.property == None) return std::nullopt;
            Atom type;
            int format;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            std::optional<std::string> text;
            // The True argument deletes the property once it has been read to its end, so old text
            // does not linger for the next call.
            if (XGetWindowProperty(display, helper, property, 0, 4096, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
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

void XSession::collect(Window window, const std::string& wanted, std::vector<Window>& found) const {
    // The window itself is tested before its children, so an outer window precedes inner ones with
    // the same title.
    if (title(window) == wanted && viewable(window)) found.push_back(window);
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    // A window that vanished during the walk returns 0 here; only its own subtree is skipped.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) collect(children[i], wanted, found);
    if (children != nullptr) XFree(children);
}

bool writePng(const Image& image, const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // Cairo wants a writable buffer and does not copy it. The copy keeps the caller's image
    // untouched and must outlive the surface, which is destroyed before the function returns.
    std::vector<std::uint32_t> data = image.pixels;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(data.data()), CAIRO_FORMAT_RGB24, image.width, image.height, image.width * 4);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

::testing::AssertionResult looksPainted(const Image& shot) {
    const std::set<std::uint32_t> colours(shot.pixels.begin(), shot.pixels.end());
    const auto drawn = std::count_if(shot.pixels.begin(), shot.pixels.end(),
                                     [&](std::uint32_t p) { return p != shot.pixels.front(); });
    // More than a twentieth of the pixels must differ from the first one: of 800 by 600, that is
    // more than 24000. An empty capture fails with zero colours, and front() is then never called.
    if (colours.size() > 100 && drawn > static_cast<long>(shot.pixels.size() / 20)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << colours.size() << " colours, " << drawn << " of " << shot.pixels.size()
                                         << " pixels differ from the top-left one";
}

::testing::AssertionResult noToolkitWarnings(const std::string& standardError) {
    // GLib writes "(program:pid): Domain-WARNING **: time: text" and "Domain-CRITICAL **"; the
    // domain is the library's (GLib-GObject, Gtk, Gdk, Pango, ...).
    std::istringstream lines(standardError);
    std::string line, found;
    while (std::getline(lines, line)) {
        // The match starts at the hyphen after the domain, so messages from any library's domain
        // are caught.
        if (line.find("-WARNING **") != std::string::npos || line.find("-CRITICAL **") != std::string::npos) {
            found += line + "\n";
        }
    }
    if (found.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the program's standard error holds:\n" << found;
}

std::pair<int, int> centreOf(const LayoutEntry& entry) {
    const Rect r = std::visit([](const auto& e) { return e.rect; }, entry);
    const auto* control = std::get_if<ControlLayout>(&entry);
    // A drop list is clicked on its closed field, so only that height counts, not the full height
    // of its rectangle.
    const int height = control != nullptr && control->kind == ControlKind::DropList ? kListFieldHeight : r.height;
    return {r.x + r.width / 2, r.y + height / 2};
}

// ---- The focus ------------------------------------------------------------------------------------

std::string nameOf(int entry) {
    // Negative numbers stand for no entry; walkTabForward starts with -1.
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

namespace {

// The pixels of a layout entry that tell whether it has the keyboard focus. A list shows it on
// its closed field, a button or a knob on the whole of its own painting, an edit field as
// `editLook` says.
std::vector<std::size_t> focusPixels(const LayoutEntry& entry, int imageWidth, EditFocusLook editLook) {
    Rect r = std::visit([](const auto& e) { return e.rect; }, entry);
    const auto* control = std::get_if<ControlLayout>(&entry);
    if (control != nullptr && control->kind == ControlKind::DropList) r.height = kListFieldHeight;
    // With the Frame look only the outermost ring of an edit field is compared, so changes to its
    // inside do not count as focus.
    const bool frameOnly = control != nullptr && control->kind == ControlKind::Edit && editLook == EditFocusLook::Frame;
    std::vector<std::size_t> pixels;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            // The ring is one pixel wide: a field of 10 by 4 has 24 frame pixels out of 40.
            const bool onFrame = y == r.y || y == r.y + r.height - 1 || x == r.x || x == r.x + r.width - 1;
            // The index holds only for captures as wide as the picture without focus. At a width
            // of 800, the point (5, 2) is pixel 1605.
            if (onFrame || !frameOnly) pixels.push_back(static_cast<std::size_t>(y) * imageWidth + x);
        }
    }
    return pixels;
}

// Generous, for a sanitized program on a loaded machine; a passing run waits only as long as the
// program takes to repaint.
constexpr auto kFocusLimit = 20s;

}  // namespace

FocusReader::FocusReader(Image unfocused, EditFocusLook editLook) : rest(std::move(unfocused)) {
    // The width must come from rest, as the parameter has already been moved from. Regions are
    // stored in layout order, so a region's index is its entry number.
    for (const LayoutEntry& entry : editorLayout()) regions.push_back(focusPixels(entry, rest.width, editLook));
}

std::vector<int> FocusReader::shown(const Image& now) const {
    std::vector<int> entries;
    for (int i = 0; i < static_cast<int>(regions.size()); ++i) {
        const auto& pixels = regions[i];
        // One differing pixel is enough. Several entries can therefore be listed at once, for
        // example while the old one is not yet repainted and the new one already is.
        if (std::any_of(pixels.begin(), pixels.end(), [&](std::size_t p) { return now.pixels[p] != rest.pixels[p]; })) {
            entries.push_back(i);
        }
    }
    return entries;
}

void FocusReader::accept(const Image& now, int focused) {
    for (int i = 0; i < static_cast<int>(regions.size()); ++i) {
        // The focused entry keeps its old pixels; otherwise its focus look would become the
        // resting look and it would no longer be found. The others take the current picture, so a
        // lasting change in them is not mistaken for focus later.
        if (i == focused) continue;
        for (const std::size_t p : regions[i]) rest.pixels[p] = now.pixels[p];
    }
}

// The focus has left `previous` and arrived somewhere, whatever the picture showed in between.
FocusMove waitForFocusMove(const XSession& x, Window window, FocusReader& reader, int previous) {
    const auto deadline = Clock::now() + kFocusLimit;
    for (;;) {
        const Image now = x.capture(window);
        std::vector<int> shown = reader.shown(now);
        // Moving from 2 to 3, captures may show {2}, then {2, 3} or nothing, and finally {3}. Only
        // the last satisfies both conditions.
        if (shown.size() == 1 && shown.front() != previous) {
            reader.accept(now, shown.front());
            return {shown.front(), shown};
        }
        // The entries seen last go back with the failure so that the caller can name them in its
        // message.
        if (Clock::now() > deadline) return {std::nullopt, shown};
        std::this_thread::sleep_for(15ms);
    }
}

std::vector<int> walkTabForward(XSession& x, Window window, FocusReader& reader) {
    const int count = static_cast<int>(editorLayout().size());
    std::vector<int> visited;
    int focused = -1;
    // One Tab more than there are entries, so that even a walk through all of them can return to
    // its start.
    for (int step = 0; step <= count; ++step) {
        x.key(XK_Tab);
        const FocusMove move = waitForFocusMove(x, window, reader, focused);
        if (!move.entry) {
            ADD_FAILURE() << "Tab " << step + 1 << " after " << nameOf(focused)
                          << " showed no new focus; seen focused: " << namesOf(move.lastShown);
            return visited;
        }
        const int entry = *move.entry;
        // Tab is expected to follow the layout order, so an index that does not rise ends the
        // walk. After 0, 1, 3 a return to 0 passes, while a return to 1 fails the check. Skipped
        // entries are not judged here.
        if (!visited.empty() && entry <= visited.back()) {
            EXPECT_EQ(entry, visited.front()) << "Tab " << step + 1 << " went back to " << nameOf(entry);
            break;
        }
        visited.push_back(entry);
        focused = entry;
    }
    return visited;
}

void expectEveryFieldListAndKnob(const std::vector<int>& visited) {
    const int count = static_cast<int>(editorLayout().size());
    for (int i = 0; i < count; ++i) {
        const auto* control = std::get_if<ControlLayout>(&editorLayout()[i]);
        // Buttons may be missing from the walk without failing the test.
        if (control != nullptr && control->kind == ControlKind::Button) continue;
        EXPECT_TRUE(std::find(visited.begin(), visited.end(), i) != visited.end()) << nameOf(i) << " was skipped";
    }
}

void expectShiftTabWalksBack(XSession& x, Window window, FocusReader& reader, const std::vector<int>& visited,
                             int steps) {
    ASSERT_FALSE(visited.empty());
    // A completed walkTabForward leaves the focus on its first entry, and this walk starts from
    // there.
    int focused = visited.front();
    for (int back = 0; back < steps && back < static_cast<int>(visited.size()); ++back) {
        // Counts from the end: for visited entries 0, 1, 3 the first step expects 3, the next 1,
        // then 0. The loop stops after one full round even if more steps are asked for.
        const int expected = visited[visited.size() - 1 - back];
        x.key(XK_Tab, true);
        const FocusMove move = waitForFocusMove(x, window, reader, focused);
        // An expired wait has no entry and therefore fails here too. ASSERT leaves only this
        // function, so the calling test continues.
        ASSERT_EQ(move.entry, std::optional<int>(expected))
            << "Shift+Tab " << back + 1 << " went to " << namesOf(move.lastShown);
        focused = expected;
    }
}

// ---- The program under test -----------------------------------------------------------------------

AppProcess::AppProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment)
    : output(folder / "stdout.txt"), errors(folder / "stderr.txt") {
    // The array is built before the fork and only points into the command's strings. execv needs
    // the closing null and does not search PATH, so the first element must be a usable path.
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // A child that cannot start the program exits with 127, which waitForExit reports like any
    // other exit code.
    pid = ::fork();
    if (pid == 0) {
        // Each entry has the form NAME=value. putenv keeps the pointer, which is fine here because
        // the strings live until execv copies the environment. The test's own environment is
        // unchanged.
        for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
        // Reading standard input gives the program an immediate end of file instead of the test's
        // terminal.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in >= 0) ::dup2(in, 0);
        if (out >= 0) ::dup2(out, 1);
        if (err >= 0) ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

AppProcess::~AppProcess() {
    // Once waitForExit has collected the status, the number may belong to another process, so it
    // must not be signalled. Otherwise the child is killed and then waited for, so that no zombie
    // remains.
    if (pid > 0 && !status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

std::optional<int> AppProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // A child can be collected only once, so the status is kept and later calls return it
    // immediately.
    while (!status) {
        int raw = 0;
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            // Death by a signal is reported the way a shell does it: signal 11 gives 139.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        // Checked after the poll, so a zero limit still asks once. The empty result then means
        // that no exit was seen in time, and the child is left running.
        if (Clock::now() > deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    return status;
}

// Reads the file anew on each call. While the program runs this gives only what it has written so
// far, so wait for its exit before judging the whole output.
std::string AppProcess::standardError() const {
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace qrv::test
