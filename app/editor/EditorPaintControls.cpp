// Painting the owner-drawn buttons (switches, loop pads, build pads) and the knobs.
#include <algorithm>
#include <cmath>
#include <string>

#include "app/editor/EditorImpl.h"
#include "app/editor/PaintFunctions.h"
#include "shared/ParameterValues.h"

namespace qrv {

namespace {

// Draws one button or knob in its own coordinates, with the origin at the widget's top left
// corner. paintButton reduces the control to a ButtonKind, lets buttonLook combine that with the
// snapshot into a colour and an on state, and then layers body, text and focus ring. paintKnob
// turns the value into an arc sweep, from which the pointer angle also follows. A value newly read
// here must also go into paintedButton or paintedKnob in EditorPainted.cpp, or its change will not
// ask for a repaint.
constexpr Argb kButtonGround = 0xff0f1723;
constexpr Argb kCompactKnobGround = 0xff0a0e17;
constexpr Argb kDisabledText = 0xff5b6e80;
constexpr Argb kOnText = 0xfff5fcff;
constexpr Argb kFocusRing = 0xb4f1f7ff;
constexpr Argb kLearnColour = 0xffffd87f;

bool isLoopPad(int param) { return param >= kParamPadFirst && param < kParamPadFirst + 8; }
bool isBuildPad(int param) { return param >= kParamBuildFirst && param < kParamBuildFirst + 4; }
// Two decks of four pads match the eight consecutive pad parameters. The check guards the later
// indexing of decks, loopOn and cues by these two numbers.
bool validPad(int deck, int index) { return deck >= 0 && deck <= 1 && index >= 0 && index <= 3; }

// How a button looks this frame.
struct ButtonLook {
    Argb base = kCyan;
    bool on = false;
    bool playing = false;  // loop pads: the engine plays the pad's loop
    bool waiting = false;  // loop pads: switched on, waiting for its start
};

// What a button is, from its control record.
struct ButtonKind {
    ControlAction action;
    int param, deck, index;
    Argb accent;
    bool pad() const { return isLoopPad(param) && validPad(deck, index); }
};

ButtonLook buttonLook(const ButtonKind& button, const UiSnapshot& snapshot) {
    ButtonLook look;
    // The order decides the colour: the action is tested before the parameter, and the control's
    // own accent is the fallback.
    if (button.action == ControlAction::StopAll) {
        look.base = 0xffff8999;
    } else if (button.action == ControlAction::ExportMidi || button.param == kParamChopScrew) {
        look.base = kViolet;
    } else if (button.pad()) {
        look.base = cueColor(button.deck, button.index);
    } else {
        look.base = button.accent;
    }
    // A control without a valid parameter leaves here with its colour set and on still false, so
    // it never takes the lit look.
    if (button.param < 0 || button.param >= kParamCount) return look;
    const bool set = snapshot.params[button.param] >= 0.5f;
    if (button.pad()) {
        look.playing = snapshot.decks[button.deck].loopOn[button.index];
        look.waiting = set;
        // Switch and engine can disagree. A pad switched on before its loop starts is lit as
        // waiting, and one switched off while the engine still reports its loop stays lit until
        // that report ends.
        look.on = look.playing || look.waiting;
    } else {
        look.on = set;
    }
    return look;
}

// "2  /  QUEUED" and "0:42   ·   4 bars"
void padTexts(Canvas& canvas, const ButtonKind& pad, const UiSnapshot& snapshot, const ButtonLook& look,
              bool disabled, Argb text, float w) {
    // Playing has to be tested first, because waiting mirrors the switch and is also true while
    // the loop sounds. Switch on with loopOn false gives QUEUED; both true gives PLAYING.
    const char* state = look.playing ? "PLAYING" : look.waiting ? "QUEUED" : "LOOP";
    label(canvas, std::to_string(pad.index + 1) + "  /  " + state, {10, 7, w - 20, 24}, 13, text, true,
          TextAlign::Near);
    const DeckView& view = snapshot.decks[pad.deck];
    // The start time belongs to this pad's cue, while the bar count comes from the one loop length
    // parameter shared by the pads.
    const std::string detail = view.loaded ? minutesSeconds(view.cues[pad.index].start) + "   \u00b7   " +
                                                 std::to_string(loopBarsFor(snapshot.params[kParamLoopLength])) + " bars"
                                           : "LOAD A TRACK";
    label(canvas, detail, {10, 32, w - 20, 18}, 10.5f, disabled ? text : withAlpha(look.base, 0xe6), false,
          TextAlign::Near);
}

// Sizes of a knob and its texts.
struct KnobGeometry {
    float cy, d, capTop, capBottom;
    RectF caption;
    float captionSize;
};

KnobGeometry knobGeometry(bool compact, float w) {
    // capTop and capBottom are cy minus and plus d (34 and 21 give 13 and 55; 39 and 29 give 10
    // and 68). They are written out by hand, so a change to cy or d needs them changed too.
    if (compact) return {34, 21, 13, 55, {1, 60, w - 2, 17}, 9};
    return {39, 29, 10, 68, {1, 77, w - 2, 17}, 9.5f};
}

RectF circle(float cx, float cy, float radius) { return {cx - radius, cy - radius, 2 * radius, 2 * radius}; }

// The knob's value as an arc sweep of 0..270 degrees.
float knobSweep(float value) {
    // NaN, infinity and negative values give an empty arc, and finite values above 1 a full one. A
    // value of 0.5 gives 135 degrees, 1.7 gives 270.
    if (!std::isfinite(value) || value < 0) return 0;
    return 270.0f * std::min(value, 1.0f);
}

}  // namespace

void NativeEditor::Impl::paintButton(Canvas& canvas, const Control& control, int width, int height,
                                     const ButtonState& state) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The body drawn later has rounded corners and may be translucent, so the whole rectangle
    // first gets an opaque ground.
    canvas.fillRect({0, 0, w, h}, kButtonGround);
    const ButtonKind button{control.action, control.param, control.deck, control.index, control.accent};
    const ButtonLook look = buttonLook(button, snapshot);
    const bool pad = button.pad();

    // A lit button is tinted by alpha over the ground, and pressing it raises that alpha; an unlit
    // one switches between two opaque tones.
    const Argb fill = look.on ? withAlpha(look.base, state.pressed ? 0x78 : 0x42) : (state.pressed ? 0xff283a49 : 0xff182332);
    // Disabled is tested before on, so a disabled button keeps the faintest outline even when its
    // parameter is set.
    const Argb outline = withAlpha(look.base, state.disabled ? 0x1e : (look.on ? 0xeb : 0x59));
    roundFill(canvas, {1, 1, w - 2, h - 2}, pad ? 9.0f : 6.0f, fill, outline, look.on ? 1.5f : 1.0f);
    if (look.on) {
        line(canvas, 10, 2, w - 10, 2, withAlpha(look.base, 0xb4), 1.6f);
        canvas.fillRect({4, 4, w - 8, (h - 8) * 0.45f}, 0x0affffff);
    }

    const Argb text = state.disabled ? kDisabledText : (look.on ? kOnText : kText);
    if (isBuildPad(control.param)) {
        label(canvas, control.label, {5, 5, w - 10, 22}, 10.7f, text, true, TextAlign::Centre);
        label(canvas, look.on ? "BUILD ACTIVE" : "TAP TO BUILD", {5, 26, w - 10, 16}, 8.5f, look.on ? look.base : kMuted,
              false, TextAlign::Centre);
    } else if (pad) {
        padTexts(canvas, button, snapshot, look, state.disabled, text, w);
    } else {
        const float size = control.action == ControlAction::ExportMidi ? 12.0f : 10.7f;
        label(canvas, control.label, {5, 0, w - 10, h}, size, text, true, TextAlign::Centre);
    }

    // Drawn last so that neither the body nor the texts cover the ring.
    if (state.focused) {
        Path ring;
        roundedPath(ring, {4, 4, w - 8, h - 8}, 4);
        canvas.stroke(ring, Pen{kFocusRing, 1, true});
    }
}

void NativeEditor::Impl::paintKnob(Canvas& canvas, const Knob& knob, int width, int height, bool focused) {
    const float w = static_cast<float>(width);
    canvas.fillRect({0, 0, w, static_cast<float>(height)}, knob.compact ? kCompactKnobGround : kButtonGround);
    const KnobGeometry g = knobGeometry(knob.compact, w);
    const float cx = w / 2, d = g.d;
    // The first test matters for knobs without a learn slot: a slot of -1 would otherwise match a
    // snapshot whose learnSlot is also -1.
    const bool learning = knob.learnSlot >= 0 && knob.learnSlot == snapshot.learnSlot;
    const Argb k = learning ? kLearnColour : knob.color;

    const RectF arcBox = circle(cx, g.cy, d + 3);
    // Angles start at the right and grow clockwise, since y points down. The track begins at 135
    // degrees, lower left, and passes over the top to the lower right.
    canvas.strokeArc(arcBox, 135, 270, Pen{0xff2c3e4e, 3.5f});
    const float sweep = knobSweep(knob.value);
    // A zero value draws no coloured arc, leaving just the track and the pointer. Otherwise a wide
    // translucent glow goes under the narrow solid arc and gets stronger during a drag.
    if (sweep > 0.01f) {
        canvas.strokeArc(arcBox, 135, sweep, Pen{withAlpha(k, knob.dragging ? 0x41 : 0x19), 9});
        canvas.strokeArc(arcBox, 135, sweep, Pen{k, 3.2f});
    }

    const RectF cap = circle(cx, g.cy, d - 3);
    canvas.fillEllipse(cap, Brush::linear({cx, g.capTop}, 0xff3a485a, {cx, g.capBottom}, 0xff0e1725));
    canvas.strokeEllipse(cap, Pen{0xff627a91, 0.8f});

    // The pointer follows the arc's end. For value 0.5 the sweep is 135, the angle 270 degrees,
    // and the pointer stands straight up. With d = 29 it runs from about 10 to 22 pixels from the
    // centre, inside the cap's radius of 26.
    const float theta = (sweep + 135.0f) * 3.14159265358979f / 180.0f;
    line(canvas, cx + 0.35f * d * std::cos(theta), g.cy + 0.35f * d * std::sin(theta), cx + 0.76f * d * std::cos(theta),
         g.cy + 0.76f * d * std::sin(theta), 0xffecfaff, 2.2f);

    label(canvas, knob.label, g.caption, g.captionSize, kText, true, TextAlign::Centre);
    if (!knob.compact) {
        // A value that is not finite reads 0%, in line with the empty arc.
        const std::string percent = wholeNumber(std::isfinite(knob.value) ? knob.value * 100.0 : 0.0) + "%";
        std::string value = percent;
        // Learning takes precedence over the bound controller. The slot is checked against
        // midiCc's size before it is used as an index.
        if (learning) {
            value = "MOVE A MIDI CC";
        } else if (knob.learnSlot >= 0 && knob.learnSlot < static_cast<int>(snapshot.midiCc.size())) {
            value = "CC " + std::to_string(snapshot.midiCc[knob.learnSlot]) + " \u00b7 " + percent;
        }
        label(canvas, value, {0, 96, w, 15}, 9, learning ? k : kMuted, false, TextAlign::Centre);
    }

    if (focused || knob.hover) {
        // At d + 9 the ring clears the arc's glow, which reaches d + 7.5. Focus wins over hover
        // when both apply.
        canvas.strokeEllipse(circle(cx, g.cy, d + 9), Pen{withAlpha(k, focused ? 0xaa : 0x4b), 1, true});
    }
}

}  // namespace qrv
