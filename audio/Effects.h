// The performance effects engine: 32 effect modes, eight macros and four builds, run in place on
// the audio path. Nothing here locks, allocates or throws once `prepare` has sized the state.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "shared/Types.h"

namespace qrv {

// The 32 effect modes in mode order; the effect-mode parameter selects an entry by index.
const std::array<EffectInfo, 32>& effectCatalog();

class Effects {
public:
    // One stereo frame: left, then right.
    using Frame = std::array<float, 2>;

    // Stereo delay ring with a power-of-two capacity and interpolated reads.
    struct Ring {
        std::vector<float> left, right;
        std::uint64_t writeIndex = 0;
        std::uint64_t mask = 0;    // capacity - 1; 0 until prepared
        std::uint64_t filled = 0;  // frames pushed since the last clear or forget, at most the capacity

        void prepare(double seconds, double rate);
        void clear();
        void forget();
        void push(const Frame& frame);
        Frame read(double delay) const;  // a delay of 1 is the frame pushed last
    };

    // Topology-preserving state-variable filter state.
    struct Filter {
        struct Output {
            float low, band, high;
        };
        float ic1 = 0.0f, ic2 = 0.0f;

        Output run(float x, float g, float k);
    };

    // Eight-line feedback-delay reverb with a Hadamard mix.
    struct Reverb {
        std::array<std::vector<float>, 8> lines;
        std::array<std::uint64_t, 8> positions{};
        std::array<float, 8> damped{};
        std::uint64_t filled = 0;

        void prepare(double rate);
        void clear();
        void forget();
        Frame tick(const Frame& in, float feedback, float damping);
    };

    Effects() = default;
    Effects(const Effects&) = delete;
    Effects& operator=(const Effects&) = delete;

    // Sizes and clears everything; any rate is accepted (non-finite runs at 48000 Hz, others are
    // limited to 8000..384000 Hz). The block size is not needed: process works sample by sample.
    void prepare(double sampleRate, int maxBlock);
    void reset();
    void changeProgram(int mode);

    // Transforms both blocks in place. `macros` are parameters 16..23 raw, `builds` parameters
    // 32..35 switched on, `buildBars` the phrase length (4 below 8, else 8).
    void process(float* left, float* right, int frames, double bpm, double beat, int mode, float mix, float color,
                 const std::array<float, 8>& macros, const std::array<bool, 4>& builds, int buildBars);

    // Filter gain for a cutoff in Hz, limited to 8 Hz .. 0.44 of the rate.
    float coefficient(double hz) const;

    // One step of a two-tap delay-line pitch shifter reading `ring`; `phase` belongs to the caller.
    Frame pitch(const Ring& ring, double ratio, double& phase, double windowSeconds) const;

    // Read-only views for the engine and for tests.
    double rate() const { return sampleRate; }
    int runningMode() const { return mode; }
    float currentWetLevel() const { return wetLevel; }
    bool isPrepared() const { return prepared; }

private:
    Frame program(const Frame& x, double beat, double samplesPerBeat);
    Frame runShapingMode(const Frame& x, double beat, double samplesPerBeat);
    Frame runFilterDelayMode(const Frame& x, double beat, double samplesPerBeat);
    Frame applyMacros(Frame x, double beat, double samplesPerBeat);
    Frame applyBuilds(Frame x, double beat, int buildBars);

    double sampleRate = 48000.0;
    double beatPos = 0.0;
    float smooth = 0.0f;
    float color = 0.5f;
    float wetLevel = 0.0f;
    int mode = 0;
    bool prepared = false;
    bool frozen = false;
    std::array<float, 8> macro = kMacroDefaults;
    std::array<float, 4> build{};
    Ring input, feedback;
    Ring warp, glitch, dive, echo;
    Ring freeze;
    Reverb programReverb;
    Reverb spaceReverb;
    std::array<double, 28> modeState{};
    std::array<Filter, 2> macroFilter{};
    std::array<std::array<Filter, 2>, 4> buildFilter{};
    Frame feedbackSend{};
    Frame crushHold{}, echoSmooth{};
    double warpPhase = 0.0, divePhase = 0.0, crushPhase = 0.0;
};

}  // namespace qrv
