// The effects engine: preparation, reset, the glide between modes and the per-sample chain.
#include "audio/effects/Effects.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QRV_HAVE_MXCSR 1
#endif

#include "audio/effects/EffectsShapes.h"

namespace qrv {
namespace {

using namespace effect_shapes;

// Each mode beside its name and what it does: the rows must stand in the order of EffectMode,
// each with the name the shared header gives its position.
struct CatalogRow {
    EffectMode mode;
    std::string_view name;
    const char* description;
};

constexpr std::array<CatalogRow, kEffectModeCount> kCatalogRows = {{
    {EffectMode::BeatRepeat, "Beat Repeat", "Tempo-locked first-slice repeats, from doubles to sixteenths."},
    {EffectMode::MicroSlice, "Micro Slice", "Short windowed grains with deterministic rhythmic position jumps."},
    {EffectMode::ReverseGrid, "Reverse Grid", "Previous audio read backwards in tempo-locked slices."},
    {EffectMode::TapeBrake, "Tape Brake", "A slowing read head brakes to a stop and restarts on the grid."},
    {EffectMode::BitShred, "Bit Shred", "Driven amplitude quantization from twelve bits down to two."},
    {EffectMode::ClockDrop, "Clock Drop", "Variable sample-and-hold clock for aliasing and pixel edges."},
    {EffectMode::RingReactor, "Ring Reactor", "Bipolar sine multiplication with a tunable metallic carrier."},
    {EffectMode::FmRobot, "FM Robot", "Input-driven phase modulation with an envelope-following carrier."},
    {EffectMode::OctaveDive, "Octave Dive", "Crossfaded granular pitch descent, five to twenty-four semitones."},
    {EffectMode::PixelArp, "Pixel Arp", "Eight-step pitched audio arpeggio with a quantized chiptune gate."},
    {EffectMode::LaserFall, "Laser Fall", "Tempo-triggered falling resonator and descending ring carrier."},
    {EffectMode::FormantVox, "Formant Vox", "Three parallel vocal resonators morphing through five vowels."},
    {EffectMode::AcidSweep, "Acid Sweep", "Driven resonant low-pass with a two-beat logarithmic sweep."},
    {EffectMode::BassVacuum, "Bass Vacuum", "Rising rhythmic high-pass removes the floor each beat."},
    {EffectMode::PhaserHex, "Phaser Hex", "Six all-pass stages with a moving feedback notch pattern."},
    {EffectMode::MetalComb, "Metal Comb", "Short damped feedback comb tuned into metallic resonances."},
    {EffectMode::DubBounce, "Dub Bounce", "Damped tempo-synced ping-pong echo with bounded feedback."},
    {EffectMode::ScatterDelay, "Scatter Delay", "Five asymmetric rhythmic taps with an additional feedback echo."},
    {EffectMode::GhostHall, "Ghost Hall", "Eight-line orthogonal feedback reverb with adjustable damping."},
    {EffectMode::ShimmerSky, "Shimmer Sky", "Octave-up grains feed a diffuse bright reverberation network."},
    {EffectMode::FreezeChamber, "Freeze Chamber", "A captured audio window sustains through a diffuse chamber."},
    {EffectMode::GranularCloud, "Granular Cloud", "Four overlapping grains with independent pitch and stereo placement."},
    {EffectMode::VinylWobble, "Vinyl Wobble", "Slow wow, fast flutter, bandwidth loss and gentle saturation."},
    {EffectMode::ChorusPrism, "Chorus Prism", "Three independently offset stereo modulation voices."},
    {EffectMode::FlangerJet, "Flanger Jet", "Very short moving delay with negative regenerative feedback."},
    {EffectMode::TremoloPump, "Tremolo Pump", "Beat-synced sidechain-style duck and exponential recovery."},
    {EffectMode::TranceGate, "Trance Gate", "Three sixteen-step patterns with softened pulse edges."},
    {EffectMode::AutoPan, "Auto Pan", "Equal-power stereo motion locked to the musical beat."},
    {EffectMode::WaveFold, "Wave Fold", "Periodic nonlinear folding, asymmetric drive and DC removal."},
    {EffectMode::SubDestroyer, "Sub Destroyer", "Asymmetric clipping plus a filtered divide-by-two sub voice."},
    {EffectMode::StereoShards, "Stereo Shards", "Frequency-separated stereo decorrelation and rhythmic movement."},
    {EffectMode::SpectralSteps, "Spectral Steps", "Eight-note resonant band-pass sequencer with gated upper air."},
}};

constexpr bool rowsInModeOrder() {
    if (kEffectNames.size() != kCatalogRows.size()) return false;
    for (std::size_t i = 0; i < kCatalogRows.size(); ++i)
        if (static_cast<std::size_t>(kCatalogRows[i].mode) != i || kCatalogRows[i].name != kEffectNames[i]) return false;
    return true;
}
static_assert(rowsInModeOrder(), "the catalog lists the modes in the order of EffectMode, by their shared names");

constexpr std::array<EffectInfo, kEffectModeCount> catalogOf(const std::array<CatalogRow, kEffectModeCount>& rows) {
    std::array<EffectInfo, kEffectModeCount> infos{};
    for (std::size_t i = 0; i < rows.size(); ++i) infos[i] = {kEffectNames[i], rows[i].description};
    return infos;
}

constexpr std::array<EffectInfo, kEffectModeCount> kCatalog = catalogOf(kCatalogRows);

// Modes built on the filter, the delay rings and the reverb; the others slice, pitch, level or shape.
constexpr bool isFilterDelayMode(EffectMode mode) {
    using enum EffectMode;
    return (mode >= LaserFall && mode <= FreezeChamber) || (mode >= VinylWobble && mode <= FlangerJet) || mode == StereoShards ||
           mode == SpectralSteps;
}

// Flush-to-zero and denormals-are-zero for the duration of one block, so long decaying tails
// never fall onto the slow subnormal path. The caller's control word is restored afterwards.
class DenormalGuard {
public:
#ifdef QRV_HAVE_MXCSR
    DenormalGuard() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
    ~DenormalGuard() { _mm_setcsr(saved); }

private:
    unsigned saved;
#endif
};

// One-pole step toward the target that lands exactly on it once the gap is negligible.
float smoothToward(float value, float target, float coefficient) {
    if (value == target) return target;  // what the step below gives too
    const float next = value + (target - value) * coefficient;
    if (std::fabs(next - target) < 0.000001f || next == value) return target;
    return next;
}

// smoothToward on four values at once, lane by lane.
void smoothFour(float* values, const float* targets, float coefficient) {
#if defined(__SSE2__)
    const __m128 value = _mm_loadu_ps(values);
    const __m128 target = _mm_loadu_ps(targets);
    const __m128 next = _mm_add_ps(value, _mm_mul_ps(_mm_sub_ps(target, value), _mm_set1_ps(coefficient)));
    const __m128 gap = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(next, target));
    const __m128 landed = _mm_or_ps(_mm_or_ps(_mm_cmpeq_ps(value, target), _mm_cmplt_ps(gap, _mm_set1_ps(0.000001f))),
                                    _mm_cmpeq_ps(next, value));
    _mm_storeu_ps(values, _mm_or_ps(_mm_and_ps(landed, target), _mm_andnot_ps(landed, next)));
#else
    for (int k = 0; k < 4; ++k) values[k] = smoothToward(values[k], targets[k], coefficient);
#endif
}

// Equal to the bit: a smoothed value that has landed on its target this way stays there.
template <std::size_t N>
bool sameBits(const std::array<float, N>& a, const std::array<float, N>& b) {
    return std::memcmp(a.data(), b.data(), sizeof(float) * N) == 0;
}

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Sanitised frames of two channel blocks, four at a time where SSE2 is there.
void sanitizedFrames(const float* left, const float* right, std::size_t n, Effects::Frame* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128 l = sanitizeLanes(_mm_loadu_ps(left + i));
        const __m128 r = sanitizeLanes(_mm_loadu_ps(right + i));
        _mm_storeu_ps(out[i].data(), _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(out[i + 2].data(), _mm_unpackhi_ps(l, r));
    }
#endif
    for (; i < n; ++i) out[i] = {sanitize(left[i]), sanitize(right[i])};
}

// The channel blocks of sanitised frames, four at a time where SSE2 is there.
void sanitizedChannels(const Effects::Frame* in, std::size_t n, float* left, float* right) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128 a = _mm_loadu_ps(in[i].data());      // l0 r0 l1 r1
        const __m128 b = _mm_loadu_ps(in[i + 2].data());  // l2 r2 l3 r3
        _mm_storeu_ps(left + i, sanitizeLanes(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
        _mm_storeu_ps(right + i, sanitizeLanes(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    }
#endif
    for (; i < n; ++i) {
        left[i] = sanitize(in[i][0]);
        right[i] = sanitize(in[i][1]);
    }
}

// The mode a wanted number names, held to the catalog.
EffectMode modeOf(int wanted) { return static_cast<EffectMode>(std::clamp(wanted, 0, kEffectModeCount - 1)); }

float unitTarget(float v) { return std::isfinite(v) && v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }

float centredMacroTarget(float v) {
    if (!std::isfinite(v)) return 0.5f;
    return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

const std::array<EffectInfo, kEffectModeCount>& effectCatalog() { return kCatalog; }

void Effects::prepare(double rateWanted, int /*maxBlock*/) {
    const double rate = std::isfinite(rateWanted) ? std::clamp(rateWanted, 8000.0, 384000.0) : 48000.0;
    sampleRate = rate;
    coefficientMemo.fill(CoefficientSlot{});
    filterMacroMemo = FilterMacroMemo{};
    remembered = Remembrance{};
    smooth = static_cast<float>(1.0 - std::exp(-1.0 / (0.009 * rate)));
    input.prepare(4.1, rate);
    feedback.prepare(4.1, rate);
    warp.prepare(1.1, rate);
    glitch.prepare(2.1, rate);
    dive.prepare(1.1, rate);
    echo.prepare(4.1, rate);
    freeze.prepare(0.6, rate);
    programReverb.prepare(rate);
    spaceReverb.prepare(rate);
    buildSweeps.prepare(rate);
    for (CutoffSweep* sweep : {&acidSweep, &vacuumSweep, &phaserSweep, &laserSweep, &macroLowSweep, &macroHighSweep,
                               &formantSweeps[0], &formantSweeps[1], &formantSweeps[2], &wobbleSweep, &subSweep, &shardsSweep})
        sweep->prepare(rate);
    rateConstants.robotEnvelope = 1.0 - std::exp(-1.0 / (0.005 * rate));
    rateConstants.foldBlocker = std::exp(-75.39822368615503 / rate);
    rateConstants.subEnvelope = 1.0 - std::exp(-1.0 / (0.008 * rate));
    rateConstants.wowStep = 0.61 / rate;
    rateConstants.flutterStep = 6.7 / rate;
    prepared = true;
    reset();
}

void Effects::reset() {
    for (Ring* ring : {&input, &feedback, &warp, &glitch, &dive, &echo, &freeze}) ring->clear();
    programReverb.clear();
    spaceReverb.clear();
    modeState.fill(0.0);
    macroFilter.fill(Filter{});
    for (auto& pair : buildFilter) pair.fill(Filter{});
    feedbackSend = {0.0f, 0.0f};
    crushHold = {0.0f, 0.0f};
    echoSmooth = {0.0f, 0.0f};
    warpPhase = divePhase = crushPhase = 0.0;
    color = 0.5f;
    wetLevel = 0.0f;
    mode = EffectMode::BeatRepeat;
    frozen = false;
    macro = kMacroDefaults;
    build.fill(0.0f);
    beatPos = 0.0;
}

void Effects::changeProgram(EffectMode newMode) {
    mode = newMode;
    modeState.fill(0.0);
    frozen = false;
    feedback.forget();
    programReverb.forget();
}

void Effects::process(float* left, float* right, int frames, double bpm, double beat, int wantedMode, float mix,
                      float colorWanted, const std::array<float, 8>& macros, const std::array<bool, 4>& builds,
                      int buildBars) {
    if (left == nullptr || right == nullptr || frames < 1) return;
    if (!prepared) {
        for (int i = 0; i < frames; ++i) {
            left[i] = sanitize(left[i]);
            right[i] = sanitize(right[i]);
        }
        return;
    }
    const DenormalGuard denormalGuard;

    const double tempo = std::isfinite(bpm) ? std::clamp(bpm, 20.0, 400.0) : 120.0;
    double b = std::isfinite(beat) ? beat : beatPos;
    if (std::fabs(b) > 1000000000.0) b = std::fmod(b, 4096.0);
    const double beatsPerSample = tempo / (60.0 * sampleRate);
    const double samplesPerBeat = 1.0 / beatsPerSample;

    ControlTargets targets{unitTarget(mix), unitTarget(colorWanted), {}, {}, modeOf(wantedMode)};
    for (std::size_t m = 0; m < 8; ++m) {
        const bool centred = m == kMacroTimeWarp || m == kMacroFilter || m == kMacroWidth;
        targets.macros[m] = centred ? centredMacroTarget(macros[m]) : unitTarget(macros[m]);
    }
    for (std::size_t s = 0; s < 4; ++s) targets.builds[s] = builds[s] ? 1.0f : 0.0f;
    const int bars = buildBars < 8 ? 4 : 8;
    // Macros and builds that sit on their targets stay there for the rest of the block.
    bool controlsMoving = !sameBits(macro, targets.macros) || !sameBits(build, targets.builds);

    for (int done = 0; done < frames; done += kStretch) {
        const int n = std::min(kStretch, frames - done);
        smoothControls(n, b, beatsPerSample, targets, controlsMoving);
        runProgram(left + done, right + done, n, targets.mode, samplesPerBeat);
        applyMacros(n, samplesPerBeat);
        applyBuilds(n, bars);
        sanitizedChannels(stretch.signal.data(), static_cast<std::size_t>(n), left + done, right + done);
    }
    beatPos = b;
}

// The colour, the wet level, the macros and the builds of each frame of a stretch, and the frame at
// which a new mode takes over once the old one has faded out.
void Effects::smoothControls(int frames, double& beat, double beatsPerSample, const ControlTargets& targets,
                            bool& controlsMoving) {
    stretch.switchAt = -1;
    EffectMode running = mode;
    // Once every control sits on its target (to the bit) and no mode waits, each stays there:
    // the rest of the stretch is the same values throughout.
    auto settled = [&](float wetTarget) {
        return !controlsMoving && targets.mode == running && sameBits(color, targets.color) && sameBits(wetLevel, wetTarget);
    };
    if (settled(targets.mix)) {
        fillSettled(0, frames, beat, beatsPerSample);
        return;
    }
#if defined(__SSE2__)
    if (targets.mode == running) return smoothGliding(frames, beat, beatsPerSample, targets, controlsMoving);
#endif
    for (int i = 0; i < frames; ++i) {
        const auto at = static_cast<std::size_t>(i);
        stretch.beat[at] = beat;
        color = smoothToward(color, targets.color, smooth);
        stretch.color[at] = color;
        float wetTarget = targets.mix;
        if (targets.mode != running) {
            if (wetLevel < 0.0005f) {
                stretch.switchAt = i;
                running = targets.mode;
            } else {
                wetTarget = 0.0f;
            }
        }
        wetLevel = smoothToward(wetLevel, wetTarget, smooth);
        stretch.wet[at] = wetLevel;
        if (controlsMoving) {
            smoothFour(macro.data(), targets.macros.data(), smooth);
            smoothFour(macro.data() + 4, targets.macros.data() + 4, smooth);
            smoothFour(build.data(), targets.builds.data(), smooth);
            controlsMoving = !sameBits(macro, targets.macros) || !sameBits(build, targets.builds);
        }
        for (std::size_t m = 0; m < 8; ++m) stretch.macro[m][at] = macro[m];
        for (std::size_t s = 0; s < 4; ++s) stretch.build[s][at] = build[s];
        beat += beatsPerSample;
        // Frame i is written: the settled values stand from the next frame on at best.
        stretch.settledFrom = std::max(stretch.settledFrom, i + 1);
        if (settled(wetTarget)) {
            fillSettled(i + 1, frames, beat, beatsPerSample);
            return;
        }
    }
}

#if defined(__SSE2__)
// The fourteen controls in four registers: the macros in two, the builds in one, the colour and
// the wet level in the fourth. A value that has landed on its target stays there, so each
// register runs smoothFour's plain step from frame to frame, and whether a lane has landed is
// only gathered beside it: a landed lane gives its target whatever the step goes on to give.
// This is smoothFour to the bit (a lane that has not landed never equals its target), while the
// chain from one frame to the next is three operations rather than ten.
void Effects::smoothGliding(int frames, double& beat, double beatsPerSample, const ControlTargets& targets,
                            bool& controlsMoving) {
    constexpr std::size_t kRegisters = 4;
    const __m128 target[kRegisters] = {_mm_loadu_ps(targets.macros.data()), _mm_loadu_ps(targets.macros.data() + 4),
                                       _mm_loadu_ps(targets.builds.data()), _mm_setr_ps(targets.color, targets.mix, 0.0f, 0.0f)};
    __m128 stepped[kRegisters] = {_mm_loadu_ps(macro.data()), _mm_loadu_ps(macro.data() + 4), _mm_loadu_ps(build.data()),
                                  _mm_setr_ps(color, wetLevel, 0.0f, 0.0f)};
    __m128 landed[kRegisters] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    const __m128 coefficient = _mm_set1_ps(smooth);
    const __m128 close = _mm_set1_ps(0.000001f);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    auto shown = [&](std::size_t k, __m128 v) { return _mm_or_ps(_mm_and_ps(landed[k], target[k]), _mm_andnot_ps(landed[k], v)); };
    // One frame: each register's value as shown, and whether every control has landed.
    auto step = [&](__m128* out) {
        __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
#pragma GCC unroll 4
        for (std::size_t k = 0; k < kRegisters; ++k) {
            const __m128 value = stepped[k];
            const __m128 next = _mm_add_ps(value, _mm_mul_ps(_mm_sub_ps(target[k], value), coefficient));
            const __m128 gap = _mm_andnot_ps(signBit, _mm_sub_ps(next, target[k]));
            // smoothFour's test of value == target is left out: for these finite values the step
            // then gives the value again, which the last test catches.
            landed[k] = _mm_or_ps(landed[k], _mm_or_ps(_mm_cmplt_ps(gap, close), _mm_cmpeq_ps(next, value)));
            stepped[k] = next;
            out[k] = shown(k, next);
            all = _mm_and_ps(all, landed[k]);
        }
        return _mm_movemask_ps(all) == 0xF;
    };
    auto keep = [&] {
        _mm_storeu_ps(macro.data(), shown(0, stepped[0]));
        _mm_storeu_ps(macro.data() + 4, shown(1, stepped[1]));
        _mm_storeu_ps(build.data(), shown(2, stepped[2]));
        alignas(16) float last[4];
        _mm_store_ps(last, shown(3, stepped[3]));
        color = last[0];
        wetLevel = last[1];
    };
    // From the frame after `at` on, every control sits on its target.
    auto settleAfter = [&](int at, double nextBeat) {
        keep();
        controlsMoving = false;
        stretch.settledFrom = std::max(stretch.settledFrom, at + 1);
        fillSettled(at + 1, frames, nextBeat, beatsPerSample);
        beat = nextBeat;
    };
    double at = beat;  // a local, which the stores to the rows cannot alias
    // Four frames at a time, their values turned from registers into rows by transposing.
    const int whole = frames & ~3;
    for (int first = 0; first < whole; first += 4) {
        const auto f = static_cast<std::size_t>(first);
        __m128 out[4][kRegisters];
        bool settled[4];
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j) {
            stretch.beat[f + j] = at;
            at += beatsPerSample;
            settled[j] = step(out[j]);
        }
        auto rows = [&](std::size_t k, float* r0, float* r1, float* r2, float* r3) {
            __m128 a = out[0][k], b = out[1][k], c = out[2][k], d = out[3][k];
            _MM_TRANSPOSE4_PS(a, b, c, d);
            _mm_storeu_ps(r0 + f, a);
            _mm_storeu_ps(r1 + f, b);
            if (r2 != nullptr) _mm_storeu_ps(r2 + f, c);
            if (r3 != nullptr) _mm_storeu_ps(r3 + f, d);
        };
        rows(0, stretch.macro[0].data(), stretch.macro[1].data(), stretch.macro[2].data(), stretch.macro[3].data());
        rows(1, stretch.macro[4].data(), stretch.macro[5].data(), stretch.macro[6].data(), stretch.macro[7].data());
        rows(2, stretch.build[0].data(), stretch.build[1].data(), stretch.build[2].data(), stretch.build[3].data());
        rows(3, stretch.color.data(), stretch.wet.data(), nullptr, nullptr);
        if (settled[3]) {  // once landed, a control stays: find the frame where the last one landed
            std::size_t j = 0;
            while (!settled[j]) ++j;
            return settleAfter(first + static_cast<int>(j), j < 3 ? stretch.beat[f + j + 1] : at);
        }
    }
    // The frames left over one at a time.
    for (int i = whole; i < frames; ++i) {
        const auto n = static_cast<std::size_t>(i);
        stretch.beat[n] = at;
        at += beatsPerSample;
        __m128 out[kRegisters];
        const bool settled = step(out);
        alignas(16) float v[4 * kRegisters];
        for (std::size_t k = 0; k < kRegisters; ++k) _mm_store_ps(v + 4 * k, out[k]);
        for (std::size_t m = 0; m < 8; ++m) stretch.macro[m][n] = v[m];
        for (std::size_t b = 0; b < 4; ++b) stretch.build[b][n] = v[8 + b];
        stretch.color[n] = v[12];
        stretch.wet[n] = v[13];
        if (settled) return settleAfter(i, at);
    }
    keep();
    beat = at;
    controlsMoving = _mm_movemask_ps(_mm_and_ps(_mm_and_ps(landed[0], landed[1]), landed[2])) != 0xF;
    stretch.settledFrom = std::max(stretch.settledFrom, frames);
}
#endif

void Effects::fillSettled(int from, int frames, double& beat, double beatsPerSample) {
    for (auto at = static_cast<std::size_t>(from); at < static_cast<std::size_t>(frames); ++at) {
        stretch.beat[at] = beat;
        beat += beatsPerSample;
    }
    std::array<float, 14> values{color, wetLevel};
    std::copy(macro.begin(), macro.end(), values.begin() + 2);
    std::copy(build.begin(), build.end(), values.begin() + 10);
    // The rows still hold these values from an earlier stretch, as they mostly do.
    if (stretch.settledFrom <= from && sameBits(values, stretch.settledValues)) return;
    const auto fill = [from](std::array<float, kStretch>& row, float v) { std::fill(row.begin() + from, row.end(), v); };
    fill(stretch.color, color);
    fill(stretch.wet, wetLevel);
    for (std::size_t m = 0; m < 8; ++m) fill(stretch.macro[m], macro[m]);
    for (std::size_t s = 0; s < 4; ++s) fill(stretch.build[s], build[s]);
    stretch.settledFrom = from;
    stretch.settledValues = values;
}

inline Effects::Frame Effects::program(const Frame& x, double beat, double samplesPerBeat) {
    feedbackSend = x;
    const Frame y = isFilterDelayMode(mode) ? runFilterDelayMode(x, beat, samplesPerBeat)
                                            : runShapingMode(x, beat, samplesPerBeat);
    return sanitize(y);
}

// The mode over a stretch, blended with the dry input by the wet level.
void Effects::runProgram(const float* left, const float* right, int frames, EffectMode wanted, double samplesPerBeat) {
    // The sanitised input first, whole frames in memory: a frame put together from two separate
    // stores cannot be read back as one.
    sanitizedFrames(left, right, static_cast<std::size_t>(frames), stretch.signal.data());
    if (stretch.switchAt < 0 && runsDriven(mode)) return runDrivenStretch(frames);
    for (int i = 0; i < frames; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const Frame x = stretch.signal[at];
        input.pushSanitised(x);
        if (i == stretch.switchAt) changeProgram(wanted);
        color = stretch.color[at];
        if (!(mode == EffectMode::FreezeChamber && frozen)) freeze.pushSanitised(x);
        const Frame y = program(x, stretch.beat[at], samplesPerBeat);
        feedback.push(feedbackSend);
        stretch.signal[at] = blend(x, y, stretch.wet[at]);
    }
}

// runProgram over a stretch that stays in Bit Shred, which starts from tanh((4 c + 1) x), or in
// Vinyl Wobble, which ends on a tanh: the frames go in pairs, the two frames' tanh worked in one
// register (nothing else in a frame waits for it). Acid Sweep, which starts from the same tanh,
// comes out faster frame by frame: its filter overlaps the next frame's tanh there anyway.
void Effects::runDrivenStretch(int frames) {
    for (int i = 0; i < frames; i += 2) {
        const int n = std::min(2, frames - i);
        std::array<Frame, 2> x{}, y{};
        for (int j = 0; j < n; ++j) {
            const auto at = static_cast<std::size_t>(i + j);
            x[j] = stretch.signal[at];
            if (mode == EffectMode::BitShred) y[j] = x[j] * (4.0f * stretch.color[at] + 1.0f);
        }
        if (mode == EffectMode::BitShred) tanhOfBoth(y[0], y[1]);
        for (int j = 0; j < n; ++j) {
            const auto at = static_cast<std::size_t>(i + j);
            input.pushSanitised(x[j]);
            color = stretch.color[at];
            freeze.pushSanitised(x[j]);
            feedbackSend = x[j];
            y[j] = mode == EffectMode::BitShred ? bitShred(y[j]) : vinylWobbleUndriven();
            feedback.push(feedbackSend);
        }
        if (mode == EffectMode::VinylWobble) tanhOfBoth(y[0], y[1]);
        for (int j = 0; j < n; ++j) {
            const auto at = static_cast<std::size_t>(i + j);
            stretch.signal[at] = blend(x[j], sanitize(y[j]), stretch.wet[at]);
        }
    }
}

}  // namespace qrv
