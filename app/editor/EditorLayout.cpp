/*
 * Builds the fixed tables from which the editor's controls and knobs are made. Small helpers fill
 * in one entry per kind of control, and makeLayout strings the entries together row by row,
 * calling addDeck for each of the two decks. Knobs are defined once in their own table and copied
 * into the layout at the place where they should come in the order. Both tables are built on first
 * use and then handed out by reference, unchanged. Moving a push_back therefore changes the
 * creation and Tab order, even when the rectangles stay the same.
 */
#include "app/editor/EditorLayout.h"

#include "app/editor/Palette.h"
#include "shared/Types.h"

namespace qrv {

namespace {

using A = ControlAction;
using S = ControlSlot;

// Leaves param at -1 and index at 0. The slot, together with the deck where there is one, says
// which editor field keeps the control.
ControlLayout edit(A action, Rect rect, int deck, S slot, std::string cueBanner = {}) {
    ControlLayout c;
    c.kind = ControlKind::Edit;
    c.action = action;
    c.rect = rect;
    c.deck = deck;
    c.slot = slot;
    c.cueBanner = std::move(cueBanner);
    return c;
}

// Takes no height, because each list gets the opened height. A source key list at y 342 thus
// reaches down to 682 on paper, across the pads at 389, though closed it takes up only 28 pixels.
ControlLayout list(A action, int x, int y, int width, std::vector<std::string> items, int deck, S slot) {
    ControlLayout c;
    c.kind = ControlKind::DropList;
    c.action = action;
    c.rect = {x, y, width, kListOpenHeight};
    c.deck = deck;
    c.items = std::move(items);
    c.slot = slot;
    return c;
}

// Sets no slot, so buttons keep ControlSlot::None. A param or deck of -1 means the button has
// none.
ControlLayout button(A action, std::string label, Rect rect, int param = -1, int deck = -1, int index = 0) {
    ControlLayout c;
    c.kind = ControlKind::Button;
    c.action = action;
    c.label = std::move(label);
    c.rect = rect;
    c.param = param;
    c.deck = deck;
    c.index = index;
    return c;
}

// Each knob's first field must equal its place in the array, since makeLayout picks knobs by
// position.
std::array<KnobLayout, 14> makeKnobTable() {
    std::array<KnobLayout, 14> knobs{};
    for (int i = 0; i < 8; ++i) {
        // Knobs are 93 wide at a pitch of 105, leaving 12 pixels between them: knob 3 runs from
        // 351 to 444 and knob 4 starts at 456. The second-to-last value is the MIDI learn slot,
        // which only these eight have; the others carry -1.
        knobs[i] = {i, kParamMacroFirst + i, kMacroNames[i], {36 + 105 * i, 550, 93, 112}, kMacroDefaults[i],
                    i < 4 ? kCyan : kViolet, i, false};
    }
    knobs[8] = {8, kParamMasterLevel, "MASTER", {785, 11, 78, 86}, 0.65f, kCyan, -1, true};
    knobs[9] = {9, kParamEffectMix, "FX MIX", {902, 551, 112, 110}, 0.0f, kViolet, -1, false};
    knobs[10] = {10, kParamEffectColour, "FX COLOR", {1040, 551, 112, 110}, 0.5f, kViolet, -1, false};
    knobs[11] = {11, kParamDeckALevel, "DECK A", {615, 866, 65, 82}, 0.8f, kCyan, -1, true};
    knobs[12] = {12, kParamDeckBLevel, "DECK B", {681, 866, 65, 82}, 0.8f, kViolet, -1, true};
    knobs[13] = {13, kParamDrumLevel, "DRUMS", {747, 866, 65, 82}, 0.72f, kCyan, -1, true};
    return knobs;
}

// Works for decks 0 and 1 only, as kDeckX has two entries. The rows run from x0 + 16 to x0 + 556,
// the same 540 pixels as the waveform, so a change of one width has to be made up within its row.
void addDeck(std::vector<LayoutEntry>& layout, int deck) {
    const int x0 = kDeckX[deck];
    layout.push_back(edit(A::UrlEdit, {x0 + 16, 156, 346, 28}, deck, S::UrlEdit, "Paste a YouTube URL"));
    layout.push_back(button(A::ImportLink, "IMPORT", {x0 + 370, 156, 80, 28}, -1, deck));
    layout.push_back(button(A::LoadFile, "LOAD FILE", {x0 + 458, 156, 98, 28}, -1, deck));
    layout.push_back(edit(A::GridBpmEdit, {x0 + 16, 342, 58, 28}, deck, S::GridBpmEdit));
    layout.push_back(list(A::SourceKeySelect, x0 + 82, 342, 108, sourceKeyItems(), deck, S::SourceKeyCombo));
    layout.push_back(list(A::StemSourceSelect, x0 + 198, 342, 126, stemSourceItems(), deck, S::StemCombo));
    layout.push_back(button(A::SeparateStems, "SEPARATE", {x0 + 332, 342, 102, 28}, -1, deck));
    layout.push_back(button(A::Randomize, "RANDOMIZE", {x0 + 442, 342, 114, 28}, -1, deck));
    for (int j = 0; j < 4; ++j) {
        // The pad's text is painted, so the caption stays empty.
        layout.push_back(button(A::ToggleParameter, "", {x0 + 16 + 137 * j, 389, 129, 60},
                                kParamPadFirst + 4 * deck + j, deck, j));
    }
}

std::vector<LayoutEntry> makeLayout() {
    const auto& knobs = knobTable();
    std::vector<LayoutEntry> layout;

    // Header row.
    layout.push_back(edit(A::TargetBpmEdit, {286, 38, 66, 28}, -1, S::TargetBpmEdit));
    layout.push_back(list(A::KeySelect, 364, 38, 60, targetKeyItems(), -1, S::KeyCombo));
    layout.push_back(list(A::ModeSelect, 434, 38, 88, {"Major", "Minor"}, -1, S::ModeCombo));
    layout.push_back(list(A::BarsSelect, 532, 38, 60, {"1", "2", "4", "8"}, -1, S::BarsCombo));
    layout.push_back(button(A::ToggleParameter, "HOST", {606, 38, 76, 28}, kParamHostLock));
    layout.push_back(button(A::ToggleParameter, "SNAP", {692, 38, 72, 28}, kParamLaunchQuantize));
    // The master knob is entered here, not with the other knobs, so that Tab reaches it between
    // SNAP and CHOP + SCREW.
    layout.push_back(knobs[8]);
    layout.push_back(button(A::ToggleParameter, "CHOP + SCREW", {878, 20, 176, 36}, kParamChopScrew));
    layout.push_back(button(A::LoadDemo, "LOAD DEMO", {1066, 20, 112, 32}));
    layout.push_back(button(A::StopAll, "STOP ALL", {1066, 62, 112, 30}));

    addDeck(layout, 0);
    addDeck(layout, 1);

    // Performance section.
    for (int i = 0; i < 8; ++i) layout.push_back(knobs[i]);
    layout.push_back(list(A::EffectSelect, 896, 514, 267, effectItems(), -1, S::FxCombo));
    layout.push_back(knobs[9]);
    layout.push_back(knobs[10]);
    layout.push_back(list(A::BuildLengthSelect, 620, 699, 76, {"4 bars", "8 bars"}, -1, S::BuildLengthCombo));
    for (int i = 0; i < 4; ++i) {
        // The pitch of 167 leaves 8 pixels between buttons. The last one runs from 537 to 696,
        // level with the right edge of the build length list above.
        layout.push_back(button(A::ToggleParameter, kBuildNames[i], {36 + 167 * i, 738, 159, 48}, kParamBuildFirst + i));
    }
    // The three export buttons share one action and have neither param nor deck; only the index 0,
    // 1 or 2 tells them apart.
    layout.push_back(button(A::ExportMidi, "BASS", {752, 734, 128, 36}, -1, -1, 0));
    layout.push_back(button(A::ExportMidi, "MELODY", {890, 734, 128, 36}, -1, -1, 1));
    layout.push_back(button(A::ExportMidi, "CHORDS", {1028, 734, 136, 36}, -1, -1, 2));

    // Drums and take row.
    layout.push_back(edit(A::UrlEdit, {36, 889, 265, 28}, 2, S::UrlEdit, "YouTube link for a drums-only source"));
    layout.push_back(button(A::ImportLink, "IMPORT", {307, 889, 72, 28}, -1, 2));
    layout.push_back(button(A::LoadFile, "DRUM FILE", {385, 889, 81, 28}, -1, 2));
    layout.push_back(edit(A::DrumBpmEdit, {472, 889, 55, 28}, -1, S::DrumBpmEdit));
    layout.push_back(button(A::ToggleParameter, "LOOP", {534, 889, 62, 28}, kParamDrumLoop, 2));
    layout.push_back(knobs[11]);
    layout.push_back(knobs[12]);
    layout.push_back(knobs[13]);
    layout.push_back(
        list(A::TakeLengthSelect, 837, 889, 85, {"16 bars", "32 bars", "64 bars"}, -1, S::TakeLengthCombo));
    // Toggles the same parameter as SNAP in the header, so the two buttons are two views of one
    // setting.
    layout.push_back(button(A::ToggleParameter, "QUANTIZE", {928, 889, 77, 28}, kParamLaunchQuantize));
    layout.push_back(button(A::RecordTake, "REC", {1011, 889, 62, 28}));
    layout.push_back(button(A::SaveTake, "SAVE MP3", {1079, 889, 83, 28}));
    return layout;
}

}  // namespace

// The static is built once, on the first call, and lives until the program ends, so callers may
// keep the reference.
const std::array<KnobLayout, 14>& knobTable() {
    static const std::array<KnobLayout, 14> knobs = makeKnobTable();
    return knobs;
}

// The first call also builds the knob table, because makeLayout reads it.
const std::vector<LayoutEntry>& editorLayout() {
    static const std::vector<LayoutEntry> layout = makeLayout();
    return layout;
}

std::vector<std::string> targetKeyItems() { return {kNoteNames.begin(), kNoteNames.end()}; }

std::vector<std::string> sourceKeyItems() {
    std::vector<std::string> items;
    // The mode is the outer loop, so all major keys come first. An item's position is the mode, 0
    // or 1, times the number of notes, plus the note's position; swapping the loops would change
    // what every position means.
    for (const char* mode : {" major", " minor"}) {
        for (const char* note : kNoteNames) items.push_back(std::string(note) + mode);
    }
    return items;
}

std::vector<std::string> stemSourceItems() { return {kStemNames.begin(), kStemNames.end()}; }

std::vector<std::string> effectItems() { return {kEffectNames.begin(), kEffectNames.end()}; }

}  // namespace qrv
