// Types, constant tables and ids shared by the engine, the render tool and the desktop app.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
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

inline constexpr std::array<float, 8> kMacroDefaults = {0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f};

}  // namespace qrv
