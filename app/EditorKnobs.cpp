// What a knob does with the keyboard, the mouse and its timer.
#include "app/EditorImpl.h"

namespace qrv {

bool NativeEditor::Impl::knobKey(Knob& knob, const KeyEvent& key) {
    if (key.key == Key::Tab) {
        const WidgetRef next = nextTabStop(knob.window, key.shift);
        if (next.type != WidgetRef::Type::None) window->setFocus(next);
        return true;
    }
    return false;
}

void NativeEditor::Impl::knobMouse(Knob& knob, const MouseEvent& event) {
    // Turning knobs comes with the editor's knob rules; a press already takes the focus.
    if (event.type == MouseEvent::Type::Press && event.button == MouseEvent::Button::Left) window->setFocus(knob.window);
}

void NativeEditor::Impl::knobFocus(Knob& knob, bool) { window->invalidate(knob.window); }

void NativeEditor::Impl::knobTimer(Knob&, int) {}

void NativeEditor::Impl::finishGestures() {
    dragDeck = dragCueIndex = -1;
    if (window != nullptr && window->mouseCapture() == WidgetRef::surface()) window->releaseMouse();
}

}  // namespace qrv
