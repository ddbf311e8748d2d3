// The editor's private record, shared by the units of the editor: the shell (NativeEditor.cpp),
// the controls and layout (EditorControls.cpp), the refresh (EditorRefresh.cpp), the actions
// (EditorActions.cpp), the knobs (EditorKnobs.cpp) and the painting (EditorPaint*.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/EditorHost.h"
#include "app/EditorLayout.h"
#include "app/NativeEditor.h"
#include "app/Palette.h"
#include "shared/Types.h"

namespace qrv {

struct NativeEditor::Impl final : EditorEvents {
    using Kind = ControlKind;
    using Action = ControlAction;

    // One native control, in creation order; the host knows it by `id`.
    struct Control {
        Impl* owner = nullptr;
        WidgetRef window;  // the live control, none once the surface is gone
        Kind kind = Kind::Button;
        Action action = Action::ToggleParameter;
        int id = 0;
        int param = -1;
        int deck = -1;
        int index = 0;
        std::string label;
        Argb accent = kCyan;
        bool enabled = true;
    };

    struct Knob {
        Impl* owner = nullptr;  // a knob without owner does nothing
        WidgetRef window;
        int param = 0;
        int learnSlot = -1;
        std::string label;
        float defaultValue = 0.0f;
        float value = 0.0f;
        Argb color = kCyan;
        bool compact = false;
        bool dragging = false;
        bool hover = false;
        bool timedGesture = false;
        int dragStartY = 0;
        float dragStartValue = 0.0f;
    };

    static constexpr int kRefreshTimer = 1;
    static constexpr int kRefreshMilliseconds = 33;
    static constexpr std::uint64_t kStatusMessageMilliseconds = 6500;
    static inline const std::string kActionFailed = "The action could not be completed.";

    explicit Impl(UiModel& model) : model(model) {}

    // ---- Shell (NativeEditor.cpp) ----
    bool attach(EditorHost* parent);
    void detach();
    Control* controlById(int id) const;

    // ---- Controls and layout (EditorControls.cpp) ----
    // Creates one native control (a list with its items, item 0 selected) and its record.
    // Raises std::bad_alloc when the host cannot create it.
    Control& makeControl(const ControlLayout& layout);
    void makeKnob(const KnobLayout& layout);
    void createControls();
    // The keyboard handling every control shares: Tab, Enter and Esc. True when handled.
    bool controlKey(Control& control, const KeyEvent& key);
    // The next tab stop after `from` in creation order (before it when backwards), wrapping
    // around and passing over disabled controls; from none, the first (or last) one.
    WidgetRef nextTabStop(WidgetRef from, bool backwards) const;
    bool isTabStop(WidgetRef widget) const;

    // ---- Refresh (EditorRefresh.cpp) ----
    void refresh();

    // ---- Actions (EditorActions.cpp) ----
    void activate(Control& control);
    void select(Control& control);
    void commitEdit(Control& control);
    void setParam(int id, float value, bool gesture);

    // ---- Knobs (EditorKnobs.cpp) ----
    bool knobKey(Knob& knob, const KeyEvent& key);
    void knobMouse(Knob& knob, const MouseEvent& event);
    void knobFocus(Knob& knob, bool gained);
    void knobTimer(Knob& knob, int timerId);
    void finishGestures();

    // ---- Painting (EditorPaint.cpp, EditorPaintDeck.cpp, EditorPaintControls.cpp) ----
    void paint(Canvas& canvas);
    bool showing(std::uint64_t until) const;  // a transient message is still shown
    void paintDeck(Canvas& canvas, int deck);
    void paintWave(Canvas& canvas, int deck);
    void paintButton(Canvas& canvas, const Control& control, int width, int height, const ButtonState& state);
    void paintKnob(Canvas& canvas, const Knob& knob, int width, int height, bool focused);

    // ---- EditorEvents: what the host reports (NativeEditor.cpp) ----
    void paintSurface(Canvas& canvas) override;
    void paintButton(int control, Canvas& canvas, int width, int height, const ButtonState& state) override;
    void paintKnob(int index, Canvas& canvas, int width, int height, bool focused) override;
    void clicked(int control) override;
    void listChosen(int control) override;
    void focusChanged(WidgetRef widget, bool gained) override;
    bool keyPressed(WidgetRef target, const KeyEvent& key) override;
    void mouse(WidgetRef target, const MouseEvent& event) override;
    void timer(WidgetRef owner, int timerId) override;
    void surfaceDestroyed() override;

    UiModel& model;
    UiSnapshot snapshot;             // the last snapshot; its params are also the parameter cache
    EditorHost* window = nullptr;    // the host holding the editor surface, none while detached
    bool closing = false;            // being torn down: no action, refresh or control handling
    std::vector<std::unique_ptr<Control>> controls;
    std::array<Knob, 14> knobs{};
    std::vector<WidgetRef> tabOrder;  // every control and knob in creation order
    int lastControlId = 100;
    int dragDeck = -1;
    int dragCueIndex = -1;
    // Controls the refresh and the actions need, by identifier (0: none).
    std::array<int, 3> urlEdit{};
    std::array<int, 2> gridBpmEdit{};
    std::array<int, 2> sourceKeyCombo{};
    std::array<int, 2> stemCombo{};
    bool urlTextsSet = false;
    int targetBpmEdit = 0, keyCombo = 0, modeCombo = 0, barsCombo = 0, fxCombo = 0, buildLengthCombo = 0,
        drumBpmEdit = 0, takeLengthCombo = 0;
    std::string statusMessage;
    std::string midiMessage;
    std::uint64_t statusUntil = 0;
    std::uint64_t midiMessageUntil = 0;
};

}  // namespace qrv
