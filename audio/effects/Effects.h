// The performance effects engine: 32 effect modes, eight macros and four builds, run in place on
// the audio path. Nothing here locks, allocates or throws once `prepare` has sized the state.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/effects/CutoffSweep.h"
#include "shared/Types.h"

namespace qrv {

#if defined(__SSE2__)
namespace effect_shapes {
// A sample made safe for the rings and the output, in every lane: max then min hold a finite
// value to -4..4 exactly as std::clamp does (a zero keeps its sign), and the mask makes the
// others 0.
inline __m128 sanitizeLanes(__m128 v) {
    const __m128 finite = _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), v), _mm_set1_ps(std::numeric_limits<float>::max()));
    return _mm_and_ps(_mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-4.0f)), _mm_set1_ps(4.0f)), finite);
}
}  // namespace effect_shapes
#endif

// The effect modes in catalog order: the effect-mode parameter's choice, and the mode's entry in
// effectCatalog.
enum class EffectMode : int {
    BeatRepeat, MicroSlice, ReverseGrid, TapeBrake, BitShred, ClockDrop, RingReactor, FmRobot,
    OctaveDive, PixelArp, LaserFall, FormantVox, AcidSweep, BassVacuum, PhaserHex, MetalComb,
    DubBounce, ScatterDelay, GhostHall, ShimmerSky, FreezeChamber, GranularCloud, VinylWobble, ChorusPrism,
    FlangerJet, TremoloPump, TranceGate, AutoPan, WaveFold, SubDestroyer, StereoShards, SpectralSteps,
};
inline constexpr int kEffectModeCount = 32;

// The number Effects::process takes for a mode.
constexpr int modeNumber(EffectMode mode) { return static_cast<int>(mode); }

// The 32 effect modes in mode order; the effect-mode parameter selects an entry by index.
const std::array<EffectInfo, kEffectModeCount>& effectCatalog();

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

        // Each channel is stored sanitised: non-finite as 0, others held to -4..4.
        void push(const Frame& frame) {
            if (mask == 0) return;
#if defined(__SSE2__)
            // Both channels in one register, without a branch.
            const __m128 held = effect_shapes::sanitizeLanes(_mm_setr_ps(frame[0], frame[1], 0.0f, 0.0f));
            left[writeIndex] = _mm_cvtss_f32(held);
            right[writeIndex] = _mm_cvtss_f32(_mm_shuffle_ps(held, held, _MM_SHUFFLE(1, 1, 1, 1)));
#else
            left[writeIndex] = std::isfinite(frame[0]) ? std::clamp(frame[0], -4.0f, 4.0f) : 0.0f;
            right[writeIndex] = std::isfinite(frame[1]) ? std::clamp(frame[1], -4.0f, 4.0f) : 0.0f;
#endif
            writeIndex = (writeIndex + 1) & mask;
            filled = std::min(filled + 1, mask + 1);
        }

        // push for a frame already sanitised, which it stores as it is.
        void pushSanitised(const Frame& frame) {
            if (mask == 0) return;
            left[writeIndex] = frame[0];
            right[writeIndex] = frame[1];
            writeIndex = (writeIndex + 1) & mask;
            filled = std::min(filled + 1, mask + 1);
        }

        // A delay of 1 is the frame pushed last; nothing older than what was pushed since the
        // last clear or forget is ever returned.
        Frame read(double delay) const { return read(tap(delay)); }

        // What read works out from a delay alone, for a loop that reads one delay many times.
        struct Tap {
            bool silent = true;  // unprepared, or the delay is not finite
            std::uint64_t whole = 0;
            float fraction = 0.0f;
        };
        Tap tap(double delay) const {
            if (mask == 0 || !std::isfinite(delay)) return {};
            // Capacities stay far below 2^63, so the signed conversions (single instructions,
            // unlike the unsigned ones) give the same values.
            const double d = std::clamp(delay, 1.0, static_cast<double>(static_cast<std::int64_t>(mask - 1)));
            const auto whole = static_cast<std::int64_t>(d);
            return {false, static_cast<std::uint64_t>(whole), static_cast<float>(d - static_cast<double>(whole))};
        }
        // read(delay) for tap(delay).
        Frame read(const Tap& tap) const {
            const std::uint64_t i = tap.whole;
            if (tap.silent || filled < i) return {0.0f, 0.0f};
            const float f = tap.fraction;
            const std::uint64_t at = (writeIndex - i) & mask;
            const float a0 = left[at], a1 = right[at];
            if (filled >= i + 1) {
                const std::uint64_t before = (writeIndex - i - 1) & mask;
                return {a0 + (left[before] - a0) * f, a1 + (right[before] - a1) * f};
            }
            return {a0 * (1.0f - f), a1 * (1.0f - f)};
        }
    };

    // Topology-preserving state-variable filter state.
    struct Filter {
        struct Output {
            float low, band, high;
        };
        float ic1 = 0.0f, ic2 = 0.0f;

        Output run(float x, float g, float k) {
            const float band = (ic1 + g * (x - ic2)) / (1.0f + g * (g + k));
            // Finiteness is tested before clamping: a clamp would turn an infinity into a stuck +-32.
            const float next1 = 2.0f * band - ic1;
            const float low = ic2 + g * band;
            const float next2 = 2.0f * low - ic2;
            if (!std::isfinite(next1) || !std::isfinite(next2)) {
                ic1 = ic2 = 0.0f;
                return {0.0f, 0.0f, 0.0f};
            }
            ic1 = flushTiny(std::clamp(next1, -32.0f, 32.0f));
            ic2 = flushTiny(std::clamp(next2, -32.0f, 32.0f));
            return {low, band, x - k * band - low};
        }

    private:
        static float flushTiny(float v) { return std::fabs(v) < 1e-20f ? 0.0f : v; }
    };

    // Eight-line feedback-delay reverb with a Hadamard mix.
    struct Reverb {
        std::array<std::vector<float>, 8> lines;
        std::array<std::uint64_t, 8> positions{};  // of each line where the current run began
        std::array<float, 8> damped{};
        std::uint64_t filled = 0;
        // The ticks of a run advance every line by one without any line wrapping around, so each
        // tick reads and writes at the run's start plus the ticks done.
        std::array<float*, 8> runStart{};
        std::uint64_t runLength = 0, runDone = 0;

        void prepare(double rate);
        void clear();
        void forget();
        Frame tick(const Frame& in, float feedback, float damping);
        // tick, defined in EffectsShapes.h for the effect units' loops to inline.
        [[gnu::always_inline]] inline Frame tickInline(const Frame& in, float feedback, float damping);
        // Whether the next four ticks can run as one tickFour: no line wraps around within them.
        inline bool fourAhead();
        // Four ticks of tickInline on in[0..3], with one feedback and damping amount each, giving
        // out[0..3]; only after fourAhead says so.
        inline void tickFour(const Frame* in, const float* feedback, const float* damping, Frame* out);

    private:
        void startRun();
    };

    Effects() = default;
    Effects(const Effects&) = delete;
    Effects& operator=(const Effects&) = delete;

    // Sizes and clears everything; any rate is accepted (non-finite runs at 48000 Hz, others are
    // limited to 8000..384000 Hz). The block size is not needed: process works any block in
    // stretches of at most kStretch frames.
    void prepare(double sampleRate, int maxBlock);
    void reset();
    void changeProgram(EffectMode mode);

    // Transforms both blocks in place. `macros` are parameters 16..23 raw, `builds` parameters
    // 32..35 switched on, `buildBars` the phrase length (4 below 8, else 8).
    void process(float* left, float* right, int frames, double bpm, double beat, int mode, float mix, float color,
                 const std::array<float, 8>& macros, const std::array<bool, 4>& builds, int buildBars);

    // Filter gain for a cutoff in Hz, limited to 8 Hz .. 0.44 of the rate. It remembers recent
    // results, so like process it belongs to the audio thread.
    float coefficient(double hz) const;

    // One step of a two-tap delay-line pitch shifter reading `ring`; `phase` belongs to the caller.
    Frame pitch(const Ring& ring, double ratio, double& phase, double windowSeconds) const;

    // Read-only views for the engine and for tests.
    double rate() const { return sampleRate; }
    int runningMode() const { return static_cast<int>(mode); }
    float currentWetLevel() const { return wetLevel; }
    bool isPrepared() const { return prepared; }

private:
    // What a pitch shifter works out from its ratio and window: the window in samples and the
    // phase step per sample.
    struct PitchStep {
        double window = 32.0;
        double advance = 0.0;
    };
    PitchStep pitchStep(double ratio, double windowSeconds) const {
        const double window = std::max(windowSeconds * sampleRate, 32.0);
        return {window, (1.0 - ratio) / window};
    }
    // Defined in EffectsShapes.h, which every effect unit includes.
    Frame pitch(const Ring& ring, const PitchStep& step, double& phase) const;

    // A value worked out from one control value, worked out again only when that value changes
    // (to the bit, so a negative zero counts as a change).
    template <class T>
    struct Remembered {
        bool known = false;
        std::uint32_t key = 0;
        T value{};

        template <class Compute>
        const T& get(float input, Compute compute) {
            const auto bits = std::bit_cast<std::uint32_t>(input);
            if (!known || bits != key) {
                value = compute(input);
                key = bits;
                known = true;
            }
            return value;
        }
    };

    // BIT CRUSH's phase step and quantisation levels for one amount.
    struct CrushStep {
        double advance = 0.0;
        float levels = 0.0f;
    };

    // Everything remembered from control values; it depends on the rate, so prepare forgets it.
    // The modes' entries are keyed by the colour (Pixel Arp's by its semitones).
    struct Remembrance {
        Remembered<PitchStep> warp, dive;
        Remembered<float> glitchRepeats;
        Remembered<CrushStep> crush;
        Remembered<float> shredLevels;            // Bit Shred
        Remembered<double> clockStep;             // Clock Drop
        Remembered<double> ringStep, robotStep, chorusStep;  // Ring Reactor, FM Robot, Chorus Prism
        Remembered<PitchStep> divePitch, arpPitch;  // Octave Dive, Pixel Arp
        Remembered<double> grain;                 // Granular Cloud
        Remembered<std::array<float, 3>> formants;  // Formant Vox
        Remembered<double> combDelay;             // Metal Comb
        Remembered<float> subGain, wobbleGain, shardsGain;  // Sub Destroyer, Vinyl Wobble, Stereo Shards
    };

    // Constants of the modes that follow from the rate alone, set by prepare.
    struct RateConstants {
        double robotEnvelope = 0.0;  // FM Robot's envelope follower, 5 ms
        double foldBlocker = 0.0;    // Wave Fold's 12 Hz DC blocker
        double subEnvelope = 0.0;    // Sub Destroyer's envelope follower, 8 ms
        double wowStep = 0.0, flutterStep = 0.0;  // Vinyl Wobble
    };

    // A block is worked in stretches of at most kStretch frames: the smoothed controls of every
    // frame first, then each stage of the chain over the whole stretch in turn. Every stage keeps
    // its own state, so this gives exactly what running the chain frame by frame gives, while each
    // stage's loop is short enough to overlap from frame to frame.
    static constexpr int kStretch = 64;
    struct Stretch {
        std::array<double, kStretch> beat{};
        std::array<float, kStretch> color{}, wet{};
        std::array<std::array<float, kStretch>, 8> macro{};
        std::array<std::array<float, kStretch>, 4> build{};
        std::array<Frame, kStretch> signal{};  // the output of the stage last run
        int switchAt = -1;  // the frame at which the mode asked for takes over, if any
        // The colour, wet level, macros and builds (in that order) that every frame from
        // settledFrom to the end of the rows holds, so that settled controls are written once.
        int settledFrom = kStretch;
        std::array<float, 14> settledValues{};
    };
    struct ControlTargets {
        float mix, color;
        std::array<float, 8> macros;
        std::array<float, 4> builds;
        EffectMode mode;
    };

    void smoothControls(int frames, double& beat, double beatsPerSample, const ControlTargets& targets, bool& controlsMoving);
    // smoothControls for a stretch in which no mode waits to take over.
    void smoothGliding(int frames, double& beat, double beatsPerSample, const ControlTargets& targets, bool& controlsMoving);
    // smoothControls' frames from `from` on once every control has settled; the rows are filled
    // to their end.
    void fillSettled(int from, int frames, double& beat, double beatsPerSample);
    void runProgram(const float* left, const float* right, int frames, EffectMode wanted, double samplesPerBeat);
    Frame program(const Frame& x, double beat, double samplesPerBeat);
    Frame runShapingMode(const Frame& x, double beat, double samplesPerBeat);
    Frame runFilterDelayMode(const Frame& x, double beat, double samplesPerBeat);
    // The modes whose tanh runs two frames to a register over a stretch that stays in them.
    static bool runsDriven(EffectMode mode) { return mode == EffectMode::BitShred || mode == EffectMode::VinylWobble; }
    // runProgram's frames, sanitised in the stretch's signal, for a mode that runsDriven.
    void runDrivenStretch(int frames);
    Frame bitShred(const Frame& driven);
    Frame vinylWobbleUndriven();
    void applyMacros(int frames, double samplesPerBeat);
    void applyBuilds(int frames, int buildBars);

    double sampleRate = 48000.0;
    double beatPos = 0.0;
    float smooth = 0.0f;
    float color = 0.5f;
    float wetLevel = 0.0f;
    EffectMode mode = EffectMode::BeatRepeat;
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
    // The builds' cutoffs: 180 Hz x 100^p, 28 Hz x 48^p, 110 Hz x 65^p and 260 Hz x 14^p.
    CutoffSweepQuad buildSweeps{{180.0, 28.0, 110.0, 260.0}, {100.0, 48.0, 65.0, 14.0}};
    Frame feedbackSend{};
    Frame crushHold{}, echoSmooth{};
    double warpPhase = 0.0, divePhase = 0.0, crushPhase = 0.0;

    // Remembers recent cutoffs: most of them stay put while their controls rest.
    struct CoefficientSlot {
        double hz = -1.0;
        float g = 0.0f;
    };
    mutable std::array<CoefficientSlot, 32> coefficientMemo{};
    struct FilterMacroMemo {
        float p = -2.0f;  // never a real offset
        float g = 0.0f;
    } filterMacroMemo;
    Remembrance remembered;
    RateConstants rateConstants;
    Stretch stretch;
    // Cutoffs that glide with the beat: Acid Sweep, Bass Vacuum, Phaser Hex, and Laser Fall's
    // falling resonance (given in Hz).
    CutoffSweep acidSweep{65.0, 200.0}, vacuumSweep{40.0, 150.0}, phaserSweep{160.0, 28.0}, laserSweep;
    // The FILTER macro's cutoffs while its knob moves: 20 kHz x 0.004^-p below the centre and
    // 35 Hz x 200^p above it.
    CutoffSweep macroLowSweep{20000.0, 0.004}, macroHighSweep{35.0, 200.0};
    // Cutoffs that follow the colour, stepped while it glides: Formant Vox's three, Vinyl
    // Wobble's, Sub Destroyer's and Stereo Shards'.
    std::array<CutoffSweep, 3> formantSweeps;
    CutoffSweep wobbleSweep, subSweep, shardsSweep;
    // GLITCH's draw for the sixteenth it was last made for.
    std::int64_t glitchSixteenth = 0;
    float glitchDraw = -1.0f;  // below every chance: no draw made yet
};

}  // namespace qrv
