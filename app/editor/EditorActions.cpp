// What the user's clicks, list choices, committed fields, dialogs and cue drags do to the engine.
#include <algorithm>
#include <array>
#include <cmath>

#include "app/editor/EditorImpl.h"
#include "app/editor/EditorText.h"
#include "shared/ParameterValues.h"

namespace qrv {

namespace {

constexpr double kSourceLow = 30.0, kSourceHigh = 300.0;  // source tempo fields; the engine holds 40..220
constexpr int kMidiBars = 8;
constexpr const char* kNoLinkHint = "Paste a YouTube URL in the deck's URL field first.";
constexpr std::array<const char*, 3> kMidiNames = {"Bass", "Melody", "Chords"};

// A cue marker is grabbed from closer than this many pixels, inside the waveform's band.
constexpr int kGrabDistance = 13;
// The band reaches a little past the waveform's ends, so a marker sitting at the very start or end
// can also be grabbed from just outside.
constexpr int kHitTop = 210, kHitBottom = 320, kHitMargin = 10;

FileDialogRequest openAudioRequest(int deck) {
    FileDialogRequest request;
    request.title = deck == 0 ? "Load audio into Deck A" : deck == 1 ? "Load audio into Deck B" : "Load a drums-only file";
    request.filters = {{"Audio files",
                        {"*.wav", "*.flac", "*.mp3", "*.m4a", "*.aac", "*.aif", "*.aiff", "*.ogg", "*.opus", "*.wma"}},
                       {"All files", {"*.*"}}};
    return request;
}

FileDialogRequest saveRequest(std::string title, FileFilter filter, std::string proposedName, std::string extension) {
    FileDialogRequest request;
    request.title = std::move(title);
    request.filters = {std::move(filter)};
    request.proposedName = std::move(proposedName);
    request.defaultExtension = std::move(extension);
    return request;
}

// A control without a valid parameter index reads as 0, which a toggle takes for off.
float cached(const UiSnapshot& snapshot, int param) {
    return param >= 0 && param < kParamCount ? snapshot.params[param] : 0.0f;
}

}  // namespace

// Values are clamped to 0..1 and anything not finite becomes 0, so 1.7 is sent as 1. With
// `gesture` set, the change is bracketed by beginGesture and endGesture, and the bracket is closed
// on the exception path too.
void NativeEditor::Impl::setParam(int id, float value, bool gesture) {
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    if (gesture) model.beginGesture(id);
    try {
        model.setParameter(id, v);
        // The local copy follows only after the engine call has returned, so a throwing call
        // leaves it as it was. It lets the next toggle read the new value before another snapshot
        // is taken.
        if (id >= 0 && id < kParamCount) snapshot.params[id] = v;
    } catch (...) {
        if (gesture) model.endGesture(id);
        throw;
    }
    if (gesture) model.endGesture(id);
}

// Runs a button's action and then refreshes, so the controls show what the engine made of it.
// Exceptions from the engine pass through to the caller; controlKey turns them into a status
// message.
void NativeEditor::Impl::activate(Control& control) {
    if (closing || window == nullptr || !window->isEnabled(control.id)) return;
    // A dialog runs a loop of its own, in which the editor may be detached and its records freed:
    // nothing below reads the control after a dialog.
    const int deck = control.deck, index = control.index, param = control.param;
    switch (control.action) {
    case Action::ToggleParameter:
        setParam(param, cached(snapshot, param) >= 0.5f ? 0.0f : 1.0f, true);
        break;
    case Action::LoadFile: {
        const std::optional<std::string> path = window->openFile(openAudioRequest(deck));
        // The editor may have been detached while the dialog was open, so this is tested before
        // the model is touched.
        if (closing) return;
        if (path && !path->empty()) model.loadFile(deck, utf8(*path));
        break;
    }
    case Action::ImportLink: {
        const std::string link(trimLink(window->text(urlEdit.at(std::clamp(deck, 0, 2)))));
        if (link.empty()) {
            showStatusMessage(kNoLinkHint);
        } else {
            model.importYouTube(deck, utf8(link));
        }
        break;
    }
    case Action::Randomize:
        model.randomize(deck);
        break;
    case Action::SeparateStems:
        model.separateStems(deck);
        break;
    case Action::ExportMidi:
        saveMidi(index);
        break;
    case Action::LoadDemo:
        model.loadDemo();
        break;
    case Action::StopAll:
        model.stopAll();
        break;
    case Action::RecordTake:
        // One button both arms and cancels; which of the two it does depends on the last snapshot,
        // not on a state of its own.
        if (snapshot.takeArmed) {
            model.cancelTake();
        } else {
            model.armTake();
        }
        break;
    case Action::SaveTake:
        saveTake();
        break;
    default:
        break;
    }
    refresh();
}

// Turns the chosen item into a parameter value. Two-item lists pass the item itself, 0 or 1, while
// longer ones go through choiceValue with their last item's index. A list with nothing selected
// reports -1 and changes nothing.
void NativeEditor::Impl::select(Control& control) {
    if (closing || window == nullptr) return;
    const int item = window->selection(control.id);
    if (item < 0) return;
    const float selection = static_cast<float>(item);
    switch (control.action) {
    case Action::KeySelect: setParam(kParamTargetKey, choiceValue(item, 11), true); break;
    case Action::ModeSelect: setParam(kParamTargetMode, selection, true); break;
    case Action::BarsSelect: setParam(kParamLoopLength, choiceValue(item, 3), true); break;
    case Action::EffectSelect: setParam(kParamEffectMode, choiceValue(item, 31), true); break;
    case Action::BuildLengthSelect: setParam(kParamBuildLength, selection, true); break;
    case Action::StemSourceSelect:
        // The stem parameters of the two decks are adjacent, so deck 1 is reached by adding 1 to
        // deck A's. Another deck number would land on an unrelated parameter.
        if (control.deck == 0 || control.deck == 1) setParam(kParamDeckAStem + control.deck, choiceValue(item, 3), true);
        break;
    case Action::TakeLengthSelect: setParam(kParamTakeLength, choiceValue(item, 2), true); break;
    case Action::SourceKeySelect: updateSourceGrid(control.deck); break;
    default: break;
    }
}

void NativeEditor::Impl::commitEdit(Control& control) {
    if (closing || window == nullptr || control.kind != Kind::Edit) return;
    // Leaving a field, or Enter, with the text the editor put there changes nothing.
    if (control.action != Action::UrlEdit && tempoUnchanged(control.id)) return;
    switch (control.action) {
    case Action::TargetBpmEdit: {
        // Text that cannot be read as a tempo falls back to the current target, and readBpm writes
        // that value back into the field.
        const double fallback = tempoFromValue(snapshot.params[kParamTargetTempo]);
        const double tempo = readBpm(control.id, fallback, kTempoLow, kTempoHigh);
        setParam(kParamTargetTempo, valueFromTempo(tempo), true);
        break;
    }
    case Action::GridBpmEdit:
        updateSourceGrid(control.deck);
        break;
    case Action::DrumBpmEdit:
        model.setDrumBpm(readBpm(control.id, snapshot.decks[2].bpm, kTempoLow, kTempoHigh));
        break;
    default:
        break;  // a link is read when IMPORT is pressed
    }
}

// Sends tempo and key together, because the engine takes a deck's grid in one call. Both the tempo
// field and the key list lead here, so whichever of them the user did not touch must be passed on
// unchanged.
void NativeEditor::Impl::updateSourceGrid(int deck) {
    if (deck != 0 && deck != 1) return;
    DeckView& view = snapshot.decks[deck];
    const int field = gridBpmEdit[deck];
    // An untouched field stands for the tempo it was filled with, not for its rounded text.
    const auto shown = shownTempo.find(field);
    // With 124.97 shown as "125.0", choosing another key still sends 124.97. Reading the text back
    // would shift the tempo a little on each key change.
    const double tempo = tempoUnchanged(field) && shown != shownTempo.end()
                             ? shown->second.value
                             : readBpm(field, view.bpm, kSourceLow, kSourceHigh);
    // The list holds twelve major keys followed by twelve minor ones: item 15 is pitch class 3 in
    // minor. With nothing selected, the item is rebuilt from the snapshot in the same way.
    int key = window->selection(sourceKeyCombo[deck]);
    if (key < 0) key = view.key + (view.minor ? 12 : 0);
    const int pitchClass = ((key % 12) + 12) % 12;
    const bool minor = key > 11;
    model.setSourceGrid(deck, tempo, view.gridOffset, pitchClass, minor);
    // Shown until a refresh brings the engine's values, which change once its job has run.
    view.key = pitchClass;
    view.minor = minor;
    view.bpm = tempo;
}

void NativeEditor::Impl::saveMidi(int category) {
    // The category indexes the name table and is also cast to MidiCategory, so anything outside
    // 0..2 ends here, before a dialog opens.
    if (category < 0 || category > 2) return;
    const std::string name = kMidiNames[category];
    const std::optional<std::string> path =
        window->saveFile(saveRequest("Export an 8-bar MIDI idea", {"MIDI files", {"*.mid"}},
                                     "QRVtarnel-" + name + "-8bars.mid", "mid"));
    // Cancelling gives no path. `closing` is tested first because the dialog's own loop may have
    // detached the editor, and the lines below use the window.
    if (closing || !path || path->empty()) return;
    // The message is set before the export is requested and stands in for the engine's MIDI status
    // until its deadline passes.
    midiMessage = "Generating " + name + " \u00b7 8 bars\u2026";
    midiMessageUntil = window->tickCount() + kMidiMessageMilliseconds;
    repaintSurfaceChanges();
    model.exportMidi(static_cast<MidiCategory>(category), utf8(*path), kMidiBars);
}

void NativeEditor::Impl::saveTake() {
    const std::optional<std::string> path =
        window->saveFile(saveRequest("Save recorded mix", {"MP3 audio", {"*.mp3"}}, "QRVtarnel-Take.mp3", "mp3"));
    if (closing || !path || path->empty()) return;
    model.exportTake(utf8(*path));
}

// ---- Cue drag ------------------------------------------------------------------------------------

std::pair<int, int> NativeEditor::Impl::cueAt(int x, int y) const {
    for (int deck = 0; deck < 2; ++deck) {
        const DeckView& view = snapshot.decks[deck];
        const int x0 = kDeckX[deck] + kWaveformInset;
        if (!view.loaded || view.busy || !(view.duration > 0.0)) continue;
        if (y < kHitTop || y > kHitBottom || x < x0 - kHitMargin || x > x0 + kWaveformWidth + kHitMargin) continue;
        // The nearest marker wins, and at equal distance the one with the lower index. A cue at 50
        // s in a 200 s track lies a quarter of the way along the waveform. Decks that are
        // unloaded, busy or without a duration offer nothing to grab.
        int best = -1;
        double bestDistance = 0.0;
        for (int cue = 0; cue < 4; ++cue) {
            const double f = std::clamp(view.cues[cue].start / view.duration, 0.0, 1.0);
            const double distance = std::abs(x - (x0 + kWaveformWidth * f));
            if (distance < kGrabDistance && (best < 0 || distance < bestDistance)) {
                best = cue;
                bestDistance = distance;
            }
        }
        if (best >= 0) return {deck, best};
    }
    return {-1, -1};
}

// Sends one position to the engine, at once and whatever `moveAllowed` says; dragCueStep does the
// holding back. A pointer beyond the waveform is clamped to the track's start or end, and halfway
// along a 240 s track gives 120 s.
void NativeEditor::Impl::dragCue(const CueDragPoint& point) {
    if (dragDeck < 0 || dragDeck > 1 || dragCueIndex < 0 || dragCueIndex > 3) return;
    const double f = std::clamp(static_cast<double>(point.x - kDeckX[dragDeck] - kWaveformInset) / kWaveformWidth, 0.0, 1.0);
    // Shift drags freely; with launch quantize off every drag is free.
    const bool snap = snapshot.params[kParamLaunchQuantize] >= 0.5f && !point.shift;
    const double seconds = f * snapshot.decks[dragDeck].duration;
    // Whatever was waiting is superseded by this point, so it is dropped even when the position
    // turns out to be the one last sent.
    cueDragMoves.pending.reset();
    if (cueDragMoves.lastSent == std::make_pair(seconds, snap)) return;  // the engine has it
    cueDragMoves.lastSent = std::make_pair(seconds, snap);
    cueDragMoves.moveAllowed = false;
    model.moveCue(dragDeck, dragCueIndex, seconds, snap);
    // The marker is redrawn from the engine's answer, not from the pointer, so the user sees where
    // the cue really went.
    snapshot = model.snapshot();
    repaintChanges();
}

// Limits how often moves are sent. After one has gone out, later points overwrite each other in
// `pending`, so only the newest is kept until sendPendingCueMove runs.
void NativeEditor::Impl::dragCueStep(const CueDragPoint& point) {
    if (cueDragMoves.moveAllowed) {
        dragCue(point);
    } else {
        cueDragMoves.pending = point;
    }
}

// Sends the waiting point, which closes the gate again. If nothing waits, the gate opens and the
// next movement goes out immediately.
void NativeEditor::Impl::sendPendingCueMove() {
    if (dragDeck >= 0 && cueDragMoves.pending) {
        dragCue(*cueDragMoves.pending);
    } else {
        cueDragMoves.moveAllowed = true;
    }
}

// A point still waiting is sent before the drag state is cleared, because dragCue does nothing
// once dragDeck is -1. Calling this without a drag only resets the state.
void NativeEditor::Impl::endCueDrag() {
    if (dragDeck >= 0 && cueDragMoves.pending) dragCue(*cueDragMoves.pending);
    dragDeck = dragCueIndex = -1;
    cueDragMoves = {};
}

void NativeEditor::Impl::surfaceMouse(const MouseEvent& event) {
    const CueDragPoint point{event.x, event.shift};
    const bool left = event.button == MouseEvent::Button::Left;
    switch (event.type) {
    case MouseEvent::Type::Press: {
        if (!left) break;
        window->setFocus(WidgetRef::surface());
        const auto [deck, cue] = cueAt(event.x, event.y);
        if (deck < 0) break;
        dragDeck = deck;
        dragCueIndex = cue;
        // Clearing the record of the previous drag keeps its last position from suppressing the
        // first move of this one.
        cueDragMoves = {};
        window->captureMouse(WidgetRef::surface());
        // The press itself already moves the cue under the pointer, even if the mouse never
        // travels.
        dragCue(point);
        break;
    }
    case MouseEvent::Type::Move:
        if (dragDeck >= 0) {
            dragCueStep(point);
        } else {
            const Cursor cursor = cueAt(event.x, event.y).first >= 0 ? Cursor::HorizontalResize : Cursor::Arrow;
            // The cursor is set only when it differs from the last one, not on every mouse
            // movement.
            if (cursor != surfaceCursor) window->setCursor(cursor);
            surfaceCursor = cursor;
        }
        break;
    case MouseEvent::Type::Release:
        if (!left || dragDeck < 0) break;
        cueDragMoves.pending.reset();
        dragCue(point);  // the final position always reaches the engine
        endCueDrag();
        // The drag has ended by now, so a CaptureLost event caused by this release finds nothing
        // left to send.
        if (window->mouseCapture() == WidgetRef::surface()) window->releaseMouse();
        break;
    case MouseEvent::Type::CaptureLost:
        // Losing the capture does not undo the drag: the cue stays at the last point seen.
        endCueDrag();
        break;
    default:
        break;
    }
}

}  // namespace qrv
