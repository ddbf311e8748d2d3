// The window procedures of the editor surface, the knobs and the subclassed controls, and what
// they share: keys, mouse, focus and timers go to the editor as it wants them. No procedure lets
// an exception out into the system's code; a message that fails gets the default answer.
#include "app/windows/Win32Host.h"

#include <windowsx.h>
#include <commctrl.h>

#include <functional>

#include "app/windows/GdiplusCanvas.h"

namespace qrv {

namespace {

// Every key, Tab and the arrows included, goes to the surface and the knobs themselves.
constexpr LRESULT kDrawnDialogCode = DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS;

Key keyOf(WPARAM virtualKey) {
    switch (virtualKey) {
    case VK_TAB: return Key::Tab;
    case VK_RETURN: return Key::Enter;
    case VK_ESCAPE: return Key::Escape;
    case VK_HOME: return Key::Home;
    case VK_LEFT: return Key::Left;
    case VK_RIGHT: return Key::Right;
    case VK_UP: return Key::Up;
    case VK_DOWN: return Key::Down;
    case 'L': return Key::L;
    default: return Key::Other;
    }
}

bool isArrow(WPARAM virtualKey) {
    return virtualKey == VK_LEFT || virtualKey == VK_RIGHT || virtualKey == VK_UP || virtualKey == VK_DOWN;
}

// The keys the editor handles on a control, which the dialog manager would otherwise take: Tab
// (focus walk), Enter and Esc; on a button also the arrows, which would move the focus by
// position, as on a dialog.
bool controlWantsKey(ControlKind kind, const MSG* message) {
    if (message == nullptr || message->message != WM_KEYDOWN) return false;
    const WPARAM key = message->wParam;
    if (key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE) return true;
    return kind == ControlKind::Button && isArrow(key);
}

// The character a handled Tab, Enter or Esc key produces; an edit field would beep at it.
bool isKeyCharacter(WPARAM character) { return character == L'\t' || character == L'\r' || character == 0x1b; }

Win32EditorHost::Child* childOf(HWND window) {
    return reinterpret_cast<Win32EditorHost::Child*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Takes the creation data as the window's record on WM_NCCREATE; null for any other message
// without one.
Win32EditorHost::Child* recordFor(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* child = static_cast<Win32EditorHost::Child*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        if (child != nullptr) {
            child->window = window;
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(child));
        }
        return child;
    }
    return childOf(window);
}

// A paint begun is ended whatever the painting raises, so its device context goes back.
struct PaintSession {
    explicit PaintSession(HWND window) : window(window), dc(::BeginPaint(window, &ps)) {}
    ~PaintSession() { ::EndPaint(window, &ps); }
    PaintSession(const PaintSession&) = delete;
    PaintSession& operator=(const PaintSession&) = delete;
    HWND window;
    PAINTSTRUCT ps{};
    HDC dc;
};

// Paints the whole client area in one step, whatever part of it is invalid.
void paintWhole(HWND window, const std::function<void(Canvas&, int, int)>& paint) {
    const PaintSession session(window);
    RECT client{};
    ::GetClientRect(window, &client);
    const int width = client.right - client.left, height = client.bottom - client.top;
    if (session.dc != nullptr && width > 0 && height > 0) {
        paintBuffered(session.dc, width, height, [&](Canvas& canvas) { paint(canvas, width, height); });
    }
}

}  // namespace

bool Win32EditorHost::drawnMessage(Child& child, HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (message) {
    case WM_ERASEBKGND:
        result = 1;  // the painting covers the whole window
        return true;
    case WM_GETDLGCODE:
        result = kDrawnDialogCode;
        return true;
    case WM_KEYDOWN:
        if (keyDown(child, wParam)) return true;
        return false;
    case WM_CHAR:
        if (child.eatChar) {
            child.eatChar = false;
            return true;
        }
        return false;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        ::InvalidateRect(window, nullptr, FALSE);
        focusChanged(child, message == WM_SETFOCUS);
        return true;
    case WM_TIMER:
        return timer(child, wParam);
    case WM_MOUSEWHEEL: {
        // The wheel comes to the window with the keyboard focus; it turns what is under the mouse.
        const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const Child* under = findWindow(::WindowFromPoint(point));
        if (under != nullptr && under != &child && under->ref.type == WidgetRef::Type::Knob) {
            ::SendMessageW(under->window, message, wParam, lParam);
            return true;
        }
        mouse(child, message, wParam, lParam);
        return true;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_RBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
    case WM_CAPTURECHANGED:
        mouse(child, message, wParam, lParam);
        return true;
    default:
        return false;
    }
}

LRESULT Win32EditorHost::surfaceMessage(Child& child, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        paintWhole(window, [&](Canvas& canvas, int, int) {
            if (events != nullptr) events->paintSurface(canvas);
        });
        return 0;
    case WM_SETCURSOR:
        // Over the surface itself; over a control the control chooses its own.
        if (reinterpret_cast<HWND>(wParam) == window && LOWORD(lParam) == HTCLIENT) {
            ::SetCursor(systemCursor(cursor));
            return TRUE;
        }
        break;
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        Child* button = findWindow(item->hwndItem);
        if (button == nullptr || button->kind != ControlKind::Button || button->ref.type != WidgetRef::Type::Control) {
            break;
        }
        ButtonState state;
        state.pressed = (item->itemState & ODS_SELECTED) != 0;
        state.disabled = (item->itemState & ODS_DISABLED) != 0;
        state.focused = (item->itemState & ODS_FOCUS) != 0;
        const int width = item->rcItem.right - item->rcItem.left, height = item->rcItem.bottom - item->rcItem.top;
        if (events != nullptr && width > 0 && height > 0) {
            const int id = button->ref.id;
            paintBuffered(item->hDC, width, height,
                          [&](Canvas& canvas) { events->paintButton(id, canvas, width, height, state); });
        }
        return TRUE;
    }
    case WM_COMMAND: {
        Child* control = findWindow(reinterpret_cast<HWND>(lParam));
        if (control == nullptr || control->ref.type != WidgetRef::Type::Control || events == nullptr) break;
        const WORD code = HIWORD(wParam);
        // A double click on an owner-drawn button notifies BN_DOUBLECLICKED instead of a second click.
        if (control->kind == ControlKind::Button && code == BN_CLICKED) events->clicked(control->ref.id);
        if (control->kind == ControlKind::DropList && code == CBN_SELCHANGE) events->listChosen(control->ref.id);
        return 0;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetTextColor(dc, kFieldText);
        ::SetBkColor(dc, kFieldBackground);
        return reinterpret_cast<LRESULT>(brush);
    }
    case WM_DESTROY:
        // The top-level window is going without a detach: the editor hears of it first.
        if (events != nullptr) {
            events->surfaceDestroyed();
            events = nullptr;
        }
        return 0;
    case WM_NCDESTROY:
        // Every child is gone by now; so are their records.
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        forgetSurface();
        return ::DefWindowProcW(window, message, wParam, lParam);
    default: {
        LRESULT result = 0;
        if (drawnMessage(child, window, message, wParam, lParam, result)) return result;
        break;
    }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Win32EditorHost::knobMessage(Child& child, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        paintWhole(window, [&](Canvas& canvas, int width, int height) {
            if (events != nullptr) {
                events->paintKnob(child.ref.id, canvas, width, height, ::GetFocus() == window);
            }
        });
        return 0;
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        child.window = nullptr;
        return ::DefWindowProcW(window, message, wParam, lParam);
    default: {
        LRESULT result = 0;
        if (drawnMessage(child, window, message, wParam, lParam, result)) return result;
        break;
    }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK Win32EditorHost::surfaceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        Child* child = recordFor(window, message, lParam);
        if (child == nullptr || message == WM_NCCREATE) return ::DefWindowProcW(window, message, wParam, lParam);
        return child->host->surfaceMessage(*child, window, message, wParam, lParam);
    } catch (...) {
        return message == WM_NCCREATE ? FALSE : ::DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK Win32EditorHost::knobProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        Child* child = recordFor(window, message, lParam);
        if (child == nullptr || message == WM_NCCREATE) return ::DefWindowProcW(window, message, wParam, lParam);
        return child->host->knobMessage(*child, window, message, wParam, lParam);
    } catch (...) {
        return message == WM_NCCREATE ? FALSE : ::DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT Win32EditorHost::controlMessage(Child& child, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_GETDLGCODE: {
        LRESULT code = ::DefSubclassProc(window, message, wParam, lParam);
        if (controlWantsKey(child.kind, reinterpret_cast<const MSG*>(lParam))) code |= DLGC_WANTMESSAGE;
        return code;
    }
    case WM_KEYDOWN:
        if (keyDown(child, wParam)) return 0;
        break;
    case WM_CHAR:
        if (child.eatChar) {
            child.eatChar = false;
            if (isKeyCharacter(wParam)) return 0;
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
        if (message == WM_KILLFOCUS && child.kind == ControlKind::Edit) {
            // A field left with its text scrolled (a long link, or all of it selected) shows the
            // beginning again, as it did before it had the focus.
            ::SendMessageW(window, EM_SETSEL, 0, 0);
            ::SendMessageW(window, EM_SCROLLCARET, 0, 0);
        }
        focusChanged(child, message == WM_SETFOCUS);
        return result;
    }
    case WM_TIMER:
        if (timer(child, wParam)) return 0;
        break;
    default:
        break;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK Win32EditorHost::controlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                    DWORD_PTR data) {
    auto* child = reinterpret_cast<Child*>(data);
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(window, controlProc, kSubclassId);
        if (child != nullptr) child->window = nullptr;
        return ::DefSubclassProc(window, message, wParam, lParam);
    }
    try {
        if (child == nullptr) return ::DefSubclassProc(window, message, wParam, lParam);
        return child->host->controlMessage(*child, window, message, wParam, lParam);
    } catch (...) {
        return ::DefSubclassProc(window, message, wParam, lParam);
    }
}

// ---- What every procedure reports ---------------------------------------------------------------

bool Win32EditorHost::keyDown(Child& child, WPARAM virtualKey) {
    child.eatChar = false;
    if (events == nullptr) return false;
    KeyEvent key;
    key.key = keyOf(virtualKey);
    key.shift = shiftHeld();
    const bool handled = events->keyPressed(child.ref, key);
    child.eatChar = handled;
    return handled;
}

void Win32EditorHost::focusChanged(Child& child, bool gained) {
    if (gained) lastFocus = child.window;
    if (events != nullptr) events->focusChanged(child.ref, gained);
}

bool Win32EditorHost::timer(Child& child, WPARAM timerId) {
    const int id = static_cast<int>(timerId);
    if (!hasTimer(child.ref, id)) return false;
    if (events != nullptr) events->timer(child.ref, id);
    return true;
}

void Win32EditorHost::mouse(Child& child, UINT message, WPARAM wParam, LPARAM lParam) {
    if (events == nullptr) return;
    MouseEvent event;
    event.x = GET_X_LPARAM(lParam);
    event.y = GET_Y_LPARAM(lParam);
    event.shift = shiftHeld();
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: event.type = MouseEvent::Type::Press; break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK: event.type = MouseEvent::Type::DoublePress; break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: event.type = MouseEvent::Type::Release; break;
    case WM_MOUSEMOVE:
        event.type = MouseEvent::Type::Move;
        if (!child.trackingLeave) {
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, child.window, 0};
            child.trackingLeave = ::TrackMouseEvent(&track) != FALSE;
        }
        break;
    case WM_MOUSELEAVE:
        child.trackingLeave = false;
        event.type = MouseEvent::Type::Leave;
        event.x = event.y = 0;
        break;
    case WM_MOUSEWHEEL: {
        // Whole notches; a finer wheel's parts add up until they make one.
        POINT point{event.x, event.y};
        ::ScreenToClient(child.window, &point);
        event.x = point.x;
        event.y = point.y;
        child.wheelRest += GET_WHEEL_DELTA_WPARAM(wParam);
        event.wheelSteps = child.wheelRest / WHEEL_DELTA;
        child.wheelRest %= WHEEL_DELTA;
        if (event.wheelSteps == 0) return;
        event.type = MouseEvent::Type::Wheel;
        break;
    }
    case WM_CAPTURECHANGED:
        // Reported only when the capture the editor asked for went elsewhere.
        if (capture != child.ref) return;
        capture = WidgetRef::none();
        event = MouseEvent{};
        event.type = MouseEvent::Type::CaptureLost;
        break;
    default: return;
    }
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_LBUTTONUP) {
        event.button = MouseEvent::Button::Left;
    } else if (message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK || message == WM_RBUTTONUP) {
        event.button = MouseEvent::Button::Right;
    }
    events->mouse(child.ref, event);
}

}  // namespace qrv
