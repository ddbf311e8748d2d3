// The effects engine as a whole: catalog, sanitising, clock and parameter handling, mode glide.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "audio/effects/Effects.h"
#include "tests/support/EffectsRun.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace qrv {
namespace {

using test::EffectSettings;
using test::Stereo;

// NaN and the infinities get their own constants because the engine treats them differently from
// values that are merely too large: a finite excess is limited, while a non-finite value falls
// back to a fixed default.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaND = std::numeric_limits<double>::quiet_NaN();

// Pins names, descriptions and their positions together, so reordering, rewording or inserting an
// entry in the catalog fails here and has to be matched in this table.
TEST(EffectsCatalog, ListsThe32ModesInOrder) {
    const std::array<std::pair<const char*, const char*>, 32> expected = {{
        {"Beat Repeat", "Tempo-locked first-slice repeats, from doubles to sixteenths."},
        {"Micro Slice", "Short windowed grains with deterministic rhythmic position jumps."},
        {"Reverse Grid", "Previous audio read backwards in tempo-locked slices."},
        {"Tape Brake", "A slowing read head brakes to a stop and restarts on the grid."},
        {"Bit Shred", "Driven amplitude quantization from twelve bits down to two."},
        {"Clock Drop", "Variable sample-and-hold clock for aliasing and pixel edges."},
        {"Ring Reactor", "Bipolar sine multiplication with a tunable metallic carrier."},
        {"FM Robot", "Input-driven phase modulation with an envelope-following carrier."},
        {"Octave Dive", "Crossfaded granular pitch descent, five to twenty-four semitones."},
        {"Pixel Arp", "Eight-step pitched audio arpeggio with a quantized chiptune gate."},
        {"Laser Fall", "Tempo-triggered falling resonator and descending ring carrier."},
        {"Formant Vox", "Three parallel vocal resonators morphing through five vowels."},
        {"Acid Sweep", "Driven resonant low-pass with a two-beat logarithmic sweep."},
        {"Bass Vacuum", "Rising rhythmic high-pass removes the floor each beat."},
        {"Phaser Hex", "Six all-pass stages with a moving feedback notch pattern."},
        {"Metal Comb", "Short damped feedback comb tuned into metallic resonances."},
        {"Dub Bounce", "Damped tempo-synced ping-pong echo with bounded feedback."},
        {"Scatter Delay", "Five asymmetric rhythmic taps with an additional feedback echo."},
        {"Ghost Hall", "Eight-line orthogonal feedback reverb with adjustable damping."},
        {"Shimmer Sky", "Octave-up grains feed a diffuse bright reverberation network."},
        {"Freeze Chamber", "A captured audio window sustains through a diffuse chamber."},
        {"Granular Cloud", "Four overlapping grains with independent pitch and stereo placement."},
        {"Vinyl Wobble", "Slow wow, fast flutter, bandwidth loss and gentle saturation."},
        {"Chorus Prism", "Three independently offset stereo modulation voices."},
        {"Flanger Jet", "Very short moving delay with negative regenerative feedback."},
        {"Tremolo Pump", "Beat-synced sidechain-style duck and exponential recovery."},
        {"Trance Gate", "Three sixteen-step patterns with softened pulse edges."},
        {"Auto Pan", "Equal-power stereo motion locked to the musical beat."},
        {"Wave Fold", "Periodic nonlinear folding, asymmetric drive and DC removal."},
        {"Sub Destroyer", "Asymmetric clipping plus a filtered divide-by-two sub voice."},
        {"Stereo Shards", "Frequency-separated stereo decorrelation and rhythmic movement."},
        {"Spectral Steps", "Eight-note resonant band-pass sequencer with gated upper air."},
    }};
    const auto& catalog = effectCatalog();
    // A fatal assertion, because the loop below indexes up to 31 and must not run over a shorter
    // catalog.
    ASSERT_EQ(catalog.size(), 32u);
    // Comparing addresses shows that repeated calls hand out the same object rather than building
    // a new one.
    EXPECT_EQ(&catalog, &effectCatalog());
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_STREQ(catalog[i].name, expected[i].first) << i;
        EXPECT_STREQ(catalog[i].description, expected[i].second) << i;
    }
}

// With prepare never called, full mix, full macros and engaged builds must have no audible effect.
// What remains is the sample cleaning: non-finite samples become 0 and the rest are limited to the
// range -4 to 4.
TEST(EffectsEngine, UnpreparedOnlySanitises) {
    Effects effects;
    std::array<float, 5> left = {kNaN, 7.0f, -kInf, 0.25f, -1e30f};
    std::array<float, 5> right = {1.0f, kInf, -4.5f, -0.75f, 3.0f};
    effects.process(left.data(), right.data(), 5, 120, 0, 18, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}, {true, true, true, true}, 8);
    // 7 is limited to 4 and -1e30 to -4, but NaN and minus infinity become 0 rather than a limit.
    // 0.25 is already in range and comes back exactly.
    EXPECT_EQ(left, (std::array<float, 5>{0.0f, 4.0f, 0.0f, 0.25f, -4.0f}));
    EXPECT_EQ(right, (std::array<float, 5>{1.0f, 0.0f, -4.0f, -0.75f, 3.0f}));
}

// NaN serves as the marker here: a call that processed the block would have cleaned it to a finite
// value, so a NaN still present at the end proves the samples were not touched.
TEST(EffectsEngine, NullBlocksAndEmptyCallsAreIgnored) {
    Effects effects;
    effects.prepare(48000, 512);
    std::array<float, 2> block = {kNaN, kNaN};
    // One null channel is enough to skip the whole call; the valid channel is not processed on its
    // own.
    effects.process(nullptr, block.data(), 2, 120, 0, 0, 0, 0.5f, kMacroDefaults, {}, 8);
    effects.process(block.data(), nullptr, 2, 120, 0, 0, 0, 0.5f, kMacroDefaults, {}, 8);
    effects.process(block.data(), block.data() + 1, 0, 120, 0, 0, 0, 0.5f, kMacroDefaults, {}, 8);
    // A negative count has to be rejected before any conversion to an unsigned size, where -3
    // would become a huge frame count.
    effects.process(block.data(), block.data() + 1, -3, 120, 0, 0, 0, 0.5f, kMacroDefaults, {}, 8);
    EXPECT_TRUE(std::isnan(block[0]) && std::isnan(block[1]));
}

// Finite rates are clamped to 8000 to 384000, so -44100 gives 8000 and its sign is not simply
// dropped. NaN and infinity have no nearest limit and give 48000. After each of these rates the
// engine still counts as prepared.
TEST(EffectsEngine, PrepareLimitsTheRate) {
    struct Case { double wanted, rate; };
    for (const Case& c : {Case{1000000, 384000}, Case{kNaND, 48000}, Case{std::numeric_limits<double>::infinity(), 48000},
                          Case{100, 8000}, Case{-44100, 8000}, Case{44100, 44100}}) {
        Effects effects;
        effects.prepare(c.wanted, 512);
        EXPECT_EQ(effects.rate(), c.rate) << c.wanted;
        EXPECT_TRUE(effects.isPrepared());
    }
}

// Colour is set well away from zero while mix and macros stay at their defaults, so a mode that
// leaked into the dry path would show up. The small tolerance permits rounding but no audible
// change.
TEST(EffectsEngine, DefaultsWithoutMixPassAudioThroughInEveryMode) {
    const Stereo in = test::noise(1500, 0.9f);
    for (int mode = 0; mode < kEffectModeCount; ++mode) {
        EffectSettings s;
        s.rate = 8000;
        s.mode = mode;
        s.color = 0.8f;
        const Stereo out = test::processed(s, in);
        for (std::size_t i = 0; i < in.frames(); ++i) {
            ASSERT_NEAR(out.left[i], in.left[i], 1e-6f) << "mode " << mode << " frame " << i;
            ASSERT_NEAR(out.right[i], in.right[i], 1e-6f) << "mode " << mode << " frame " << i;
        }
    }
}

// Raw inputs that every stage has to survive.
Stereo hostileInput(std::size_t frames) {
    Stereo s = test::noise(frames, 1.5f, 7);
    const std::array<float, 6> bad = {kNaN, kInf, -kInf, 1e30f, -1e30f, 4.5f};
    // Every third left frame gets a bad value, and the index times 7 scatters others over the
    // right channel, wrapped to stay inside the buffer. For i = 3 that puts infinity in left[3]
    // and 1e30 in right[21]. The offset of 2 keeps the paired values different.
    for (std::size_t i = 0; i < frames; i += 3) {
        s.left[i] = bad[(i / 3) % 6];
        s.right[(i * 7) % frames] = bad[(i / 3 + 2) % 6];
    }
    // Isolated spikes may not build up inside feedback paths and filters, so up to 400 consecutive
    // frames from the middle hold 1e30 on both channels. With 5000 frames these are 2500 to 2899.
    // The second condition protects short buffers.
    for (std::size_t i = frames / 2; i < frames / 2 + 400 && i < frames; ++i) s.left[i] = s.right[i] = 1e30f;
    return s;
}

TEST(EffectsEngine, HostileInputGivesBoundedFiniteOutputInEveryMode) {
    struct Extreme { float color, macro; bool centredLow; double tempo, beat; };
    // The rows pair low and high controls with tempos at both limits or NaN, and with beats far
    // outside normal song positions. The last row differs from the second in keeping three macros
    // at 0 while the others stay at 1.
    const std::array<Extreme, 3> extremes = {{{0.0f, 0.0f, true, 20, 0},
                                             {1.0f, 1.0f, false, 400, 999999999.0},
                                             {1.0f, 1.0f, true, kNaND, -3e9}}};
    const Stereo in = hostileInput(5000);
    for (int mode = 0; mode < kEffectModeCount; ++mode) {
        for (const Extreme& e : extremes) {
            EffectSettings s;
            s.rate = 8000;
            s.mode = mode;
            s.mix = 1;
            s.color = e.color;
            s.macros.fill(e.macro);
            // Time warp, filter and width go to their low end separately, so that end is also
            // tested in combination with the remaining macros at full strength.
            if (e.centredLow) s.macros[kMacroTimeWarp] = s.macros[kMacroFilter] = s.macros[kMacroWidth] = 0.0f;
            s.builds = {true, true, true, true};
            s.tempo = e.tempo;
            s.beat = e.beat;
            s.block = 128;
            const Stereo out = test::processed(s, in);
            for (std::size_t i = 0; i < out.frames(); ++i) {
                // Finiteness is asserted first so that a NaN is reported as such, not as a failed
                // bound. The limit of 4 below is the same one the unprepared engine applies to its
                // samples.
                ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "mode " << mode << " frame " << i;
                ASSERT_LE(std::fabs(out.left[i]), 4.0f) << "mode " << mode;
                ASSERT_LE(std::fabs(out.right[i]), 4.0f) << "mode " << mode;
            }
        }
    }
}

// No stage may create sound out of nothing, for example through a carrier leaking into the output
// or an offset left by asymmetric shaping. A threshold is used instead of exact zero, so tiny
// numeric residue is tolerated.
TEST(EffectsEngine, SilenceStaysSilentInEveryModeWithEverythingEngaged) {
    const Stereo in = test::silence(3000);
    for (int mode = 0; mode < kEffectModeCount; ++mode) {
        EffectSettings s;
        s.rate = 8000;
        s.mode = mode;
        s.mix = 1;
        s.color = 0.7f;
        s.macros = {0.9f, 1, 1, 0.1f, 1, 1, 1, 1};
        s.builds = {true, true, true, true};
        const Stereo out = test::processed(s, in);
        for (std::size_t i = 0; i < out.frames(); ++i) {
            ASSERT_LT(std::fabs(out.left[i]), 1e-6f) << "mode " << mode << " frame " << i;
            ASSERT_LT(std::fabs(out.right[i]), 1e-6f) << "mode " << mode << " frame " << i;
        }
    }
}

// A setting whose output depends on the tempo, the beat, the colour, the mix and the macros.
EffectSettings beatLocked() {
    EffectSettings s;
    s.rate = 8000;
    s.mode = modeNumber(EffectMode::TranceGate);
    s.mix = 1;
    s.color = 0.2f;
    s.macros[kMacroGlitch] = 0.6f;
    // One build must be engaged for the number of build bars to influence the output; the build
    // bar cases further down depend on it.
    s.builds[kBuildSpectralGate] = true;
    s.block = 0;
    return s;
}

// Takes the settings by value, so the caller's base stays unchanged and calls can be nested to
// stack changes, such as first the mode and then the mix.
EffectSettings with(EffectSettings s, const std::function<void(EffectSettings&)>& change) {
    change(s);
    return s;
}

// Each case renders the same noise with an out-of-range setting and with the legal setting it
// should act like, then demands identical output. A new argument or a changed limit needs a
// matching row here.
TEST(EffectsEngine, OutOfRangeArgumentsActAsTheirLimits) {
    struct Case { std::string what; EffectSettings given, same; };
    const EffectSettings base = beatLocked();
    // These helpers return setters that run later, inside with(). They capture by value because
    // the helper's own parameter no longer exists by then.
    auto tempo = [](double t) { return [t](EffectSettings& s) { s.tempo = t; }; };
    auto beat = [](double b) { return [b](EffectSettings& s) { s.beat = b; }; };
    auto mode = [](int m) { return [m](EffectSettings& s) { s.mode = m; }; };
    auto named = [mode](EffectMode m) { return mode(modeNumber(m)); };
    auto mix = [](float m) { return [m](EffectSettings& s) { s.mix = m; }; };
    auto color = [](float c) { return [c](EffectSettings& s) { s.color = c; }; };
    auto macro = [](std::size_t i, float v) { return [i, v](EffectSettings& s) { s.macros[i] = v; }; };
    auto bars = [](int b) { return [b](EffectSettings& s) { s.buildBars = b; }; };
    // Finite excess goes to the nearest limit, but infinity takes the same fallback as NaN: mix 5
    // acts as 1, mix infinity as 0. The huge beats differ from their partners by 2000000000 -
    // 1024, an exact multiple of 1024, and keep the half beat. Build bars of 5 and -7 both act as
    // 4, and 100 acts as 8. Mix and colour rows swap in a mode of their own.
    const std::vector<Case> cases = {
        {"tempo NaN", with(base, tempo(kNaND)), with(base, tempo(120))},
        {"tempo inf", with(base, tempo(std::numeric_limits<double>::infinity())), with(base, tempo(120))},
        {"tempo 10", with(base, tempo(10)), with(base, tempo(20))},
        {"tempo 1000", with(base, tempo(1000)), with(base, tempo(400))},
        {"beat 2e9+0.5", with(base, beat(2000000000.5)), with(base, beat(1024.5))},
        {"beat -2e9-0.5", with(base, beat(-2000000000.5)), with(base, beat(-1024.5))},
        {"mode 40", with(base, mode(40)), with(base, named(EffectMode::SpectralSteps))},
        {"mode -1", with(base, mode(-1)), with(base, named(EffectMode::BeatRepeat))},
        {"mode INT_MIN", with(base, mode(INT_MIN)), with(base, named(EffectMode::BeatRepeat))},
        {"mode INT_MAX", with(base, mode(INT_MAX)), with(base, named(EffectMode::SpectralSteps))},
        {"mix NaN", with(with(base, named(EffectMode::GhostHall)), mix(kNaN)), with(with(base, named(EffectMode::GhostHall)), mix(0))},
        {"mix 5", with(with(base, named(EffectMode::GhostHall)), mix(5)), with(with(base, named(EffectMode::GhostHall)), mix(1))},
        {"mix inf", with(with(base, named(EffectMode::GhostHall)), mix(kInf)), with(with(base, named(EffectMode::GhostHall)), mix(0))},
        {"colour -1", with(with(base, named(EffectMode::BitShred)), color(-1)), with(with(base, named(EffectMode::BitShred)), color(0))},
        {"colour NaN", with(with(base, named(EffectMode::BitShred)), color(kNaN)), with(with(base, named(EffectMode::BitShred)), color(0))},
        {"colour 3", with(with(base, named(EffectMode::BitShred)), color(3)), with(with(base, named(EffectMode::BitShred)), color(1))},
        {"TIME WARP NaN", with(base, macro(kMacroTimeWarp, kNaN)), with(base, macro(kMacroTimeWarp, 0.5f))},
        {"TIME WARP inf", with(base, macro(kMacroTimeWarp, kInf)), with(base, macro(kMacroTimeWarp, 0.5f))},
        {"TIME WARP -2", with(base, macro(kMacroTimeWarp, -2)), with(base, macro(kMacroTimeWarp, 0))},
        {"GLITCH NaN", with(base, macro(kMacroGlitch, kNaN)), with(base, macro(kMacroGlitch, 0))},
        {"BIT CRUSH 9", with(base, macro(kMacroBitCrush, 9)), with(base, macro(kMacroBitCrush, 1))},
        {"FILTER NaN", with(base, macro(kMacroFilter, kNaN)), with(base, macro(kMacroFilter, 0.5f))},
        {"SPACE -1", with(base, macro(kMacroSpace, -1)), with(base, macro(kMacroSpace, 0))},
        {"WIDTH 7", with(base, macro(kMacroWidth, 7)), with(base, macro(kMacroWidth, 1))},
        {"build bars 5", with(base, bars(5)), with(base, bars(4))},
        {"build bars -7", with(base, bars(-7)), with(base, bars(4))},
        {"build bars 100", with(base, bars(100)), with(base, bars(8))},
    };
    const Stereo in = test::noise(4000, 0.8f);
    for (const Case& c : cases) {
        const Stereo a = test::processed(c.given, in);
        const Stereo b = test::processed(c.same, in);
        // Exact comparison is intended: both settings should reduce to the same values before any
        // audio is computed. Since NaN never equals itself, a NaN in the output would fail here
        // too.
        EXPECT_EQ(a.left, b.left) << c.what;
        EXPECT_EQ(a.right, b.right) << c.what;
    }
    // The setting does react to what the cases vary, so the equalities above are not vacuous.
    EXPECT_NE(test::processed(base, in).left, test::processed(with(base, tempo(130)), in).left);
    EXPECT_NE(test::processed(base, in).left, test::processed(with(base, beat(0.5)), in).left);
    // Shows that 4 bars differ audibly from the default, without which the rows for 5 and -7 bars
    // would prove nothing.
    EXPECT_NE(test::processed(base, in).left, test::processed(with(base, bars(4)), in).left);
}

// When the beat position is unusable, the engine must advance its own from the previous block. At
// 120 BPM and 8000 Hz, for example, 1000 frames last a quarter beat, so a block started at 3.3 is
// followed by one at 3.55.
TEST(EffectsEngine, NonFiniteBeatContinuesFromTheLastBlock) {
    const EffectSettings s = beatLocked();
    const Stereo in = test::noise(3000, 0.8f);
    Stereo whole = in;
    {
        // The reference is rendered in a single call, so its beat runs from 3.3 to the end without
        // a seam. The scope keeps this engine's state apart from the ones under test.
        Effects effects;
        effects.prepare(s.rate, 512);
        effects.process(whole.left.data(), whole.right.data(), 3000, s.tempo, 3.3, s.mode, s.mix, s.color, s.macros,
                        s.builds, s.buildBars);
    }
    for (double next : {kNaND, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        Stereo split = in;
        Effects effects;
        effects.prepare(s.rate, 512);
        effects.process(split.left.data(), split.right.data(), 1000, s.tempo, 3.3, s.mode, s.mix, s.color, s.macros,
                        s.builds, s.buildBars);
        // An empty call moves nothing, not even the carried beat.
        effects.process(split.left.data(), split.right.data(), 0, s.tempo, 77.0, s.mode, s.mix, s.color, s.macros,
                        s.builds, s.buildBars);
        // Continues in the same buffers right after the first 1000 frames, so the two calls
        // together cover the 3000 frames of the reference.
        effects.process(split.left.data() + 1000, split.right.data() + 1000, 2000, s.tempo, next, s.mode, s.mix, s.color,
                        s.macros, s.builds, s.buildBars);
        // Exact equality requires more than a matching beat: the state carried between calls must
        // also make the split invisible.
        EXPECT_EQ(split.left, whole.left) << next;
        EXPECT_EQ(split.right, whole.right) << next;
    }
}

// Processes one frame at a time so the running mode and wet level can be watched per sample.
struct GlideProbe {
    // The engine lives as long as the probe, so later runs continue from the state of earlier
    // ones. The recordings are appended without clearing, and one index refers to the same frame
    // in the modes, wet levels and output.
    Effects effects;
    EffectSettings s;
    std::vector<int> modes;
    std::vector<float> wet;
    Stereo out;

    void run(const Stereo& in, EffectMode mode) {
        for (std::size_t i = 0; i < in.frames(); ++i) {
            float l = in.left[i], r = in.right[i];
            // Each call passes beat 0 again, so song position stands still while the glide
            // advances by one sample per call. That suits these tests, which examine mode, wet
            // level and silence rather than rhythm.
            effects.process(&l, &r, 1, s.tempo, 0.0, modeNumber(mode), s.mix, s.color, s.macros, s.builds, s.buildBars);
            // Read after the call, so the entry for a frame is the state that frame left behind.
            modes.push_back(effects.runningMode());
            wet.push_back(effects.currentWetLevel());
            out.left.push_back(l);
            out.right.push_back(r);
        }
    }
};

// Follows a mode change through its whole course: the wet level falls on the old mode, the mode
// swaps near zero, and the level rises again on the new one. Swapping at full level would click,
// and keeping the old state would let stale audio return later.
TEST(EffectsEngine, ModeChangeFadesOutSwitchesToFreshStateAndFadesIn) {
    GlideProbe probe;
    probe.s.mix = 1;
    probe.effects.prepare(48000, 512);
    probe.run(test::noise(24000, 0.7f), EffectMode::GhostHall);  // fills its reverb
    ASSERT_EQ(probe.modes.back(), modeNumber(EffectMode::GhostHall));
    // The glide must have landed on exactly 1 beforehand, since the fade length computed below
    // assumes that starting point.
    ASSERT_EQ(probe.wet.back(), 1.0f);

    const std::size_t start = probe.modes.size();
    probe.run(test::silence(12000), EffectMode::TremoloPump);
    std::size_t switched = start;
    while (switched < probe.modes.size() && probe.modes[switched] == modeNumber(EffectMode::GhostHall)) ++switched;
    // Counts the frames still on the old mode after the request. If no switch happened, this would
    // be the full 12000 and exceed the upper bound.
    const std::size_t fadeOut = switched - start;
    // 9 ms smoothing falling from 1 below 0.0005: 9 ms * ln 2000, about 3283 samples at 48 kHz.
    EXPECT_GT(fadeOut, 3150u);
    // The accepted window is roughly 4 percent either side of the computed 3283, which leaves room
    // for rounding in the smoothing but not for a different time constant or threshold.
    EXPECT_LT(fadeOut, 3420u);
    EXPECT_LT(probe.wet[switched - 1], 0.0005f);
    for (std::size_t i = start + 1; i < switched; ++i) ASSERT_LE(probe.wet[i], probe.wet[i - 1]);
    // Starts one past the switch so that rising samples are compared only with each other. The
    // turning point itself is left out of both loops.
    for (std::size_t i = switched + 1; i < probe.wet.size(); ++i) ASSERT_GE(probe.wet[i], probe.wet[i - 1]);
    EXPECT_EQ(probe.wet.back(), 1.0f) << "the new mode fades back in to FX MIX";

    // Back to Ghost Hall on silence: its reverb was forgotten, so no tail of the earlier noise returns.
    const std::size_t back = probe.modes.size();
    // Silence goes in for a full second at 48 kHz, so any nonzero output could only come from
    // remembered audio. Exact zero is demanded, including while the previous mode is still fading
    // out.
    probe.run(test::silence(48000), EffectMode::GhostHall);
    EXPECT_EQ(probe.modes.back(), modeNumber(EffectMode::GhostHall));
    for (std::size_t i = back; i < probe.out.frames(); ++i) {
        ASSERT_EQ(probe.out.left[i], 0.0f) << i - back;
        ASSERT_EQ(probe.out.right[i], 0.0f) << i - back;
    }
}

// With no wet signal there is nothing to fade, so waiting would only delay the change. The first
// frame already reports the requested mode, and a single frame is enough for the second change.
TEST(EffectsEngine, WithoutMixAModeChangeTakesEffectAtOnce) {
    GlideProbe probe;
    probe.effects.prepare(48000, 512);
    probe.run(test::noise(100, 0.5f), EffectMode::ClockDrop);
    EXPECT_EQ(probe.modes.front(), modeNumber(EffectMode::ClockDrop));
    probe.run(test::noise(1, 0.5f), EffectMode::AcidSweep);
    EXPECT_EQ(probe.modes.back(), modeNumber(EffectMode::AcidSweep));
}

TEST(EffectsEngine, PrepareStartsTheRequestedModeOnTheFirstSample) {
    GlideProbe probe;
    probe.s.mix = 1;
    probe.effects.prepare(48000, 512);
    // Lets the wet level rise well above the switching threshold. Without the reset in the next
    // prepare, the later request would have to wait for a fade.
    probe.run(test::noise(2000, 0.5f), EffectMode::PixelArp);
    probe.effects.prepare(44100, 256);
    // Preparing again returns to Beat Repeat at wet level 0, whatever ran before. That zero level
    // is what allows the next request to take effect on its first frame, even with mix at 1.
    EXPECT_EQ(probe.effects.runningMode(), modeNumber(EffectMode::BeatRepeat));
    EXPECT_EQ(probe.effects.currentWetLevel(), 0.0f);
    probe.run(test::noise(1, 0.5f), EffectMode::GhostHall);
    EXPECT_EQ(probe.modes.back(), modeNumber(EffectMode::GhostHall));
}

#if defined(__x86_64__)
// This register belongs to the calling thread, so a changed rounding or denormal setting would
// alter the host's own arithmetic after the call. The register and its intrinsic exist only on
// x86, hence the guard.
TEST(EffectsEngine, LeavesTheCallersFloatingPointModeAlone) {
    // Control bits only (rounding, flush-to-zero, denormals-are-zero, masks); the low six are sticky flags.
    constexpr unsigned kControl = ~0x3Fu;
    Effects effects;
    effects.prepare(48000, 512);
    Stereo audio = test::noise(512, 0.5f);
    const unsigned before = _mm_getcsr() & kControl;
    // 0x8000 is flush-to-zero and 0x0040 is denormals-are-zero. If either were already on, an
    // engine that enabled it and failed to restore it would go unnoticed.
    ASSERT_EQ(before & 0x8040u, 0u) << "the test expects the default mode";
    effects.process(audio.left.data(), audio.right.data(), 512, 120, 0, 18, 1, 0.5f, kMacroDefaults, {}, 8);
    EXPECT_EQ(_mm_getcsr() & kControl, before);
}
#endif

}  // namespace
}  // namespace qrv
