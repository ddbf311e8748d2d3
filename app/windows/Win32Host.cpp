// The editor host's operations on the surface and its children: creating them, reading and
// setting their state, focus, capture, cursor, timers and repaints.
#include "app/windows/Win32Host.h"

#include <commctrl.h>

#include <algorithm>

#include "app/editor/EditorLayout.h"
#include "app/windows/GdiplusCanvas.h"
#include "shared/Paths.h"

namespace qrv {

namespace {

// Passed to CreateFontW as a negative number, which asks for this character height rather than a
// cell height that includes the internal leading.
constexpr int kFontHeight = 14;
// The closed list's own field and the rows of its opened list are set separately, as item -1 and
// item 0 of CB_SETITEMHEIGHT.
constexpr int kListFieldItemHeight = 22;
constexpr int kListItemHeight = 21;

// Timer identifiers are unique only within one owner, so the key carries the owner too: timer 1 of
// knob 2 and timer 1 of control 2 differ in their first number.
std::tuple<int, int, int> timerKey(WidgetRef owner, int id) { return {static_cast<int>(owner.type), owner.id, id}; }

// The module that holds this code, for the window classes and windows.
HINSTANCE thisModule() {
    // Looked up by an address inside this code, so the answer is right in a DLL as well as in the
    // program itself. The reference count is left unchanged, so there is no handle to free.
    HMODULE module = nullptr;
    const auto address = reinterpret_cast<LPCWSTR>(&thisModule);
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              address, &module)) {
        return nullptr;
    }
    return module;
}

// The reported length leaves out the terminator and may be larger than the real text, so the
// buffer gets one more character and is then cut to what was read: for "12.5", length 4, a buffer
// of 5, and 4 characters kept.
std::string windowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int read = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(read, 0)));
    return utf8FromWide(text);
}

}  // namespace

// System cursors loaded this way are shared, so callers must not destroy them.
HCURSOR systemCursor(Cursor cursor) {
    const WORD id = cursor == Cursor::HorizontalResize ? 32644 /* IDC_SIZEWE */ : 32512 /* IDC_ARROW */;
    return ::LoadCursorW(nullptr, MAKEINTRESOURCEW(id));
}

Win32EditorHost::Win32EditorHost(HWND toplevel) : toplevel(toplevel) {}

Win32EditorHost::~Win32EditorHost() {
    closeSurface();
    unregisterClasses();
}

bool Win32EditorHost::registerClasses() {
    // Class names of this host's own, so that several hosts in one process never share one.
    const std::wstring suffix = std::to_wstring(reinterpret_cast<std::uintptr_t>(this));
    surfaceClass = L"QRVtarnel.Editor." + suffix;
    knobClass = L"QRVtarnel.Knob." + suffix;
    // A failure here can leave the first class registered; the flags record how far it got, and
    // openSurface() cleans up through closeSurface().
    WNDCLASSEXW surfaceType{};
    surfaceType.cbSize = sizeof surfaceType;
    surfaceType.style = CS_DBLCLKS;
    surfaceType.lpfnWndProc = surfaceProc;
    surfaceType.hInstance = instance;
    surfaceType.hCursor = systemCursor(Cursor::Arrow);
    surfaceType.lpszClassName = surfaceClass.c_str();
    surfaceClassRegistered = ::RegisterClassExW(&surfaceType) != 0;
    if (!surfaceClassRegistered) return false;
    // The knob class is a copy, so it shares the double-click style, module and cursor; only the
    // procedure and name differ.
    WNDCLASSEXW knobType = surfaceType;
    knobType.lpfnWndProc = knobProc;
    knobType.lpszClassName = knobClass.c_str();
    knobClassRegistered = ::RegisterClassExW(&knobType) != 0;
    return knobClassRegistered;
}

// The flags make this callable at any stage, also twice in a row. Windows refuses to unregister a
// class that still has windows, so they must be destroyed first.
void Win32EditorHost::unregisterClasses() {
    if (knobClassRegistered) ::UnregisterClassW(knobClass.c_str(), instance);
    if (surfaceClassRegistered) ::UnregisterClassW(surfaceClass.c_str(), instance);
    knobClassRegistered = surfaceClassRegistered = false;
}

// Builds everything the surface needs in order: module, graphics session, classes, font and brush,
// then the window itself. A failure after the graphics session is made undoes the earlier steps
// through closeSurface() and returns false. `editorEvents` is kept by address, so it must live
// until the surface is closed or forgotten.
bool Win32EditorHost::openSurface(EditorEvents& editorEvents, int width, int height) {
    if (surface != nullptr || toplevel == nullptr || !::IsWindow(toplevel)) return false;
    // A surface destroyed without closing it leaves its classes, font, brush and graphics
    // behind; the classes would keep the new surface from being made.
    if (graphics != nullptr || surfaceClassRegistered || knobClassRegistered || font != nullptr || brush != nullptr) {
        closeSurface();
    }
    instance = thisModule();
    if (instance == nullptr) return false;
    graphics = std::make_unique<GdiplusSession>();
    if (!graphics->started() || !registerClasses()) {
        closeSurface();
        return false;
    }
    font = ::CreateFontW(-kFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kUiFontFamily);
    brush = ::CreateSolidBrush(kFieldBackground);
    events = &editorEvents;
    surfaceWidth = width;
    surfaceHeight = height;
    // Made before the window because its pointer travels as the creation data, and the window
    // procedure already receives messages while CreateWindowExW is running.
    surfaceChild = std::make_unique<Child>(Child{this, WidgetRef::surface(), ControlKind::Button, nullptr});
    // A control parent, so the dialog manager's Tab search walks into the controls on it.
    surface = ::CreateWindowExW(WS_EX_CONTROLPARENT, surfaceClass.c_str(), L"QRVtarnel",
                                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, width, height,
                                toplevel, nullptr, instance, surfaceChild.get());
    if (surface == nullptr) {
        closeSurface();
        return false;
    }
    // The editor starts with the keyboard focus, so the first Tab reaches the first control.
    lastFocus = surface;
    ::SetFocus(surface);
    return true;
}

// The order matters. Destroying the surface also destroys its child windows, and their records
// must outlive that, because the window procedures hold pointers to them. Only then can the
// classes be unregistered and the font and brush deleted, with no control left using them. Each
// step checks its own state, so a half-opened or already closed surface is accepted.
void Win32EditorHost::closeSurface() {
    events = nullptr;  // destroying the windows reports nothing to the editor
    if (surface != nullptr && ::IsWindow(surface)) ::DestroyWindow(surface);
    forgetSurface();
    unregisterClasses();
    if (font != nullptr) ::DeleteObject(font);
    if (brush != nullptr) ::DeleteObject(brush);
    font = nullptr;
    brush = nullptr;
    graphics.reset();
}

// Drops only the records and leaves the classes, font, brush and graphics session, which
// closeSurface() releases. The timers are not stopped one by one, since the system ends a window's
// timers along with the window.
void Win32EditorHost::forgetSurface() {
    timers.clear();
    children.clear();
    surfaceChild.reset();
    surface = nullptr;
    lastFocus = nullptr;
    capture = WidgetRef::none();
    cursor = Cursor::Arrow;
    events = nullptr;
}

// For a child window the menu argument carries the child's identifier, hence the cast from int to
// HMENU.
HWND Win32EditorHost::createChild(const wchar_t* className, DWORD exStyle, DWORD style, const std::wstring& text,
                                  const Rect& rect, int id, void* createData) {
    return ::CreateWindowExW(exStyle, className, text.c_str(), style, rect.x, rect.y, rect.width, rect.height, surface,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, createData);
}

// Each record has its own allocation, so its address stays the same when the vector grows; windows
// keep that address as their data.
Win32EditorHost::Child& Win32EditorHost::addChild(WidgetRef ref, ControlKind kind, HWND window) {
    children.push_back(std::make_unique<Child>(Child{this, ref, kind, window}));
    return *children.back();
}

// Refuses a second control with the same identifier. The window is created and set up first and
// gets its record and subclass last, so controlProc sees none of the setup messages.
bool Win32EditorHost::createControl(const ControlRequest& request) {
    if (surface == nullptr || find(WidgetRef::control(request.id)) != nullptr) return false;
    HWND window = nullptr;
    Rect rect = request.rect;
    switch (request.kind) {
    case ControlKind::Edit:
        window = createChild(L"EDIT", WS_EX_CLIENTEDGE, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, L"", rect,
                             request.id, nullptr);
        break;
    case ControlKind::DropList:
        rect.height = kListOpenHeight;  // a list's window reaches down over its opened list
        window = createChild(L"COMBOBOX", 0, WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, L"",
                             rect, request.id, nullptr);
        break;
    case ControlKind::Button:
        window = createChild(L"BUTTON", 0, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                             wideFromUtf8(request.label), rect, request.id, nullptr);
        break;
    }
    // Nothing has been recorded yet, so there is nothing to undo.
    if (window == nullptr) return false;
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // A text limit of zero or less is sent as 0, which an edit field takes as its largest possible
    // limit, not as "no text".
    if (request.kind == ControlKind::Edit) {
        ::SendMessageW(window, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
                       MAKELPARAM(request.leftMargin, request.rightMargin));
        ::SendMessageW(window, EM_SETLIMITTEXT, static_cast<WPARAM>(std::max(request.textLimit, 0)), 0);
        if (!request.cueBanner.empty()) {
            // Shown only while the field is empty and unfocused.
            const std::wstring banner = wideFromUtf8(request.cueBanner);
            ::SendMessageW(window, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(banner.c_str()));
        }
    } else if (request.kind == ControlKind::DropList) {
        ::SendMessageW(window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), kListFieldItemHeight);
        ::SendMessageW(window, CB_SETITEMHEIGHT, 0, kListItemHeight);
        // The list has no sort style, so the items keep this order and the index from selection()
        // is also the index into `items`.
        for (const std::string& item : request.items) {
            const std::wstring text = wideFromUtf8(item);
            ::SendMessageW(window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
        // A list with items starts on the first one; an empty list has no selection and
        // selection() gives -1.
        if (!request.items.empty()) ::SendMessageW(window, CB_SETCURSEL, 0, 0);
    }
    Child& child = addChild(WidgetRef::control(request.id), request.kind, window);
    // The subclass data is the record's address. If subclassing fails, the window is destroyed
    // before its record, which is still the last one in the vector.
    if (!::SetWindowSubclass(window, controlProc, kSubclassId,
                             reinterpret_cast<DWORD_PTR>(&child))) {
        ::DestroyWindow(window);
        children.pop_back();
        return false;
    }
    return true;
}

// Unlike a control, a knob needs its record before its window, because knobProc gets the record's
// address as creation data. All knobs have window identifier 0 and are told apart by their record.
bool Win32EditorHost::createKnob(int index, const std::string& label, const Rect& rect) {
    if (surface == nullptr || find(WidgetRef::knob(index)) != nullptr) return false;
    Child& child = addChild(WidgetRef::knob(index), ControlKind::Button, nullptr);
    // The label is painted; assistive technology reads it from the window text.
    const HWND window = createChild(knobClass.c_str(), 0, WS_CHILD | WS_VISIBLE | WS_TABSTOP, wideFromUtf8(label),
                                    rect, 0, &child);
    if (window == nullptr) {
        // The record added above is still the last one, so this removes exactly that one.
        children.pop_back();
        return false;
    }
    return true;
}

// Gives null for a widget that was never created and for the surface while it is closed; the
// public methods rely on this to ignore unknown widgets.
Win32EditorHost::Child* Win32EditorHost::find(WidgetRef widget) const {
    if (widget.type == WidgetRef::Type::Surface) return surfaceChild.get();
    for (const auto& child : children) {
        if (child->ref == widget) return child.get();
    }
    return nullptr;
}

Win32EditorHost::Child* Win32EditorHost::findWindow(HWND window) const {
    // GetFocus and GetCapture return null when no window of this thread has the focus or capture.
    // Without this check, null could match a record whose window is not set yet.
    if (window == nullptr) return nullptr;
    if (surfaceChild != nullptr && surfaceChild->window == window) return surfaceChild.get();
    for (const auto& child : children) {
        if (child->window == window) return child.get();
    }
    return nullptr;
}

HWND Win32EditorHost::windowOf(WidgetRef widget) const {
    const Child* child = find(widget);
    return child != nullptr ? child->window : nullptr;
}

// An empty result means an empty field, but also an unknown control or one that is not an edit
// field. The cue banner is not part of the text.
std::string Win32EditorHost::text(int control) const {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::Edit || child->window == nullptr) return {};
    return windowText(child->window);
}

void Win32EditorHost::setText(int control, const std::string& text) {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::Edit || child->window == nullptr) return;
    ::SetWindowTextW(child->window, wideFromUtf8(text).c_str());
}

// Leaves the keyboard focus where it is; setFocus() moves it and selects the text as well.
void Win32EditorHost::selectAllText(int control) {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::Edit || child->window == nullptr) return;
    ::SendMessageW(child->window, EM_SETSEL, 0, -1);
}

// Returns -1 when nothing is chosen, and also when the control is missing or is not a list.
int Win32EditorHost::selection(int control) const {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::DropList || child->window == nullptr) return -1;
    const LRESULT item = ::SendMessageW(child->window, CB_GETCURSEL, 0, 0);
    return item == CB_ERR ? -1 : static_cast<int>(item);
}

// The list reports no change for this: CBN_SELCHANGE comes only from the user's choices.
void Win32EditorHost::setSelection(int control, int item) {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::DropList || child->window == nullptr) return;
    ::SendMessageW(child->window, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
}

bool Win32EditorHost::isListOpen(int control) const {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::DropList || child->window == nullptr) return false;
    return ::SendMessageW(child->window, CB_GETDROPPEDSTATE, 0, 0) != FALSE;
}

void Win32EditorHost::setCaption(int control, const std::string& caption) {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::Button || child->window == nullptr) return;
    ::SetWindowTextW(child->window, wideFromUtf8(caption).c_str());
}

// Works for every kind of control, so unlike the setters for text and captions it does not test
// the kind.
void Win32EditorHost::setEnabled(int control, bool enabled) {
    const Child* child = find(WidgetRef::control(control));
    if (child != nullptr && child->window != nullptr) ::EnableWindow(child->window, enabled ? TRUE : FALSE);
}

bool Win32EditorHost::isEnabled(int control) const {
    const Child* child = find(WidgetRef::control(control));
    return child != nullptr && child->window != nullptr && ::IsWindowEnabled(child->window) != FALSE;
}

// Gives none when the focus is in a window this host does not know, for example in another
// program.
WidgetRef Win32EditorHost::focus() const {
    if (surface == nullptr) return WidgetRef::none();
    const Child* child = findWindow(::GetFocus());
    return child != nullptr ? child->ref : WidgetRef::none();
}

void Win32EditorHost::setFocus(WidgetRef widget) {
    const Child* child = find(widget);
    if (child == nullptr || child->window == nullptr) return;
    ::SetFocus(child->window);
    // As the dialog manager does when Tab reaches a field: its whole text is selected.
    if (child->kind == ControlKind::Edit && widget.type == WidgetRef::Type::Control) {
        ::SendMessageW(child->window, EM_SETSEL, 0, -1);
    }
}

void Win32EditorHost::activated() {
    if (surface == nullptr) return;
    // The remembered window may have been destroyed since, or its handle reused elsewhere, so it
    // must still be a child of this surface. The surface is not its own child, but the fallback
    // then picks it anyway.
    HWND target = lastFocus != nullptr && ::IsWindow(lastFocus) && ::IsChild(surface, lastFocus) ? lastFocus : surface;
    ::SetFocus(target);
}

// The capture is recorded before it is taken or given up, so the notice of the change that
// follows finds it already as the editor wants it and reports no loss.
void Win32EditorHost::captureMouse(WidgetRef widget) {
    const HWND window = windowOf(widget);
    // An unknown widget leaves an earlier capture as it was.
    if (window == nullptr) return;
    capture = widget;
    ::SetCapture(window);
}

void Win32EditorHost::releaseMouse() {
    capture = WidgetRef::none();
    // Releases only when a window of this host holds the capture, so one held by another window of
    // the thread is not taken from it.
    if (findWindow(::GetCapture()) != nullptr) ::ReleaseCapture();
}

void Win32EditorHost::setCursor(Cursor shape) {
    cursor = shape;
    // Shown now when the mouse is over the surface itself; WM_SETCURSOR keeps it there.
    POINT point{};
    // Over a control, a knob or another window the shape is only recorded and the pointer stays as
    // it is.
    if (surface != nullptr && ::GetCursorPos(&point) && ::WindowFromPoint(point) == surface) {
        ::SetCursor(systemCursor(shape));
    }
}

bool Win32EditorHost::hasTimer(WidgetRef owner, int timerId) const {
    return timers.count(timerKey(owner, timerId)) != 0;
}

// One system timer per owner window and identifier: starting a running one restarts it.
void Win32EditorHost::startTimer(WidgetRef owner, int timerId, int milliseconds) {
    const HWND window = windowOf(owner);
    if (window == nullptr) return;
    // A time of zero or less becomes 1 millisecond. The key is stored only when the system
    // accepted the timer, and storing it again on a restart changes nothing.
    if (::SetTimer(window, static_cast<UINT_PTR>(timerId), static_cast<UINT>(std::max(1, milliseconds)), nullptr) != 0) {
        timers.insert(timerKey(owner, timerId));
    }
}

void Win32EditorHost::stopTimer(WidgetRef owner, int timerId) {
    // The key goes first, even if the owner's window no longer exists. KillTimer leaves an already
    // posted WM_TIMER in the queue; with the key gone, hasTimer() returns false for such a late
    // message.
    if (timers.erase(timerKey(owner, timerId)) == 0) return;
    if (const HWND window = windowOf(owner)) ::KillTimer(window, static_cast<UINT_PTR>(timerId));
}

void Win32EditorHost::invalidate(WidgetRef widget) {
    // FALSE asks for no background erase, so painting has to cover the whole window itself.
    if (const HWND window = windowOf(widget)) ::InvalidateRect(window, nullptr, FALSE);
}

void Win32EditorHost::invalidateArea(const Rect& area) {
    if (surface == nullptr) return;
    // RECT holds edges rather than sizes, and the right and bottom ones lie just outside: x 10
    // with width 30 gives right 40, and column 39 is the last one repainted.
    const RECT rect{area.x, area.y, area.x + area.width, area.y + area.height};
    ::InvalidateRect(surface, &rect, FALSE);
}

// The high bit, which makes the value negative, means held down. The state is that of the message
// being handled, not of the key at this very moment.
bool Win32EditorHost::shiftHeld() const { return ::GetKeyState(VK_SHIFT) < 0; }

// The 64-bit count does not wrap after about 49.7 days as the 32-bit one does, so differences
// between two readings stay correct.
std::uint64_t Win32EditorHost::tickCount() const { return ::GetTickCount64(); }

}  // namespace qrv
