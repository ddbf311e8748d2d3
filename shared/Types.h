// Types, constant tables and ids shared by the engine, the render tool and the desktop app.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qrv {

// Stereo 32-bit float audio at its own rate. Its length in frames is that of the shorter channel.
struct StereoBuffer {
    double sampleRate = 48000.0;
    std::array<std::vector<float>, 2> channels;

    std::size_t frames() const { return std::min(channels[0].size(), channels[1].size()); }
};

// One loop start. A score above 0 marks a usable loop; 0 an unavailable or fallback cue.
struct Cue {
    double start = 0.0;
    double score = 0.0;
    std::string label = "Loop";
};

struct ChromaFrame {
    double time = 0.0;
    std::array<float, 12> chroma{};
    float rms = 0.0f;
};

// What the analysis finds in one track.
struct AnalysisResult {
    double bpm = 120.0;
    double gridOffset = 0.0;
    double tempoConfidence = 0.0;
    double keyConfidence = 0.0;
    int key = 0;
    bool minor = false;
    std::vector<double> downbeats;
    std::vector<Cue> sections;
    std::array<Cue, 4> cues{};
    std::vector<ChromaFrame> frames;
    std::vector<float> waveform;
    std::string summary;
};

struct MidiNote {
    double start = 0.0;   // beats
    double length = 0.0;  // beats
    int pitch = 60;
    int velocity = 100;
    int channel = 0;
};

struct MidiPattern {
    std::string name;
    double bpm = 120.0;
    int bars = 8;
    std::vector<MidiNote> notes;
};

enum class MidiCategory : int { Bass = 0, Melody = 1, Chords = 2 };

struct EffectInfo {
    const char* name;
    const char* description;
};

inline constexpr std::array<const char*, 12> kNoteNames = {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

inline constexpr std::array<const char*, 4> kStemNames = {"Full mix", "Vocals", "Drums", "Instruments"};

inline constexpr std::array<const char*, 4> kBuildNames = {"FILTER LIFT", "BASS VACUUM", "RESONANCE RISE",
                                                           "SPECTRAL GATE"};

inline constexpr std::array<const char*, 8> kMacroNames = {"TIME WARP", "GLITCH", "BIT CRUSH", "FILTER",
                                                           "PITCH DIVE", "SPACE", "FEEDBACK", "WIDTH"};

// The effect modes' names, in the effect-mode parameter's order (the catalog's order).
inline constexpr std::array<const char*, 32> kEffectNames = {"Beat Repeat", "Micro Slice", "Reverse Grid", "Tape Brake",
                                                             "Bit Shred", "Clock Drop", "Ring Reactor", "FM Robot",
                                                             "Octave Dive", "Pixel Arp", "Laser Fall", "Formant Vox",
                                                             "Acid Sweep", "Bass Vacuum", "Phaser Hex", "Metal Comb",
                                                             "Dub Bounce", "Scatter Delay", "Ghost Hall", "Shimmer Sky",
                                                             "Freeze Chamber", "Granular Cloud", "Vinyl Wobble",
                                                             "Chorus Prism", "Flanger Jet", "Tremolo Pump",
                                                             "Trance Gate", "Auto Pan", "Wave Fold", "Sub Destroyer",
                                                             "Stereo Shards", "Spectral Steps"};

inline constexpr std::array<float, 8> kMacroDefaults = {0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f};

// Positions in kMacroNames: a macro's parameter is kParamMacroFirst plus its position, and the
// effects take the macros' values in this order.
inline constexpr int kMacroTimeWarp = 0, kMacroGlitch = 1, kMacroBitCrush = 2, kMacroFilter = 3, kMacroPitchDive = 4,
                     kMacroSpace = 5, kMacroFeedback = 6, kMacroWidth = 7;
// Positions in kBuildNames, likewise from kParamBuildFirst.
inline constexpr int kBuildFilterLift = 0, kBuildBassVacuum = 1, kBuildResonanceRise = 2, kBuildSpectralGate = 3;

// Whether each named position holds its name in `names`.
template <std::size_t N>
constexpr bool namedAt(const std::array<const char*, N>& names,
                       std::initializer_list<std::pair<int, std::string_view>> positions) {
    for (const auto& [at, name] : positions)
        if (at < 0 || static_cast<std::size_t>(at) >= N || names[static_cast<std::size_t>(at)] != name) return false;
    return positions.size() == N;
}
static_assert(namedAt(kMacroNames, {{kMacroTimeWarp, "TIME WARP"}, {kMacroGlitch, "GLITCH"}, {kMacroBitCrush, "BIT CRUSH"},
                                    {kMacroFilter, "FILTER"}, {kMacroPitchDive, "PITCH DIVE"}, {kMacroSpace, "SPACE"},
                                    {kMacroFeedback, "FEEDBACK"}, {kMacroWidth, "WIDTH"}}));
static_assert(namedAt(kBuildNames, {{kBuildFilterLift, "FILTER LIFT"}, {kBuildBassVacuum, "BASS VACUUM"},
                                    {kBuildResonanceRise, "RESONANCE RISE"}, {kBuildSpectralGate, "SPECTRAL GATE"}}));

// Parameter ids: 384 floats 0..1 that the editor, the render tool and the engine address alike.
inline constexpr int kParamCount = 384;
enum ParamId : int {
    kParamTargetTempo = 0,    // 40 + 180 v BPM
    kParamTargetKey = 1,      // [11 v], 0 = C
    kParamTargetMode = 2,     // minor when on
    kParamMasterLevel = 3,
    kParamHostLock = 4,
    kParamLoopLength = 5,     // 2^[3 v] bars
    kParamLaunchQuantize = 6,
    kParamEffectMode = 7,     // [31 v]
    kParamEffectMix = 8,
    kParamEffectColour = 9,
    kParamChopScrew = 10,
    kParamBuildLength = 11,   // 8 bars when on, else 4
    kParamMacroFirst = 16,    // 16..23 in kMacroNames order
    kParamBuildFirst = 32,    // 32..35 in kBuildNames order
    kParamPadFirst = 48,      // 48..51 deck A cues 0..3, 52..55 deck B
    kParamDeckALevel = 64,
    kParamDeckBLevel = 65,
    kParamDeckAMute = 66,
    kParamDeckBMute = 67,
    kParamDeckAStem = 68,     // [3 v] into kStemNames
    kParamDeckBStem = 69,
    kParamDrumLevel = 70,
    kParamDrumLoop = 71,
    kParamTakeLength = 72,    // 16 * 2^[2 v] bars
    kParamMidiCcFirst = 256,  // 256..383: incoming controllers 0..127
};

// What a user interface sees of one deck.
struct DeckView {
    std::string title = "Load a track";
    std::string status = "Ready for audio";
    // The message of the deck's last failed job, kept until its next job starts; empty otherwise.
    std::string failure;
    std::string path;
    std::string source;
    double duration = 0.0;
    double bpm = 120.0;
    double gridOffset = 0.0;
    double tempoConfidence = 0.0;
    double keyConfidence = 0.0;
    int key = 0;
    bool minor = false;
    bool loaded = false;
    bool busy = false;
    bool stemsReady = false;
    float progress = 0.0f;
    float peak = 0.0f;
    float playhead = 0.0f;
    std::array<Cue, 4> cues{};
    std::array<bool, 4> loopOn{};
    std::vector<float> waveform;
};

// The engine state a user interface reads, returned by value from UiModel::snapshot.
struct UiSnapshot {
    std::array<DeckView, 3> decks{};
    std::array<float, kParamCount> params{};
    std::array<int, 8> midiCc = {20, 21, 22, 23, 24, 25, 26, 27};
    std::string status = "Ready";
    std::string midiStatus = "Generate a new musical idea from both decks";
    bool workerBusy = false;
    bool takeArmed = false;
    bool takeReady = false;
    bool takeExporting = false;
    std::string takeStatus = "Record a 4/4 take";
    int learnSlot = -1;
    float outputLevel = 0.0f;
};

// How a user interface drives the engine. No operation waits for the worker or raises on bad input.
class UiModel {
public:
    virtual ~UiModel() = default;
    virtual UiSnapshot snapshot() const = 0;
    virtual void setParameter(int id, float value) = 0;
    virtual void beginGesture(int id) = 0;
    virtual void endGesture(int id) = 0;
    virtual void loadFile(int deck, const std::string& path) = 0;
    virtual void importYouTube(int deck, const std::string& link) = 0;
    virtual void setDrumBpm(double bpm) = 0;
    virtual void armTake() = 0;
    virtual void cancelTake() = 0;
    virtual void exportTake(const std::string& path) = 0;
    virtual void randomize(int deck) = 0;
    virtual void moveCue(int deck, int cue, double seconds, bool snap) = 0;
    virtual void setSourceGrid(int deck, double bpm, double gridOffset, int key, bool minor) = 0;
    virtual void separateStems(int deck) = 0;
    virtual void exportMidi(MidiCategory category, const std::string& path, int bars) = 0;
    virtual void learnMidi(int slot) = 0;
    virtual void stopAll() = 0;
    virtual void loadDemo() = 0;
};

}  // namespace qrv
