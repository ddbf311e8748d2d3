/*
 * Plays the window system for the editor in memory. openSurface() stores the editor's event
 * receiver, and from then until closeSurface() the driving methods (keys, clicks, choices, ticks,
 * mouse) pass events to it; with no surface open they send nothing. The editor's own calls change
 * the control, knob, focus and timer records, which tests read directly. Setters ignore unknown
 * control ids, and getters answer them with an empty text, -1 or false.
 */
#include "tests/support/FakeEditorHost.h"

namespace qrv::test {

namespace {

// The owner's type is part of the key, so control 3 and knob 3 can each run a timer with the same
// id.
std::tuple<int, int, int> key(WidgetRef owner, int id) { return {static_cast<int>(owner.type), owner.id, id}; }

}  // namespace

bool FakeEditorHost::pressKey(Key k, bool withShift) {
    // Held in the field as well as in the event, so shiftHeld() agrees while the handler runs;
    // cleared again afterwards.
    shift = withShift;
    const bool handled = events != nullptr && events->keyPressed(focused, KeyEvent{k, withShift});
    shift = false;
    return handled;
}

void FakeEditorHost::click(int control) {
    // A disabled or unknown control swallows the click.
    if (events != nullptr && isEnabled(control)) events->clicked(control);
}

void FakeEditorHost::choose(int control, int item) {
    // Set before the event so that a handler asking selection() sees the new item. An unknown id
    // throws, and the choice isn't added to selectionsSet, which holds the editor's own changes.
    controls.at(control).selection = item;
    if (events != nullptr) events->listChosen(control);
}

void FakeEditorHost::tick(WidgetRef owner, int timerId) {
    // A tick for a timer that isn't running is dropped; a delivered one leaves the timer running.
    if (events != nullptr && runningTimers.count(key(owner, timerId)) != 0) events->timer(owner, timerId);
}

void FakeEditorHost::mouse(WidgetRef target, MouseEvent::Type type, int x, int y, MouseEvent::Button button,
                           bool withShift, int wheelSteps) {
    MouseEvent event;
    event.type = type;
    event.button = button;
    event.x = x;
    event.y = y;
    event.shift = withShift;
    event.wheelSteps = wheelSteps;
    if (events != nullptr) events->mouse(target, event);
}

bool FakeEditorHost::timerRunning(WidgetRef owner, int timerId) const {
    return runningTimers.count(key(owner, timerId)) != 0;
}

std::optional<std::string> FakeEditorHost::showDialog(bool save, const FileDialogRequest& request) {
    dialogs.push_back({save, request});
    // Runs after the request is recorded and before the answer is read, so the callback can
    // inspect the one and set the other.
    if (duringDialog) duringDialog();
    return dialogAnswer;
}

bool FakeEditorHost::openSurface(EditorEvents& editorEvents, int w, int h) {
    // A second open is refused and changes nothing, so surfacesOpened counts successful opens
    // only.
    if (surface) return false;
    events = &editorEvents;
    surface = true;
    ++surfacesOpened;
    width = w;
    height = h;
    // Assigned directly, so opening reports no focusChanged.
    focused = WidgetRef::surface();
    return true;
}

// Reports nothing to the editor. Recorded dialogs, selections, repaints and timer periods outlive
// the surface, so a test can still read them.
void FakeEditorHost::closeSurface() {
    surface = false;
    events = nullptr;
    controls.clear();
    knobs.clear();
    creationOrder.clear();
    childOrder.clear();
    runningTimers.clear();
    focused = WidgetRef::none();
    captured = WidgetRef::none();
}

bool FakeEditorHost::createControl(const ControlRequest& request) {
    // A duplicate id fails and leaves the first control as it was.
    if (!surface || failControls || controls.count(request.id) != 0) return false;
    FakeControl control;
    control.request = request;
    if (request.kind == ControlKind::Button) control.text = request.label;
    // A list with items starts on its first; an empty list and other kinds keep -1.
    if (request.kind == ControlKind::DropList && !request.items.empty()) control.selection = 0;
    controls[request.id] = control;
    creationOrder.push_back(request.id);
    childOrder.push_back(WidgetRef::control(request.id));
    return true;
}

bool FakeEditorHost::createKnob(int index, const std::string& label, const Rect& rect) {
    if (!surface || failControls || knobs.count(index) != 0) return false;
    knobs[index] = {index, label, rect};
    // Knobs join childOrder only; creationOrder holds control ids, which a knob index could be
    // confused with.
    childOrder.push_back(WidgetRef::knob(index));
    return true;
}

std::string FakeEditorHost::text(int control) const {
    const auto found = controls.find(control);
    return found == controls.end() ? std::string() : found->second.text;
}

void FakeEditorHost::setText(int control, const std::string& text) {
    if (auto found = controls.find(control); found != controls.end()) found->second.text = text;
}

int FakeEditorHost::selection(int control) const {
    const auto found = controls.find(control);
    return found == controls.end() ? -1 : found->second.selection;
}

void FakeEditorHost::setSelection(int control, int item) {
    if (auto found = controls.find(control); found != controls.end()) {
        found->second.selection = item;
        // Records every set on a known control, even to the same item, and sends no listChosen.
        selectionsSet.emplace_back(control, item);
    }
}

bool FakeEditorHost::isListOpen(int control) const {
    const auto found = controls.find(control);
    return found != controls.end() && found->second.listOpen;
}

void FakeEditorHost::setCaption(int control, const std::string& caption) {
    // Captions share the text field, so text() on a button returns its caption.
    if (auto found = controls.find(control); found != controls.end()) found->second.text = caption;
}

void FakeEditorHost::setEnabled(int control, bool enabled) {
    if (auto found = controls.find(control); found != controls.end()) found->second.enabled = enabled;
}

bool FakeEditorHost::isEnabled(int control) const {
    const auto found = controls.find(control);
    return found != controls.end() && found->second.enabled;
}

void FakeEditorHost::setFocus(WidgetRef widget) {
    if (widget == focused) return;
    const WidgetRef lost = focused;
    // Updated before either event, so handlers see the new focus and setting the same widget again
    // from one ends at once.
    focused = widget;
    if (events != nullptr && lost.type != WidgetRef::Type::None) events->focusChanged(lost, false);
    // Tested again because the loss handler may have closed the surface, which clears events.
    if (events != nullptr) events->focusChanged(widget, true);
}

void FakeEditorHost::startTimer(WidgetRef owner, int timerId, int milliseconds) {
    runningTimers.insert(key(owner, timerId));
    // Starting a running timer again only replaces its period; stopTimer() leaves the period in
    // place.
    timerPeriods[key(owner, timerId)] = milliseconds;
}

void FakeEditorHost::stopTimer(WidgetRef owner, int timerId) { runningTimers.erase(key(owner, timerId)); }

}  // namespace qrv::test
