// What a knob does with the keyboard, the mouse and its timer. Every change is bracketed by
// beginGesture and endGesture; TIME WARP springs back to the middle whenever it is let go.
#include <algorithm>
#include <cmath>

#include "app/editor/EditorImpl.h"

namespace qrv {

namespace {

// NaN, both infinities and negative values all become 0, so positive infinity does not turn into
// 1; finite values above 1 are cut to 1.
float clampedValue(float v) { return std::isfinite(v) && v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }

}  // namespace

// Returns true when the key was used up, false to leave it to the caller.
bool NativeEditor::Impl::knobKey(Knob& knob, const KeyEvent& key) {
    const float step = key.shift ? kFineStep : kStep;
    switch (key.key) {
    case Key::Tab: {
        const WidgetRef next = nextTabStop(knob.window, key.shift);
        // A result of type None means there is nowhere to go; the focus then stays here and the
        // key still counts as handled.
        if (next.type != WidgetRef::Type::None) window->setFocus(next);
        return true;
    }
    case Key::Escape:
        // Escape ends an open gesture but does not restore the value from before it; only TIME
        // WARP changes, going back to the middle.
        if (knob.dragging) finishKnob(knob);
        if (knob.timedGesture) finishMomentary(knob);
        return true;
    case Key::Home:
        resetKnob(knob);
        return true;
    case Key::Left:
    case Key::Down:
        bumpKnob(knob, -step);
        return true;
    case Key::Up:
    case Key::Right:
        bumpKnob(knob, step);
        return true;
    case Key::L:
        if (knob.learnSlot < 0) return false;
        learnKnob(knob, false);
        return true;
    default:
        return false;
    }
}

void NativeEditor::Impl::knobMouse(Knob& knob, const MouseEvent& event) {
    const bool left = event.button == MouseEvent::Button::Left;
    switch (event.type) {
    case MouseEvent::Type::Move:
        // Only the first move over the knob repaints for the hover; Leave clears the flag again.
        if (!knob.hover) {
            knob.hover = true;
            repaintKnob(knob);
        }
        if (knob.dragging) {
            // Always from the values at the start of the drag, so moves do not add up errors.
            const float range = event.shift ? kFineDragRange : kDragRange;
            // Dragging up makes the difference positive. From 0.5, 45 pixels up give 45 / 180 =
            // 0.25 and so 0.75; with Shift, 45 / 900 = 0.05 gives 0.55.
            knob.value = clampedValue(knob.dragStartValue + static_cast<float>(knob.dragStartY - event.y) / range);
            setParam(knob.param, knob.value, false);
            repaintKnob(knob);
        }
        break;
    case MouseEvent::Type::Press:
        if (!left) break;
        // Closes a running wheel or key gesture before this one begins. It also puts TIME WARP
        // back at 0.5, so the drag start value below must be read after it.
        if (knob.timedGesture) finishMomentary(knob);
        window->setFocus(knob.window);
        window->captureMouse(knob.window);
        knob.dragStartY = event.y;
        knob.dragging = true;
        knob.dragStartValue = knob.value;
        model.beginGesture(knob.param);
        break;
    case MouseEvent::Type::DoublePress:
        if (left) resetKnob(knob);
        break;
    case MouseEvent::Type::Release:
        if (left) {
            if (knob.dragging) finishKnob(knob);
        } else if (event.button == MouseEvent::Button::Right) {
            if (knob.learnSlot >= 0) {
                learnKnob(knob, true);
            } else {
                // Without a learn slot a right-click restores the default; an open drag stays open.
                knob.value = knob.defaultValue;
                setParam(knob.param, knob.defaultValue, true);
                repaintKnob(knob);
            }
        }
        break;
    case MouseEvent::Type::CaptureLost:
        // Covers a drag that loses the mouse without a release, which would otherwise leave the
        // gesture open.
        if (knob.dragging) finishKnob(knob);
        break;
    case MouseEvent::Type::Wheel:
        bumpKnob(knob, static_cast<float>(event.wheelSteps) * (event.shift ? kFineStep : kStep));
        break;
    case MouseEvent::Type::Leave:
        knob.hover = false;
        repaintKnob(knob);
        break;
    }
}

void NativeEditor::Impl::knobFocus(Knob& knob, bool gained) {
    // The spring need not wait for its timer once the focus is gone. A mouse drag is not ended
    // here.
    if (!gained && knob.timedGesture) finishMomentary(knob);
    repaintKnob(knob);
}

void NativeEditor::Impl::knobTimer(Knob& knob, int timerId) {
    // The flag check ignores a tick that arrives after the gesture was ended some other way.
    if (timerId == kSpringTimer && knob.timedGesture) finishMomentary(knob);
}

void NativeEditor::Impl::bumpKnob(Knob& knob, float delta) {
    const float v = clampedValue(knob.value + delta);
    // The press already began the gesture, so the step is sent inside it.
    if (knob.dragging) {
        knob.value = v;
        setParam(knob.param, v, false);
        repaintKnob(knob);
        return;
    }
    // A set flag means the last step's gesture is still open, so a burst begins only one. Two
    // notches on TIME WARP send 0.52 and 0.54, then 0.5 follows 180 ms after the second.
    if (!knob.timedGesture) model.beginGesture(knob.param);
    model.setParameter(knob.param, v);
    // Keeps the cached parameter in line with what the engine was just sent.
    snapshot.params[knob.param] = v;
    knob.value = v;
    if (knob.param == kSpringParam) {
        // One gesture for a burst of steps; each step puts the spring back by the full delay.
        knob.timedGesture = true;
        window->startTimer(knob.window, kSpringTimer, kSpringMilliseconds);
    } else {
        model.endGesture(knob.param);
    }
    repaintKnob(knob);
}

void NativeEditor::Impl::resetKnob(Knob& knob) {
    // Open gestures are closed first because setParam is asked below to make a gesture of its own.
    if (knob.dragging) finishKnob(knob);
    if (knob.timedGesture) finishMomentary(knob);
    knob.value = knob.defaultValue;
    setParam(knob.param, knob.defaultValue, true);
    repaintKnob(knob);
}

// Callers check that learnSlot is not negative. The right-click asks for the prompt, the L key
// does not.
void NativeEditor::Impl::learnKnob(Knob& knob, bool prompt) {
    model.learnMidi(knob.learnSlot);
    if (prompt) {
        statusMessage = "MIDI learn: move a hardware control for " + knob.label + ".";
        statusUntil = window->tickCount() + kStatusMessageMilliseconds;
    }
    refresh();
}

void NativeEditor::Impl::finishKnob(Knob& knob) {
    // Cleared before the mouse is released below, so a CaptureLost caused by that release finds no
    // drag and cannot end the gesture twice.
    knob.dragging = false;
    // The spring value goes out before endGesture, so the return to the middle belongs to the same
    // gesture as the drag.
    if (knob.param == kSpringParam) {
        knob.value = kSpringValue;
        setParam(knob.param, kSpringValue, false);
    }
    model.endGesture(knob.param);
    // The gesture has ended by now even without a host; only the capture and the repaint need one.
    if (window != nullptr) {
        if (window->mouseCapture() == knob.window) window->releaseMouse();
        repaintKnob(knob);
    }
}

// Ends the timed gesture of TIME WARP, whether by timer, focus loss, Escape, a press or a reset.
// The middle value is sent while the gesture is still open.
void NativeEditor::Impl::finishMomentary(Knob& knob) {
    knob.timedGesture = false;
    if (window != nullptr) window->stopTimer(knob.window, kSpringTimer);
    knob.value = kSpringValue;
    model.setParameter(knob.param, kSpringValue);
    snapshot.params[knob.param] = kSpringValue;
    model.endGesture(knob.param);
    repaintKnob(knob);
}

void NativeEditor::Impl::finishGestures() {
    for (Knob& knob : knobs) {
        if (knob.dragging) finishKnob(knob);
        if (knob.timedGesture) finishMomentary(knob);
    }
    endCueDrag();
    // finishKnob releases only a capture held by its own knob, so one held by the surface is let
    // go here.
    if (window != nullptr && window->mouseCapture() == WidgetRef::surface()) window->releaseMouse();
}

}  // namespace qrv
