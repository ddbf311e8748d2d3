// The Win32 host in a real window (under Wine on the virtual X server of tests/gui/with-xvfb.sh,
// since Wine creates no window without a display): every control gets exactly its rectangle,
// limits, margins, cue banner, font and colours, list changes made by the program are not
// reported as choices, keys reach the editor before the dialog manager, and focus, timers, text
// and paint requests go through as the editor wants them.
#include "app/windows/Win32Host.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <map>
#include <variant>

#include "app/editor/EditorLayout.h"
#include "shared/Paths.h"
#include "tests/support/HostTesting.h"

namespace qrv {

namespace {

using Recorder = test::RecordingEditorEvents;
using test::shownRect;

void pump(int milliseconds) {
    const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    do {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(2);
    } while (::GetTickCount64() < until);
}

constexpr int kTargetTempo = 101, kTargetKey = 102, kHost = 105, kLink = 110, kEffects = 134;

// One window for all the checks, since Wine takes a moment over each window it destroys; the
// last check closes it.
class Win32HostWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platform = std::make_unique<Win32AppPlatform>(::GetModuleHandleW(nullptr), SW_SHOWNORMAL);
        recorder = std::make_unique<Recorder>();
        recorder->handledKeys = {Key::Tab, Key::Enter};
        if (!platform->initialise()) return;
        window = platform->openWindow("host test", 1200, 972, {});
        if (!window) return;
        host = dynamic_cast<Win32EditorHost*>(&window->editorHost());
        if (host == nullptr || !host->openSurface(*recorder, 1200, 972)) return;
        if (!test::createEditorWidgets(*host, refs)) return;
        window->show();
        pump(300);
        ready = true;
    }

    static void TearDownTestSuite() {
        host = nullptr;
        window.reset();
        pump(20);
        platform.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(ready) << "the window and its controls could not be made: is there a display?";
        ASSERT_TRUE(host->hasSurface());
        host->setFocus(WidgetRef::surface());
        pump(20);
    }

    static HWND of(WidgetRef widget) { return host->windowOf(widget); }
    static HWND control(int id) { return of(WidgetRef::control(id)); }

    static inline std::unique_ptr<Win32AppPlatform> platform;
    static inline std::unique_ptr<AppWindow> window;
    static inline Win32EditorHost* host = nullptr;
    static inline std::unique_ptr<Recorder> recorder;
    static inline std::vector<WidgetRef> refs;  // in layout order
    static inline bool ready = false;
};

TEST_F(Win32HostWindow, EveryControlAndKnobHasExactlyItsRectangleInAClientAreaOf1200By972) {
    const auto& layout = editorLayout();
    ASSERT_EQ(refs.size(), layout.size());
    HWND surface = of(WidgetRef::surface());
    for (std::size_t i = 0; i < layout.size(); ++i) {
        HWND child = of(refs[i]);
        ASSERT_NE(child, nullptr);
        RECT r;
        ::GetWindowRect(child, &r);
        ::MapWindowPoints(HWND_DESKTOP, surface, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ((Rect{r.left, r.top, r.right - r.left, r.bottom - r.top}), shownRect(layout[i])) << "entry " << i;
    }
    RECT client;
    ::GetClientRect(::GetParent(surface), &client);
    EXPECT_EQ(client.right, 1200);
    EXPECT_EQ(client.bottom, 972);
    // Moved and minimised, never resized or maximised.
    const LONG_PTR style = ::GetWindowLongPtrW(::GetParent(surface), GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_MAXIMIZEBOX),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
}

TEST_F(Win32HostWindow, FieldsHaveTheirLimitsMarginsCueBannersFontAndColours) {
    EXPECT_EQ(::SendMessageW(control(kTargetTempo), EM_GETLIMITTEXT, 0, 0), kFieldTextLimit);
    EXPECT_EQ(::SendMessageW(control(kLink), EM_GETLIMITTEXT, 0, 0), kLinkTextLimit);
    const LRESULT margins = ::SendMessageW(control(kLink), EM_GETMARGINS, 0, 0);
    EXPECT_EQ(LOWORD(margins), 7);
    EXPECT_EQ(HIWORD(margins), 5);
    wchar_t banner[64] = {};
    ASSERT_TRUE(::SendMessageW(control(kLink), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(banner), 64));
    EXPECT_STREQ(banner, L"Paste a YouTube URL");

    for (const int id : {kTargetTempo, kTargetKey, kLink}) {
        SCOPED_TRACE(id);
        LOGFONTW font{};
        const auto handle = reinterpret_cast<HFONT>(::SendMessageW(control(id), WM_GETFONT, 0, 0));
        ASSERT_NE(handle, nullptr);
        ASSERT_NE(::GetObjectW(handle, sizeof font, &font), 0);
        EXPECT_EQ(font.lfHeight, -14);
        EXPECT_EQ(font.lfWeight, FW_NORMAL);
        EXPECT_STREQ(font.lfFaceName, L"Segoe UI");
    }
    // The fields and lists get the editor's colours from the surface.
    HDC dc = ::GetDC(control(kTargetTempo));
    const auto brush = reinterpret_cast<HBRUSH>(::SendMessageW(of(WidgetRef::surface()), WM_CTLCOLOREDIT,
                                                               reinterpret_cast<WPARAM>(dc),
                                                               reinterpret_cast<LPARAM>(control(kTargetTempo))));
    EXPECT_EQ(::GetTextColor(dc), RGB(226, 240, 250));
    EXPECT_EQ(::GetBkColor(dc), RGB(18, 26, 39));
    ::ReleaseDC(control(kTargetTempo), dc);
    LOGBRUSH fill{};
    ASSERT_NE(::GetObjectW(brush, sizeof fill, &fill), 0);
    EXPECT_EQ(fill.lbColor, RGB(18, 26, 39));
    // The heights of a list's field and items are left unchecked: Wine's lists take them from
    // the font unless they are owner-drawn.
}

TEST_F(Win32HostWindow, OnlyTheUsersListChoicesAreReported) {
    recorder->choices.clear();
    host->setSelection(kEffects, 7);
    EXPECT_EQ(host->selection(kEffects), 7);
    pump(20);
    EXPECT_TRUE(recorder->choices.empty());
    // The user steps to the next item with the keyboard.
    host->setFocus(WidgetRef::control(kEffects));
    ::SendMessageW(control(kEffects), WM_KEYDOWN, VK_DOWN, 0);
    pump(20);
    EXPECT_EQ(recorder->choices, std::vector<int>{kEffects});
    EXPECT_EQ(host->selection(kEffects), 8);
    EXPECT_FALSE(host->isListOpen(kEffects));
}

TEST_F(Win32HostWindow, TextsGoThroughStrictUtf8BothWays) {
    const std::string text = "\xc3\x9c" "ber \xe2\x82\xac 5 \xe2\x9c\x93";  // "Über € 5 ✓"
    host->setText(kLink, text);
    EXPECT_EQ(host->text(kLink), text);
    wchar_t wide[32] = {};
    ::GetWindowTextW(control(kLink), wide, 32);
    EXPECT_STREQ(wide, L"\u00dcber \u20ac 5 \u2713");
    // Bytes that are not UTF-8 become no text, and so does an unpaired surrogate.
    host->setText(kLink, "bad \xff byte");
    EXPECT_EQ(host->text(kLink), "");
    ::SetWindowTextW(control(kLink), L"a\xd800z");
    EXPECT_EQ(host->text(kLink), "");
    EXPECT_EQ(utf8FromWide(L""), "");
    EXPECT_EQ(wideFromUtf8(""), L"");
}

TEST_F(Win32HostWindow, FocusIsReportedAndFoundForEveryKindOfChild) {
    EXPECT_EQ(host->focus(), WidgetRef::surface());
    for (const WidgetRef widget : {WidgetRef::control(kTargetTempo), WidgetRef::control(kTargetKey),
                                   WidgetRef::control(kHost), WidgetRef::knob(8), WidgetRef::surface()}) {
        SCOPED_TRACE(widget.id);
        recorder->gainedFocus.clear();
        host->setFocus(widget);
        pump(20);
        EXPECT_EQ(host->focus(), widget);
        EXPECT_EQ(recorder->gainedFocus, std::vector<WidgetRef>{widget});
    }
    // A field that the focus reaches has its whole text selected, as on a dialog.
    host->setText(kTargetTempo, "120.0");
    host->setFocus(WidgetRef::control(kTargetTempo));
    DWORD start = 1, end = 0;
    ::SendMessageW(control(kTargetTempo), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 5u);

    host->setEnabled(kHost, false);
    EXPECT_FALSE(host->isEnabled(kHost));
    host->setEnabled(kHost, true);
    EXPECT_TRUE(host->isEnabled(kHost));
}

TEST_F(Win32HostWindow, TheEditorGetsTabAndEnterBeforeTheDialogManager) {
    for (const int id : {kTargetTempo, kTargetKey, kHost}) {
        SCOPED_TRACE(id);
        MSG tab{};
        tab.hwnd = control(id);
        tab.message = WM_KEYDOWN;
        tab.wParam = VK_TAB;
        EXPECT_NE(::SendMessageW(control(id), WM_GETDLGCODE, VK_TAB, reinterpret_cast<LPARAM>(&tab)) & DLGC_WANTMESSAGE,
                  0);
    }
    // The knobs and the surface want every key.
    EXPECT_NE(::SendMessageW(of(WidgetRef::knob(0)), WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, 0);

    host->setFocus(WidgetRef::control(kTargetTempo));
    recorder->keys.clear();
    MSG enter{};
    enter.hwnd = control(kTargetTempo);
    enter.message = WM_KEYDOWN;
    enter.wParam = VK_RETURN;
    enter.lParam = 0x1c0001;
    // The dialog manager hands it on to the field instead of pressing a default button.
    EXPECT_TRUE(::IsDialogMessageW(::GetParent(of(WidgetRef::surface())), &enter));
    ASSERT_EQ(recorder->keys.size(), 1u);
    EXPECT_EQ(recorder->keys.front(), std::make_pair(WidgetRef::control(kTargetTempo), Key::Enter));
}

TEST_F(Win32HostWindow, TimersTickPerOwnerUntilStoppedAndChildrenArePainted) {
    host->startTimer(WidgetRef::surface(), 1, 10);
    host->startTimer(WidgetRef::knob(0), 2, 10);
    host->startTimer(WidgetRef::knob(1), 2, 10);
    pump(200);
    EXPECT_GT(recorder->ticksOf(WidgetRef::surface(), 1), 3);
    EXPECT_GT(recorder->ticksOf(WidgetRef::knob(0), 2), 3);
    host->stopTimer(WidgetRef::knob(0), 2);
    const int stopped = recorder->ticksOf(WidgetRef::knob(0), 2), running = recorder->ticksOf(WidgetRef::knob(1), 2);
    pump(100);
    EXPECT_EQ(recorder->ticksOf(WidgetRef::knob(0), 2), stopped);
    EXPECT_GT(recorder->ticksOf(WidgetRef::knob(1), 2), running);

    EXPECT_GT(recorder->surfacePaints, 0);
    EXPECT_EQ(recorder->buttonSizes.size(), 34u);
    EXPECT_EQ(recorder->buttonSizes.at(151), std::make_pair(83, 28));  // SAVE MP3
    EXPECT_EQ(recorder->knobSizes.size(), 14u);
    EXPECT_EQ(recorder->knobSizes.at(8), std::make_pair(78, 86));  // MASTER
}

TEST_F(Win32HostWindow, ASurfaceDestroyedWithoutClosingItOpensAgain) {
    recorder->destroyed = 0;
    ASSERT_TRUE(::DestroyWindow(of(WidgetRef::surface())));
    EXPECT_EQ(recorder->destroyed, 1);
    EXPECT_FALSE(host->hasSurface());
    // Its window classes, font and brush are still there; the new surface gets its own.
    ASSERT_TRUE(host->openSurface(*recorder, 1200, 972));
    ControlRequest request;
    request.kind = ControlKind::Edit;
    request.id = kTargetTempo;
    request.rect = {10, 10, 80, 28};
    request.textLimit = kFieldTextLimit;
    ASSERT_TRUE(host->createControl(request));
    ASSERT_TRUE(host->createKnob(0, "MASTER", {100, 10, 78, 86}));
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(control(kTargetTempo), WM_GETFONT, 0, 0));
    LOGFONTW described{};
    ASSERT_NE(font, nullptr);
    EXPECT_NE(::GetObjectW(font, sizeof described, &described), 0);
    recorder->destroyed = 0;
}

TEST_F(Win32HostWindow, ClosingTheSurfaceRemovesEveryChildAndDestroyingTheWindowTellsTheEditor) {
    HWND top = ::GetParent(of(WidgetRef::surface()));
    host->closeSurface();
    EXPECT_FALSE(host->hasSurface());
    EXPECT_EQ(control(kTargetTempo), nullptr);
    EXPECT_EQ(::GetWindow(top, GW_CHILD), nullptr);
    EXPECT_EQ(recorder->destroyed, 0);

    ASSERT_TRUE(host->openSurface(*recorder, 1200, 972));
    window->destroy();
    EXPECT_EQ(recorder->destroyed, 1);
    EXPECT_FALSE(host->hasSurface());
}

}  // namespace
}  // namespace qrv
