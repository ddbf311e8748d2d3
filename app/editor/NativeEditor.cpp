// The editor shell: attaching and detaching, and what the host reports for the editor surface
// and its children.
#include "app/editor/NativeEditor.h"

#include "app/editor/EditorImpl.h"

namespace qrv {

NativeEditor::NativeEditor(UiModel& model) : impl(std::make_unique<Impl>(model)) {}

// impl is still whole while this body runs, so the surface is closed before the state it reports
// to is destroyed.
NativeEditor::~NativeEditor() {
    try {
        impl->detach();
    } catch (...) {
        // Destruction never raises; whatever the host failed to release goes with it.
    }
}

bool NativeEditor::attach(EditorHost* parent) { return impl->attach(parent); }

void NativeEditor::detach() { impl->detach(); }

// Builds in a fixed order: surface, window, controls, first refresh, timer. A failure on the way
// goes through detach, which takes down whatever exists by then, so a later attach starts from an
// empty state.
bool NativeEditor::Impl::attach(EditorHost* parent) {
    if (window != nullptr) return window == parent;
    if (parent == nullptr) return false;
    // An earlier detach or surfaceDestroyed leaves this true, and refresh would return at once.
    closing = false;
    if (!parent->openSurface(*this, kEditorWidth, kEditorHeight)) {
        // window is still null here, so detach closes no surface and only resets the fields.
        detach();
        return false;
    }
    // Set before the controls are made and refreshed, because refresh does nothing while window is
    // null.
    window = parent;
    forgetShown();
    controls.reserve(64);
    try {
        createControls();
        refresh();
    } catch (...) {
        detach();
        return false;
    }
    // Started only after the first refresh succeeded, so no tick meets a half-built editor.
    window->startTimer(WidgetRef::surface(), kRefreshTimer, kRefreshMilliseconds);
    return true;
}

// Can be called in any state. Without a window or a surface it skips the closing steps and just
// resets the fields, which also completes the clean-up after surfaceDestroyed.
void NativeEditor::Impl::detach() {
    if (window != nullptr && window->hasSurface()) {
        // Has to run before closing is set and while the window is still there, so that open
        // gestures can end normally.
        finishGestures();
        // Set before the surface goes, because closing it may make the host report lost focus or
        // other events. The handlers test this flag, so focusChanged does not commit an edit field
        // in the middle of the teardown.
        closing = true;
        window->stopTimer(WidgetRef::surface(), kRefreshTimer);
        window->closeSurface();
    }
    window = nullptr;
    controls.clear();
    for (Knob& knob : knobs) knob.window = WidgetRef::none();
    tabOrder.clear();
    urlEdit = {};
    gridBpmEdit = {};
    sourceKeyCombo = {};
    stemCombo = {};
    // Zero marks a control as absent, which refresh relies on to skip it.
    targetBpmEdit = keyCombo = modeCombo = barsCombo = fxCombo = buildLengthCombo = drumBpmEdit =
        takeLengthCombo = 0;
    // Lets the first refresh after the next attach fill the link fields again.
    urlTextsSet = false;
    shownTempo.clear();
    forgetShown();
    dragDeck = dragCueIndex = -1;
    cueDragMoves = {};
    surfaceCursor = Cursor::Arrow;
}

// Controls whose window was cleared count as gone, so a late report for them finds nothing. The
// returned pointer is owned by controls and ends when detach clears that list; callers must handle
// null.
NativeEditor::Impl::Control* NativeEditor::Impl::controlById(int id) const {
    for (const auto& control : controls) {
        if (control->id == id && control->window.type != WidgetRef::Type::None) return control.get();
    }
    return nullptr;
}

// ---- What the host reports. Nothing raised while handling it reaches the host. ----

// A paint showing something else than the last repaint was asked for (the editor changed it since,
// or the window system painted on its own) leaves the widget in a look no record tells, so the
// next refresh repaints it whatever it finds.
void NativeEditor::Impl::paintSurface(Canvas& canvas) {
    try {
        if (shownSurface && *shownSurface != paintedSurface()) shownSurface.reset();
        paint(canvas);
    } catch (...) {
        // A paint that failed may have left the surface half drawn. Without a record of its look,
        // the next refresh asks for it again.
        shownSurface.reset();
    }
}

void NativeEditor::Impl::paintButton(int id, Canvas& canvas, int width, int height, const ButtonState& state) {
    // Declared outside the try block so that the handler can still drop this button's record when
    // painting fails.
    Control* control = nullptr;
    try {
        control = controlById(id);
        if (control != nullptr && control->kind == Kind::Button) {
            if (control->shown && *control->shown != paintedButton(*control)) control->shown.reset();
            paintButton(canvas, *control, width, height, state);
        }
    } catch (...) {
        if (control != nullptr) control->shown.reset();
    }
}

void NativeEditor::Impl::paintKnob(int index, Canvas& canvas, int width, int height, bool focused) {
    try {
        // The index comes from the host, so its range is checked before the knob is touched, and a
        // knob of another owner is ignored.
        if (index >= 0 && index < static_cast<int>(knobs.size()) && knobs[index].owner == this) {
            Knob& knob = knobs[index];
            if (knob.shown && *knob.shown != paintedKnob(knob)) knob.shown.reset();
            paintKnob(canvas, knob, width, height, focused);
        }
    } catch (...) {
        if (index >= 0 && index < static_cast<int>(knobs.size())) knobs[index].shown.reset();
    }
}

void NativeEditor::Impl::clicked(int id) {
    try {
        Control* control = controlById(id);
        if (closing || control == nullptr || control->kind != Kind::Button) return;
        activate(*control);
    } catch (...) {
        // A mouse click that fails is dropped without a message, as a native click would be.
    }
}

void NativeEditor::Impl::listChosen(int id) {
    try {
        Control* control = controlById(id);
        if (closing || control == nullptr || control->kind != Kind::DropList) return;
        select(*control);
    } catch (...) {
    }
}

// An edit field is committed when it loses the focus, not when it gains it. A button is repainted
// both ways, since its ring must appear and disappear.
void NativeEditor::Impl::focusChanged(WidgetRef widget, bool gained) {
    try {
        if (closing || window == nullptr) return;
        if (widget.type == WidgetRef::Type::Knob) {
            if (widget.id >= 0 && widget.id < static_cast<int>(knobs.size()) && knobs[widget.id].owner == this) {
                knobFocus(knobs[widget.id], gained);
            }
            return;
        }
        if (widget.type != WidgetRef::Type::Control) return;
        Control* control = controlById(widget.id);
        if (control == nullptr) return;
        if (control->kind == Kind::Edit && !gained) commitEdit(*control);
        if (control->kind == Kind::Button) window->invalidate(widget);  // its focus ring
    } catch (...) {
    }
}

// The result tells the host whether the key was used here. A handler that raises counts as not
// having used it.
bool NativeEditor::Impl::keyPressed(WidgetRef target, const KeyEvent& key) {
    try {
        if (closing || window == nullptr) return false;
        switch (target.type) {
        case WidgetRef::Type::Control:
            if (Control* control = controlById(target.id)) return controlKey(*control, key);
            return false;
        case WidgetRef::Type::Knob:
            if (target.id >= 0 && target.id < static_cast<int>(knobs.size()) && knobs[target.id].owner == this) {
                return knobKey(knobs[target.id], key);
            }
            return false;
        case WidgetRef::Type::Surface:
        case WidgetRef::Type::None:
            // With no control or knob focused, Tab enters the tab order from outside, with Shift
            // passed on to nextTabStop. The key counts as used even when there is no stop to go
            // to.
            if (key.key == Key::Tab) {
                const WidgetRef first = nextTabStop(WidgetRef::none(), key.shift);
                if (first.type != WidgetRef::Type::None) window->setFocus(first);
                return true;
            }
            if (key.key == Key::Escape) {
                finishGestures();
                return true;
            }
            return false;
        }
    } catch (...) {
    }
    return false;
}

void NativeEditor::Impl::mouse(WidgetRef target, const MouseEvent& event) {
    try {
        if (closing || window == nullptr) return;
        if (target.type == WidgetRef::Type::Knob) {
            if (target.id >= 0 && target.id < static_cast<int>(knobs.size()) && knobs[target.id].owner == this) {
                knobMouse(knobs[target.id], event);
            }
            return;
        }
        if (target.type == WidgetRef::Type::Surface) surfaceMouse(event);
    } catch (...) {
    }
}

// The surface's refresh timer and the knobs' own timers arrive here and are told apart by owner.
// An error in one refresh is dropped, and the next tick tries again.
void NativeEditor::Impl::timer(WidgetRef owner, int timerId) {
    try {
        if (closing || window == nullptr) return;
        if (owner.type == WidgetRef::Type::Surface && timerId == kRefreshTimer) {
            refresh();
        } else if (owner.type == WidgetRef::Type::Knob && owner.id >= 0 && owner.id < static_cast<int>(knobs.size()) &&
                   knobs[owner.id].owner == this) {
            knobTimer(knobs[owner.id], timerId);
        }
    } catch (...) {
    }
}

// Handles a surface the host took away by itself, so closeSurface is not called. Gestures are
// finished while window is still set; the steps after the try block run even if that raises.
void NativeEditor::Impl::surfaceDestroyed() {
    try {
        if (window != nullptr) window->stopTimer(WidgetRef::surface(), kRefreshTimer);
        finishGestures();
    } catch (...) {
    }
    closing = true;
    window = nullptr;
    // The control objects are kept and only marked as gone, so a handler still working on one does
    // not lose it. detach frees them later.
    for (auto& control : controls) control->window = WidgetRef::none();
    for (Knob& knob : knobs) knob.window = WidgetRef::none();
}

}  // namespace qrv
