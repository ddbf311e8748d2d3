// Creating the controls and knobs of the layout, and the keyboard handling every control shares.
#include <algorithm>
#include <new>
#include <variant>

#include "app/editor/EditorImpl.h"
#include "app/editor/EditorText.h"
#include "shared/ParameterValues.h"

namespace qrv {

// Creates the native control first and records it afterwards, so a failed creation throws without
// leaving an entry in `controls` or `tabOrder`. The returned reference stays valid as more
// controls are added, since the list holds pointers.
NativeEditor::Impl::Control& NativeEditor::Impl::makeControl(const ControlLayout& layout) {
    auto control = std::make_unique<Control>();
    control->owner = this;
    control->kind = layout.kind;
    control->action = layout.action;
    control->id = ++lastControlId;
    control->param = layout.param;
    control->deck = layout.deck;
    control->index = layout.index;
    control->label = layout.label;
    control->accent = layout.deck < 1 ? kCyan : kViolet;

    ControlRequest request;
    request.kind = layout.kind;
    request.id = control->id;
    request.label = layout.label;
    request.rect = layout.rect;
    // A drop-down's layout height is replaced, because the host expects the height of the closed
    // field here.
    if (layout.kind == Kind::DropList) request.rect.height = kListFieldHeight;
    request.items = layout.items;
    if (layout.kind == Kind::Edit) {
        request.textLimit = layout.action == Action::UrlEdit ? kLinkTextLimit : kFieldTextLimit;
        request.leftMargin = 7;
        request.rightMargin = 5;
        request.cueBanner = layout.cueBanner;
    }
    if (!window->createControl(request)) throw std::bad_alloc();
    control->window = WidgetRef::control(control->id);
    tabOrder.push_back(control->window);
    controls.push_back(std::move(control));
    return *controls.back();
}

// Knobs live in fixed slots chosen by the layout index; an index out of range throws from at().
// The slot is reset first, so no drag or value from an earlier use survives.
void NativeEditor::Impl::makeKnob(const KnobLayout& layout) {
    Knob& knob = knobs.at(layout.index);
    knob = Knob{};
    knob.owner = this;
    knob.param = layout.param;
    knob.learnSlot = layout.learnSlot;
    knob.label = layout.label;
    knob.defaultValue = layout.defaultValue;
    knob.value = layout.defaultValue;
    knob.color = layout.colour;
    knob.compact = layout.compact;
    if (!window->createKnob(layout.index, layout.label, layout.rect)) throw std::bad_alloc();
    // Set only once the host has the knob: refresh and isTabStop go by this reference to tell
    // whether a slot is in use.
    knob.window = WidgetRef::knob(layout.index);
    tabOrder.push_back(knob.window);
}

// Layout order is also Tab order, since each control and knob is appended to `tabOrder` as it is
// made. Controls the editor must find again later have a slot, and their identifier is stored
// under it; the per-deck slots throw if the deck is out of range.
void NativeEditor::Impl::createControls() {
    for (const LayoutEntry& entry : editorLayout()) {
        if (const auto* knob = std::get_if<KnobLayout>(&entry)) {
            makeKnob(*knob);
            continue;
        }
        const auto& layout = std::get<ControlLayout>(entry);
        const int id = makeControl(layout).id;
        const int deck = layout.deck;
        switch (layout.slot) {
        case ControlSlot::None: break;
        case ControlSlot::TargetBpmEdit: targetBpmEdit = id; break;
        case ControlSlot::KeyCombo: keyCombo = id; break;
        case ControlSlot::ModeCombo: modeCombo = id; break;
        case ControlSlot::BarsCombo: barsCombo = id; break;
        case ControlSlot::FxCombo: fxCombo = id; break;
        case ControlSlot::BuildLengthCombo: buildLengthCombo = id; break;
        case ControlSlot::DrumBpmEdit: drumBpmEdit = id; break;
        case ControlSlot::TakeLengthCombo: takeLengthCombo = id; break;
        case ControlSlot::UrlEdit: urlEdit.at(deck) = id; break;
        case ControlSlot::GridBpmEdit: gridBpmEdit.at(deck) = id; break;
        case ControlSlot::SourceKeyCombo: sourceKeyCombo.at(deck) = id; break;
        case ControlSlot::StemCombo: stemCombo.at(deck) = id; break;
        }
    }
}

// The surface is no stop, and neither is a disabled control or a knob slot that was never filled.
bool NativeEditor::Impl::isTabStop(WidgetRef widget) const {
    switch (widget.type) {
    case WidgetRef::Type::Knob:
        return knobs.at(widget.id).window == widget;
    case WidgetRef::Type::Control:
        return controlById(widget.id) != nullptr && window->isEnabled(widget.id);
    default:
        return false;
    }
}

WidgetRef NativeEditor::Impl::nextTabStop(WidgetRef from, bool backwards) const {
    const int count = static_cast<int>(tabOrder.size());
    const auto found = std::find(tabOrder.begin(), tabOrder.end(), from);
    const int start = found == tabOrder.end() ? -1 : static_cast<int>(found - tabOrder.begin());
    // With five entries, going backwards from index 1, the third step gives -2, which wraps to 3.
    // The last step comes back to the starting widget, so a sole stop finds itself. From a widget
    // not in the list, the search begins at the first entry, or at the last when going backwards.
    for (int step = 1; step <= count; ++step) {
        int i;
        if (start < 0) {
            i = backwards ? count - step : step - 1;
        } else {
            i = ((backwards ? start - step : start + step) % count + count) % count;
        }
        if (isTabStop(tabOrder[i])) return tabOrder[i];
    }
    return WidgetRef::none();
}

// True tells the host to skip the control's native handling of the key. An exception is not passed
// on: it becomes a status message, and the key counts as not handled.
bool NativeEditor::Impl::controlKey(Control& control, const KeyEvent& key) {
    if (closing || window == nullptr) return false;
    try {
        if (key.key == Key::Tab) {
            const WidgetRef next = nextTabStop(control.window, key.shift);
            if (next.type != WidgetRef::Type::None) window->setFocus(next);
            // Tab is consumed even when there is no stop to move to.
            return true;
        }
        if (control.kind == Kind::Edit && key.key == Key::Enter) {
            commitEdit(control);
            // Selected after the commit, which may have rewritten the text, so the next typing
            // replaces the whole value.
            if (window != nullptr) window->selectAllText(control.id);
            return true;
        }
        if (control.kind == Kind::Edit && key.key == Key::Escape) {
            // The current tempo is put back and recorded as shown before the focus moves. The
            // commit that follows then finds the field unchanged and sends nothing.
            if (control.action == Action::TargetBpmEdit) {
                showTempo(control.id, tempoFromValue(snapshot.params[kParamTargetTempo]));
            } else if (control.action == Action::GridBpmEdit) {
                showTempo(control.id, snapshot.decks.at(control.deck).bpm);
            }
            // Moving the focus away makes the field report its focus loss, which commits it.
            window->setFocus(WidgetRef::surface());
            refresh();
            return true;
        }
        if (control.kind == Kind::Button && key.key == Key::Enter) {
            activate(control);
            return true;
        }
    } catch (...) {
        statusMessage = kActionFailed;
        if (window != nullptr) statusUntil = window->tickCount() + kStatusMessageMilliseconds;
    }
    return false;
}

}  // namespace qrv
