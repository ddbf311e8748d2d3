// What the window tests share: the X server as a user at the keyboard sees it, screenshots, the
// focus as the controls show it, and the program under test as a child process. The tests drive
// the Linux program and, under Wine, the Windows one the same way.
// The editor's headers come before X11's, whose macros (None, Status, ...) would clash with them.
#pragma once

#include "app/editor/EditorLayout.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qrv::test {

using Clock = std::chrono::steady_clock;

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
    bool operator==(const Image&) const = default;
};

class XSession {
public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    bool open() const { return display != nullptr; }

    // The window's _NET_WM_NAME, as UTF-8.
    std::string title(Window window) const;
    // Every shown window of the server with this title, however deep.
    std::vector<Window> windowsTitled(const std::string& wanted) const;
    std::vector<Window> waitForWindows(const std::string& wanted, std::chrono::milliseconds limit) const;
    bool viewable(Window window) const;
    std::pair<int, int> size(Window window) const;

    Image capture(Window window) const;
    // The image once painting has settled: two captures in a row alike (after a first change
    // from `before`, when given).
    Image settledCapture(Window window, const Image* before = nullptr) const;
    // Waits until the window shows more than a blank fill.
    bool waitUntilPainted(Window window, std::chrono::milliseconds limit) const;

    void focus(Window window);
    // The mouse pointer to the bottom-right corner of the screen, away from any window.
    void parkPointer();
    void key(KeySym symbol, bool shift = false);
    // A left click at (x, y) of the window.
    void click(Window window, int x, int y);
    // Two left clicks at (x, y) in quick succession, as a user's double-click.
    void doubleClick(Window window, int x, int y);
    // Types the text (letters, digits and the punctuation of a path) into the focused window.
    void type(const std::string& text);
    // What a window manager sends when the user closes a window.
    void requestClose(Window window);
    // The text of the PRIMARY selection, which an entry claims when its text is selected.
    std::optional<std::string> primarySelection();

private:
    Atom atom(const char* name) const;
    void collect(Window window, const std::string& wanted, std::vector<Window>& found) const;

    Display* display;
    Window helper = 0;
};

bool writePng(const Image& image, const std::filesystem::path& path);

// Not blank: many colours, and a good part of the picture differs from its top-left pixel.
::testing::AssertionResult looksPainted(const Image& shot);

// A program's standard error holds no warning or critical message of GLib's logging, which GLib,
// GObject, GTK, GDK, Pango and the other libraries below the window use for faults that they
// survive (a dead object handed to them, an event for a widget not on the screen).
::testing::AssertionResult noToolkitWarnings(const std::string& standardError);

// The centre of a layout entry, in the editor's (and so the window's) coordinates.
std::pair<int, int> centreOf(const LayoutEntry& entry);

// ---- The focus as the controls show it ------------------------------------------------------------

std::string nameOf(int entry);
std::string namesOf(const std::vector<int>& entries);

// Where an edit field shows the keyboard focus: in its one-pixel frame only (GTK: inside, its
// text cursor blinks and its text is selected or not), or anywhere in it (a native Windows field,
// whose frame stays the same: the selected text and the cue banner's going away show it).
enum class EditFocusLook { Frame, Anywhere };

// Tells which controls and knobs show the keyboard focus, by comparing each one's focus pixels
// with how it looks without the focus. That look is taken while the editor surface has the focus
// and renewed for every entry but the focused one whenever a reading is accepted, so a repaint
// elsewhere between two Tabs is not taken for focus.
class FocusReader {
public:
    FocusReader(Image unfocused, EditFocusLook editLook);
    std::vector<int> shown(const Image& now) const;
    void accept(const Image& now, int focused);

private:
    Image rest;
    std::vector<std::vector<std::size_t>> regions;
};

// Where the focus went, or when it was never seen to arrive, what was last seen focused.
struct FocusMove {
    std::optional<int> entry;
    std::vector<int> lastShown;
};

// Waits until exactly one control or knob other than `previous` shows the focus.
FocusMove waitForFocusMove(const XSession& x, Window window, FocusReader& reader, int previous);

// Tab from the editor surface once around the layout and on to the first entry again: the
// entries it visited in order. Fails the test when a Tab shows no new focus or goes backwards
// anywhere but to the first entry.
std::vector<int> walkTabForward(XSession& x, Window window, FocusReader& reader);
// Every edit field, list and knob (all a user can reach without a loaded track) is in `visited`.
void expectEveryFieldListAndKnob(const std::vector<int>& visited);
// Shift+Tab from the first entry walks `visited` backwards for `steps` steps.
void expectShiftTabWalksBack(XSession& x, Window window, FocusReader& reader, const std::vector<int>& visited,
                             int steps);

// ---- The program under test -----------------------------------------------------------------------

class AppProcess {
public:
    // Starts `command` (program and arguments) with extra environment entries ("NAME=value");
    // its standard output and error go to files the test can read, its standard input is empty.
    AppProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // The exit status once the program has ended within the limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    std::string standardError() const;

private:
    TempFolder folder;
    std::filesystem::path output, errors;
    pid_t pid = -1;
    std::optional<int> status;
};

}  // namespace qrv::test
