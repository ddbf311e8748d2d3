// The editor's layout: every native control and knob with its kind, action, caption or list items,
// rectangle, parameter, deck and index, in creation order (which is also the Tab order).
#pragma once

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "app/editor/Canvas.h"
#include "app/editor/EditorHost.h"

namespace qrv {

inline constexpr int kEditorWidth = 1200;
inline constexpr int kEditorHeight = 972;
inline constexpr std::array<int, 2> kDeckX = {20, 608};  // left edges of the deck A and deck B panels

// What each part of the surface's painting covers, anti-aliased edges and texts cut off at their
// rectangles included: the header, the two deck panels, the performance, build and MIDI sections,
// the status line with the output meter, and the drums and take section. A repaint of areas
// elsewhere leaves a part out.
inline constexpr RectF kHeaderArea{20, 9, 1034, 80};
inline constexpr std::array<RectF, 2> kDeckAreas = {RectF{19, 107, 574, 362}, RectF{607, 107, 574, 362}};
inline constexpr RectF kPerformanceArea{19, 483, 1162, 190};
inline constexpr RectF kBuildArea{19, 685, 702, 124};
inline constexpr RectF kMidiArea{735, 685, 446, 124};
inline constexpr RectF kStatusArea{23, 818, 1153, 25};
inline constexpr RectF kDrumsArea{19, 852, 1162, 106};

// A drop-down list's closed field: its 22-pixel selection field inside the frame.
inline constexpr int kListFieldHeight = 28;
inline constexpr int kListOpenHeight = 340;
inline constexpr int kLinkTextLimit = 4096;
inline constexpr int kFieldTextLimit = 12;

// What a control does (the numbers mean nothing outside the program).
enum class ControlAction : int {
    UrlEdit = 0,
    TargetBpmEdit = 1,
    KeySelect = 2,
    ModeSelect = 3,
    BarsSelect = 4,
    EffectSelect = 5,
    BuildLengthSelect = 6,
    ToggleParameter = 7,
    LoadFile = 8,
    ImportLink = 9,
    Randomize = 10,
    GridBpmEdit = 11,
    SourceKeySelect = 12,
    StemSourceSelect = 13,
    SeparateStems = 14,
    ExportMidi = 15,
    LoadDemo = 16,
    StopAll = 17,
    DrumBpmEdit = 18,
    TakeLengthSelect = 19,
    RecordTake = 20,
    SaveTake = 21,
};

// The editor field that keeps a control for the refresh and the actions (per deck where the
// control belongs to one).
enum class ControlSlot {
    None,
    TargetBpmEdit,
    KeyCombo,
    ModeCombo,
    BarsCombo,
    FxCombo,
    BuildLengthCombo,
    DrumBpmEdit,
    TakeLengthCombo,
    UrlEdit,
    GridBpmEdit,
    SourceKeyCombo,
    StemCombo,
};

struct ControlLayout {
    ControlKind kind = ControlKind::Button;
    ControlAction action = ControlAction::ToggleParameter;
    std::string label;
    Rect rect;  // for a drop-down list the height is that of the opened list
    int param = -1;
    int deck = -1;
    int index = 0;
    std::vector<std::string> items;
    std::string cueBanner;
    ControlSlot slot = ControlSlot::None;
};

struct KnobLayout {
    int index = 0;
    int param = 0;
    std::string label;
    Rect rect;
    float defaultValue = 0.0f;
    Argb colour = 0;
    int learnSlot = -1;
    bool compact = false;
};

using LayoutEntry = std::variant<ControlLayout, KnobLayout>;

// The 51 controls and 14 knobs in creation order.
const std::vector<LayoutEntry>& editorLayout();

// The 14 knobs by their index.
const std::array<KnobLayout, 14>& knobTable();

// List items.
std::vector<std::string> targetKeyItems();   // C .. B
std::vector<std::string> sourceKeyItems();   // C major .. B major, C minor .. B minor
std::vector<std::string> stemSourceItems();  // Full mix, Vocals, Drums, Instruments
std::vector<std::string> effectItems();      // the 32 effect names in mode order

}  // namespace qrv
