// The editor's private record, shared by the units of the editor: the shell (NativeEditor.cpp),
// the controls and layout (EditorControls.cpp), the tempo fields and transient messages
// (EditorFields.cpp), the refresh (EditorRefresh.cpp), the actions, dialogs and cue drags
// (EditorActions.cpp), the knobs (EditorKnobs.cpp) and the painting (EditorPaint*.cpp).
//
// What the painting reads: `snapshot` (the engine's state, with the editor's own parameter
// changes), `shownStatus()` and `shownMidiStatus()` for the status line and the MIDI panel, each
// knob's `value`, `hover`, `dragging` and `timedGesture`, each control's `label` and `enabled`,
// and `dragDeck` / `dragCueIndex` for the cue being dragged. EditorPainted.cpp gathers the same
// values, so the refresh repaints only what changed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/editor/EditorHost.h"
#include "app/editor/EditorLayout.h"
#include "app/editor/EditorPainted.h"
#include "app/editor/NativeEditor.h"
#include "app/editor/Palette.h"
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
        std::optional<PaintedButton> shown;  // what its last repaint was asked for, none: unknown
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
        std::optional<PaintedKnob> shown;
    };

    // What the editor last wrote into a tempo field and the tempo that text stands for. A field
    // still holding it is not committed: its rounded tempo sent back would count as a correction.
    struct ShownTempo {
        std::string text;
        double value = 0.0;
    };

    // One position of a dragged cue as the mouse gave it.
    struct CueDragPoint {
        int x = 0;
        bool shift = false;
    };

    // The moves of a cue drag, held to one per refresh tick: each move queues a loop rebuild.
    struct CueDragMoves {
        bool moveAllowed = true;                // no move sent since the last tick
        std::optional<CueDragPoint> pending;   // the newest position, not yet sent
        std::optional<std::pair<double, bool>> lastSent;  // seconds and snap of the last move sent
    };

    static constexpr int kRefreshTimer = 1;
    static constexpr int kRefreshMilliseconds = 33;
    static constexpr std::uint64_t kStatusMessageMilliseconds = 6500;
    static inline const std::string kActionFailed = "The action could not be completed.";
    static constexpr std::uint64_t kMidiMessageMilliseconds = 1500;

    // Knob handling.
    static constexpr float kDragRange = 180.0f;      // pixels for the full range
    static constexpr float kFineDragRange = 900.0f;  // with Shift held
    static constexpr float kStep = 0.02f;            // one arrow key or wheel notch
    static constexpr float kFineStep = 0.002f;
    static constexpr int kSpringTimer = 2;           // on a knob: ends a wheel or key gesture of TIME WARP
    static constexpr int kSpringMilliseconds = 180;
    static constexpr float kSpringValue = 0.5f;
    static constexpr int kSpringParam = kParamMacroFirst + kMacroTimeWarp;  // springs back when let go

    // Cue markers on a deck's waveform.
    static constexpr int kWaveformInset = 16;  // from the deck panel's left edge
    static constexpr int kWaveformWidth = 540;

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

    // ---- Tempo fields and transient messages (EditorFields.cpp) ----
    // The tempo in a field, clamped to lo..hi, or `fallback` when it holds none; the field is
    // rewritten with the value used.
    double readBpm(int field, double fallback, double lo, double hi);
    // Writes a tempo into a field (when its text differs) and remembers it as shown.
    void showTempo(int field, double value);
    // The field still holds what the editor last wrote into it.
    bool tempoUnchanged(int field) const;
    // The status line and the MIDI panel: the editor's own message until its deadline, then the
    // engine's text.
    std::string shownStatus() const;
    std::string shownMidiStatus() const;
    bool showing(std::uint64_t until) const;  // a transient message is still shown
    void showStatusMessage(const std::string& text);

    // ---- Refresh (EditorRefresh.cpp) ----
    void refresh();
    bool buttonEnabled(const Control& control) const;

    // ---- Actions (EditorActions.cpp) ----
    void activate(Control& control);
    void select(Control& control);
    void commitEdit(Control& control);
    void setParam(int id, float value, bool gesture);
    void saveMidi(int category);
    void saveTake();
    // Sends the deck's source tempo field and key list to the engine as its grid.
    void updateSourceGrid(int deck);
    // The cue marker under a point of the surface as (deck, cue); (-1, -1) when there is none.
    std::pair<int, int> cueAt(int x, int y) const;
    // The mouse on the surface: grabbing, dragging and letting go of a cue marker.
    void surfaceMouse(const MouseEvent& event);
    // Moves the dragged cue to x now (unless it is already there).
    void dragCue(const CueDragPoint& point);
    // A drag step: sent now when no move went out since the last tick, else kept for the next.
    void dragCueStep(const CueDragPoint& point);
    // On each refresh tick: sends the position a drag step kept back.
    void sendPendingCueMove();
    // Ends the cue drag; the engine gets the last position first.
    void endCueDrag();

    // ---- Knobs (EditorKnobs.cpp) ----
    bool knobKey(Knob& knob, const KeyEvent& key);
    void knobMouse(Knob& knob, const MouseEvent& event);
    void knobFocus(Knob& knob, bool gained);
    void knobTimer(Knob& knob, int timerId);
    void bumpKnob(Knob& knob, float delta);
    void resetKnob(Knob& knob);
    void learnKnob(Knob& knob, bool prompt);
    void finishKnob(Knob& knob);
    void finishMomentary(Knob& knob);
    void finishGestures();

    // ---- Painting (EditorPaint.cpp, EditorPaintDeck.cpp, EditorPaintControls.cpp) ----
    void paint(Canvas& canvas);
    void paintDeck(Canvas& canvas, int deck);
    void paintWave(Canvas& canvas, int deck);
    void paintButton(Canvas& canvas, const Control& control, int width, int height, const ButtonState& state);
    void paintKnob(Canvas& canvas, const Knob& knob, int width, int height, bool focused);

    // ---- What the painting reads (EditorPainted.cpp) ----
    PaintedSurface paintedSurface() const;
    PaintedButton paintedButton(const Control& control) const;
    PaintedKnob paintedKnob(const Knob& knob) const;
    // Asks for a repaint of every widget whose look differs from its last repaint's.
    void repaintChanges();
    // The surface alone, after the editor changed what it shows outside a refresh.
    void repaintSurfaceChanges();
    // One knob, after the user changed its look.
    void repaintKnob(Knob& knob);
    // Forgets what was shown, so the next refresh repaints everything.
    void forgetShown();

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
    int dragDeck = -1;      // deck (0 A, 1 B) whose cue is being dragged, -1 none
    int dragCueIndex = -1;  // the dragged cue 0..3, -1 none
    CueDragMoves cueDragMoves;
    Cursor surfaceCursor = Cursor::Arrow;
    // Controls the refresh and the actions need, by identifier (0: none).
    std::array<int, 3> urlEdit{};
    std::array<int, 2> gridBpmEdit{};
    std::array<int, 2> sourceKeyCombo{};
    std::array<int, 2> stemCombo{};
    bool urlTextsSet = false;
    std::map<int, ShownTempo> shownTempo;  // by tempo field
    int targetBpmEdit = 0, keyCombo = 0, modeCombo = 0, barsCombo = 0, fxCombo = 0, buildLengthCombo = 0,
        drumBpmEdit = 0, takeLengthCombo = 0;
    std::string statusMessage;
    std::string midiMessage;
    std::uint64_t statusUntil = 0;
    std::uint64_t midiMessageUntil = 0;
    std::optional<PaintedSurface> shownSurface;  // what the last surface repaint was asked for
};

}  // namespace qrv
