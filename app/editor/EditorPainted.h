// What the painting of the editor surface, of a button and of a knob reads, gathered in records
// that compare with ==. The refresh keeps the record each widget was last repainted for and asks
// for a repaint only when the new one differs, so an editor whose engine and user sit still costs
// no painting at all.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "app/editor/EditorHost.h"

namespace qrv {

// A number compared by its bits: a NaN equals itself, so an unknown value does not count as a
// change on every refresh.
template <typename T>
struct SameBits {
    static_assert(std::is_floating_point_v<T>);
    T value{};
    bool operator==(const SameBits& other) const { return std::memcmp(&value, &other.value, sizeof(T)) == 0; }
};

// Peak values compared by their bits, for the same reason.
struct SameSamples {
    std::vector<float> values;
    bool operator==(const SameSamples& other) const {
        return values.size() == other.values.size() &&
               (values.empty() || std::memcmp(values.data(), other.values.data(), values.size() * sizeof(float)) == 0);
    }
};

// The texts and the lamp of one deck panel.
struct PaintedDeckTexts {
    std::string title, status, failure;
    SameBits<double> duration, bpm;
    int key = 0;
    bool minor = false, loaded = false, busy = false, stemsReady = false;
    bool operator==(const PaintedDeckTexts&) const = default;
};

// One deck's waveform with its marks. Values that are not drawn in the deck's present state (the
// playhead while no loop plays, the progress and status while no job runs) are left at zero.
struct PaintedWave {
    bool loaded = false, busy = false;
    SameBits<double> duration, bpm, gridOffset;
    std::array<SameBits<double>, 4> cueStarts{};
    std::array<bool, 4> loopOn{};
    int loopBars = 0;
    SameBits<float> playhead, progress;
    std::string status;
    SameSamples waveform;
    bool operator==(const PaintedWave&) const = default;
};

// The editor surface, texts as they are shown, in the parts that are repainted on their own.
struct PaintedSurface {
    bool hostLock = false, screw = false;
    std::array<PaintedDeckTexts, 2> deckTexts;
    std::array<PaintedWave, 2> waves;
    std::string midiText;
    std::string statusText;
    bool statusTransient = false;
    int meterSegments = 0;
    std::string drumStatus;
    std::string takeText;
    bool takeArmed = false;
    bool operator==(const PaintedSurface&) const = default;
};

// An owner-drawn button beside what the host knows of it (pressed, focused). The loop pad fields
// are left at zero for other buttons.
struct PaintedButton {
    std::string label;
    bool enabled = true;
    bool set = false;  // its parameter is at least 0.5
    bool playing = false, loaded = false;
    SameBits<double> cueStart;
    int loopBars = 0;
    bool operator==(const PaintedButton&) const = default;
};

// The areas of the surface whose look differs between two records: each part's area holds every
// pixel its values change.
std::vector<Rect> changedAreas(const PaintedSurface& was, const PaintedSurface& now);

struct PaintedKnob {
    SameBits<float> value;
    bool dragging = false, hover = false, focused = false, learning = false;
    int controller = 0;  // the MIDI CC bound to its learn slot
    bool operator==(const PaintedKnob&) const = default;
};

}  // namespace qrv
