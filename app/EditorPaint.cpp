// Painting the editor surface, its buttons and its knobs. Plain faces for now: a background and
// a title, buttons with their caption and state, knobs with their value and label.
#include <algorithm>
#include <cmath>

#include "app/EditorImpl.h"

namespace qrv {

namespace {

constexpr Argb kBackground = 0xff0a0e17;
constexpr Argb kButtonGround = 0xff0f1723;
constexpr Argb kDisabledText = 0xff5b6e80;
constexpr Argb kFocusRing = 0xb4f1f7ff;

// The range test comes before the array access, so a control without a parameter (-1) simply reads
// as off.
bool isOn(const UiSnapshot& snapshot, int param) {
    return param >= 0 && param < kParamCount && snapshot.params[param] >= 0.5f;
}

}  // namespace

void NativeEditor::Impl::paint(Canvas& canvas) {
    canvas.fillRect({0, 0, static_cast<float>(kEditorWidth), static_cast<float>(kEditorHeight)}, kBackground);
    canvas.text("QRVtarnel", {20, 20, 240, 34}, 24, kText, true, TextAlign::Near);
}

void NativeEditor::Impl::paintButton(Canvas& canvas, const Control& control, int width, int height,
                                     const ButtonState& state) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The fill of a lit button is translucent and the rounded corners leave gaps, so an opaque
    // ground has to come first.
    canvas.fillRect({0, 0, w, h}, kButtonGround);
    const bool on = isOn(snapshot, control.param);
    // When on, the accent covers the ground at 0x42 / 255, about 26 %, or 47 % while pressed; when
    // off, opaque greys are used.
    const Argb fill = on ? withAlpha(control.accent, state.pressed ? 0x78 : 0x42) : (state.pressed ? 0xff283a49 : 0xff182332);
    const Argb outline = withAlpha(control.accent, state.disabled ? 0x1e : (on ? 0xeb : 0x59));
    // The inset of 1 leaves room for the outline, whose widest stroke of 1.5 reaches 0.75 outside
    // the path.
    canvas.roundRect({1, 1, w - 2, h - 2}, 6, fill, outline, on ? 1.5f : 1.0f);
    const Argb text = state.disabled ? kDisabledText : (on ? 0xfff5fcff : kText);
    canvas.text(control.label, {5, 0, w - 10, h}, 10.7f, text, true, TextAlign::Centre);
    if (state.focused) canvas.dottedRoundRect({4, 4, w - 8, h - 8}, 4, kFocusRing, 1);
}

void NativeEditor::Impl::paintKnob(Canvas& canvas, const Knob& knob, int width, int height, bool focused) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    canvas.fillRect({0, 0, w, h}, knob.compact ? kBackground : kButtonGround);
    // d serves as the knob's radius, not its diameter; the ring, face, pointer and focus frame are
    // all measured from it.
    const float cx = w / 2, cy = knob.compact ? 34.0f : 39.0f, d = knob.compact ? 21.0f : 29.0f;
    // Fill 0 is fully transparent, so only the ring is drawn.
    canvas.ellipse({cx - d - 3, cy - d - 3, 2 * (d + 3), 2 * (d + 3)}, 0, withAlpha(knob.color, 0x50), 3);
    canvas.ellipse({cx - d + 3, cy - d + 3, 2 * (d - 3), 2 * (d - 3)}, 0xff1b2838, 0, 0);
    // The pointer: 0 at seven o'clock, 1 at five o'clock, clockwise.
    const float angle = (135.0f + 270.0f * std::clamp(knob.value, 0.0f, 1.0f)) * 3.14159265f / 180.0f;
    // A value of 0.5 gives 135 + 135 = 270 degrees, straight up because y grows downwards. The
    // pointer runs from radius 15 to 25 on a full-size knob and from 7 to 17 on a compact one.
    canvas.line(cx + (d - 14) * std::cos(angle), cy + (d - 14) * std::sin(angle), cx + (d - 4) * std::cos(angle),
                cy + (d - 4) * std::sin(angle), knob.color, 2.5f);
    canvas.text(knob.label, {1, knob.compact ? 60.0f : 77.0f, w - 2, 17}, knob.compact ? 9.0f : 9.5f, kText, true,
                TextAlign::Centre);
    // The corner radius is half the side, which turns the frame into a circle.
    if (focused) canvas.dottedRoundRect({cx - d - 9, cy - d - 9, 2 * (d + 9), 2 * (d + 9)}, d + 9, kFocusRing, 1);
}

}  // namespace qrv
