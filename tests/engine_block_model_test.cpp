// The block algorithm written out step by step, as plainly as it goes, beside Engine::process:
// over random playing (pads, notes, quantize, mutes, levels, the drum loop, host beat jumps, new
// render sets, takes armed and cancelled) the output, the meters, the playheads, the beat and the
// take must agree bit for bit. process takes shortcuts (the first sounding frame found at once, a
// plain mix once a voice is fully open); this is what keeps them honest.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio/effects/Effects.h"
#include "audio/effects/LaneTanh.h"
#include "engine/Engine.h"
#include "tests/support/EngineRun.h"
#include "tests/support/EngineTestPeer.h"
#include "tests/support/RealtimeProbe.h"

namespace qrv {
namespace {

using Peer = EngineTestPeer;

// The master stage's tanh: the lane tanh, which gives tanhf's bits on glibc and the same fdlibm
// code's on other C libraries (its own tests check both).
float masterTanh(float v) {
    // tanhFour works in place on four values at a time, so the one sample fills all the lanes and
    // the answer is read back from the first.
    std::array<float, 4> lanes = {v, v, v, v};
    tanhFour(lanes.data());
    return lanes[0];
}

// At this rate a beat at 120 BPM is 4000 samples and a bar is 16000.
constexpr double kRate = 8000.0;
constexpr int kMaxBlock = 1200;

// The small tolerance lets a beat that rounding left just past a line still count as on it:
// 4.000000001 gives 4, while 4.1 gives 8. The result can therefore lie a hair before the beat
// passed in, and callers must allow for that.
double barLineAtOrAfter(double beat) { return std::ceil((beat - 0.00000001) / 4.0) * 4.0; }

// The audio path's own state, kept by the model as process keeps it.
class BlockModel {
public:
    BlockModel() { effects.prepare(kRate, kMaxBlock); }

    // What armTake sets up, read from the engine at the same moment.
    void arm(const Engine& engine) {
        // An armed, recording, arming or exporting take keeps its buffer and its index; only an
        // idle, complete or invalid one may be replaced.
        if (takeState != Engine::kTakeIdle && takeState != Engine::kTakeComplete &&
            takeState != Engine::kTakeInvalid)
            return;
        // The parameter picks one of three lengths: 0 gives 16 bars, 0.5 gives 32 and 1 gives 64.
        const int bars = 16 << std::clamp(static_cast<int>(lroundf(2.0f * engine.parameter(kParamTakeLength))), 0, 2);
        const double tempo = engine.effectiveBpm();
        // A bar is four beats, or 240 / tempo seconds, so 16 bars at 120 BPM and 8 kHz come to
        // 256000 frames. The buffer gets its full size here, and capture uses that size as the end
        // of the take.
        const auto length = static_cast<std::size_t>(std::llround(240.0 * kRate * bars / tempo));
        take[0].assign(length, 0.0f);
        take[1].assign(length, 0.0f);
        takeBpm = tempo;
        takeIndex = 0;
        takeState = Engine::kTakeArmed;
    }

    // One block; `engine` gives the parameters, triggers and velocities before its own process.
    void run(const Engine& engine, const Engine::RenderSet* set, float* left, float* right, int frames,
             double hostBeat, bool hostPlaying) {
        // The block works on its own copy, because the first macro may be overridden below without
        // touching the engine's parameter.
        std::array<float, kParamCount> p{};
        for (int id = 0; id < kParamCount; ++id) p[id] = engine.parameter(id);
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);

        const double tempo = set != nullptr ? set->bpm : engine.effectiveBpm();
        // A host beat that is negative or not finite is ignored, as is a stopped or unlocked host,
        // and the model's own running beat is used instead.
        const bool host = p[kParamHostLock] > 0.5f && hostPlaying && std::isfinite(hostBeat) && hostBeat >= 0.0;
        const double b = host ? hostBeat : beat;

        // While the gesture count stands still the idle time grows by each block's length, and
        // past 0.18 s the first macro is taken as centred. With 300-frame blocks of 0.0375 s that
        // happens on the fifth idle block, at 0.1875 s. A new gesture resets the time to zero
        // without adding its own block.
        const std::uint64_t gestures = Peer::gestureCount(engine);
        if (gestures == gestureSeen) {
            gestureIdle += frames / kRate;
            if (gestureIdle > 0.18) p[kParamMacroFirst] = 0.5f;
        } else {
            gestureSeen = gestures;
            gestureIdle = 0.0;
        }
        std::array<float, 8> macros{};
        for (int i = 0; i < 8; ++i) macros[i] = p[kParamMacroFirst + i];
        std::array<bool, 4> builds{};
        for (int i = 0; i < 4; ++i) builds[i] = p[kParamBuildFirst + i] > 0.5f;
        std::array<float, 2> blockPeak{0.0f, 0.0f};
        const float m = p[kParamMasterLevel] * 1.25f;

        if (set != nullptr) {
            // The pads are added in this order and the drums after them. Float sums depend on
            // their order, so another order could change the last bits.
            for (int pad = 0; pad < 8; ++pad) mixPad(engine, p, *set, pad, left, right, frames, b, tempo, blockPeak);
            mixDrums(p, *set, left, right, frames, b, tempo);
        } else {
            // Without a set the drum loop counts as stopped, so it waits for a bar line again when
            // a set returns.
            drumRunning = false;
        }

        const int mode = std::clamp(static_cast<int>(lroundf(31.0f * p[kParamEffectMode])), 0, 31);
        effects.process(left, right, frames, tempo, b, mode, p[kParamEffectMix], p[kParamEffectColour], macros, builds,
                        p[kParamBuildLength] > 0.5f ? 8 : 4);
        float outPeak = 0.0f;
        for (float* channel : {left, right}) {
            for (int k = 0; k < frames; ++k) {
                const float x = channel[k];
                // Level comes before tanh, so a master level of 0.8 is unity gain (0.8 * 1.25). A
                // sample that is not finite becomes silence and cannot spoil the peak or the take.
                channel[k] = std::isfinite(x) ? masterTanh(x * m) : 0.0f;
                outPeak = std::max(outPeak, std::fabs(channel[k]));
            }
        }
        // The take is cut from the finished output, after effects and master, and needs the beat
        // of the block's first frame, not the advanced one.
        capture(left, right, frames, b, tempo);
        // A meter jumps up to a louder block at once and otherwise falls by 6% per block, whatever
        // the block's length.
        masterPeak = std::max(masterPeak * 0.94f, outPeak);
        for (int d = 0; d < 2; ++d) deckPeak[d] = std::max(deckPeak[d] * 0.94f, blockPeak[d]);
        // The beat goes on from b, not from the old beat, so playing continues from the last host
        // position once the host stops. 1200 frames at 120 BPM add 0.3 beats.
        beat = b + frames * tempo / (kRate * 60.0);
    }

    double beat = 0.0;
    float masterPeak = 0.0f;
    std::array<float, 2> deckPeak{}, playhead{};
    int takeState = Engine::kTakeIdle;
    std::uint64_t takeIndex = 0;
    std::array<std::vector<float>, 2> take;

private:
    // What one pad remembers between blocks. renderId and renderFrames describe the last loop with
    // any frames that it met, which is what lets the position carry over to a new set.
    struct Voice {
        bool active = false, gateWas = false;
        double startBeat = 0.0, position = 0.0;
        float gain = 0.0f;
        std::uint64_t triggerSeen = 0, renderId = 0, renderFrames = 0;
    };

    void mixPad(const Engine& engine, std::array<float, kParamCount>& p, const Engine::RenderSet& set, int pad,
                float* left, float* right, int frames, double b, double tempo, std::array<float, 2>& blockPeak) {
        Voice& v = voices[pad];
        const int d = pad / 4;
        const bool gate = p[kParamPadFirst + pad] > 0.5f;
        const std::uint64_t t = Peer::padTrigger(engine, pad);
        // A pad starts when its gate rises, or when its trigger count has moved while the gate
        // stayed up, which is how a repeated note restarts a held pad.
        if (gate && (!v.gateWas || t != v.triggerSeen)) {
            v.position = 0.0;
            v.active = true;
            v.gain = 0.0f;
            v.triggerSeen = t;
            v.startBeat = p[kParamLaunchQuantize] <= 0.5f ? b : barLineAtOrAfter(b);
        }
        // Stored before the early returns, so a press on a pad without a loop is used up: if a
        // later set fills that pad, it stays silent until it is pressed again.
        v.gateWas = gate;
        const StereoBuffer& loop = set.loops[d][pad % 4];
        const std::size_t n = loop.frames();
        if (n == 0) {
            v.active = false;
            return;
        }
        if (set.id != v.renderId) {
            if (v.renderFrames != 0) {
                // The same fraction of the loop is kept across a change of length: position 500 of
                // 2000 becomes 250 of 1000. This also happens for silent voices, and the gain
                // restarts from zero so that the new audio fades in.
                const double fraction = v.position / static_cast<double>(v.renderFrames);
                v.position = static_cast<double>(n) * (fraction - std::floor(fraction));
            }
            v.gain = 0.0f;
            v.renderId = set.id;
            v.renderFrames = n;
        }
        if (!v.active) return;
        float level = p[kParamDeckALevel + d] * 0.6f * Peer::padVelocity(engine, pad);
        // A muted pad still runs through its loop and its fades, so it comes back in place when
        // unmuted.
        if (p[kParamDeckAMute + d] > 0.5f) level = 0.0f;
        const double beatsPerSample = tempo / (60.0 * kRate);
        for (int k = 0; k < frames; ++k) {
            // Frames before the start beat neither sound nor move the position. With b = 3.9 and a
            // start at 4.0 at 120 BPM, the first sounding frame is 400; the tolerance keeps
            // rounding from making it 401. A pad released before its start beat ends on the first
            // frame that reaches it, at zero gain.
            if (k * beatsPerSample + b + 0.000000001 < v.startBeat) continue;
            if (gate) {
                // The gain rises by at most 1/128 a sample and falls by at most 1/192, so at 8 kHz
                // a full fade takes 16 ms in and 24 ms out.
                v.gain += std::clamp(1.0f - v.gain, -1.0f / 192.0f, 1.0f / 128.0f);
            } else {
                v.gain += std::clamp(0.0f - v.gain, -1.0f / 192.0f, 1.0f / 128.0f);
                if (v.gain < 0.00001f) {
                    v.active = false;
                    break;
                }
            }
            const auto at = static_cast<std::size_t>(v.position) % n;
            const float l = loop.channels[0][at] * level * v.gain;
            const float r = loop.channels[1][at] * level * v.gain;
            left[k] += l;
            right[k] += r;
            blockPeak[d] = std::max({blockPeak[d], std::fabs(l), std::fabs(r)});
            v.position += 1.0;
            if (v.position >= static_cast<double>(n)) v.position -= static_cast<double>(n);
        }
        // Pads of a deck share one playhead, so the last one in order that was active at the start
        // of the block wins. With none active the old value stays.
        playhead[d] = static_cast<float>(v.position / static_cast<double>(n));
    }

    void mixDrums(const std::array<float, kParamCount>& p, const Engine::RenderSet& set, float* left, float* right,
                  int frames, double b, double tempo) {
        const std::size_t n = set.drums.frames();
        if (n == 0 || p[kParamDrumLoop] <= 0.5f) {
            drumRunning = false;
            return;
        }
        // A start, or a jump back of more than 0.01 beats, moves the loop's origin to the next bar
        // line. A forward jump keeps the origin, so the loop skips ahead with the beat.
        if (!drumRunning || b < drumLastBeat - 0.01) drumStartBeat = barLineAtOrAfter(b);
        drumLastBeat = b;
        const float g = p[kParamDrumLevel] * 0.68f;
        for (int k = 0; k < frames; ++k) {
            double x = k * tempo / (60.0 * kRate) + b - drumStartBeat;
            if (x < -0.00000001) continue;
            x = std::max(x, 0.0);
            // The position comes from the beat and not from a counter: the whole loop spans 64
            // beats. With 6400 frames and x = 65, fmod leaves 1 beat and the index is 100. The
            // limit of n - 1 guards against rounding up to the end.
            const auto idx = std::min(static_cast<std::size_t>(static_cast<double>(n) * std::fmod(x, 64.0) / 64.0), n - 1);
            left[k] += set.drums.channels[0][idx] * g;
            right[k] += set.drums.channels[1][idx] * g;
        }
        drumRunning = true;
    }

    void capture(const float* left, const float* right, int frames, double b, double tempo) {
        if (takeState != Engine::kTakeArmed && takeState != Engine::kTakeRecording) return;
        // A take has one tempo. One armed at 120 BPM goes on at 120.03 but turns invalid at 120.1,
        // and stays so until it is armed again.
        if (std::fabs(tempo - takeBpm) > 0.05) {
            takeState = Engine::kTakeInvalid;
            return;
        }
        std::size_t start = 0;
        if (takeState == Engine::kTakeArmed) {
            // Frames from the start of the block to the bar line: b = 3.9 at 120 BPM gives 400. A
            // 300-frame block then leaves the take armed, and a longer one starts recording at its
            // frame 400. The small subtraction stops rounding from adding a frame.
            const double offset =
                std::max(0.0, std::ceil((barLineAtOrAfter(b) - b) * 60.0 * kRate / tempo - 0.00001));
            if (offset >= frames) return;
            start = static_cast<std::size_t>(offset);
            takeState = Engine::kTakeRecording;
        }
        // The last block is cut to the room left, so the index lands exactly on the buffer's size
        // and the take completes there.
        const std::size_t n = std::min(static_cast<std::size_t>(frames) - start, take[0].size() - takeIndex);
        std::copy(left + start, left + start + n, take[0].begin() + static_cast<std::ptrdiff_t>(takeIndex));
        std::copy(right + start, right + start + n, take[1].begin() + static_cast<std::ptrdiff_t>(takeIndex));
        takeIndex += n;
        if (takeIndex == take[0].size()) takeState = Engine::kTakeComplete;
    }

    std::array<Voice, 8> voices{};
    double drumStartBeat = 0.0, drumLastBeat = 0.0;
    bool drumRunning = false;
    std::uint64_t gestureSeen = 0;
    double gestureIdle = 0.0;
    double takeBpm = 120.0;
    Effects effects;
};

// Pad loops of assorted lengths (some missing, some with channels of unequal length) and a drum
// loop, each sample telling its place.
std::unique_ptr<Engine::RenderSet> randomSet(std::mt19937& random, double bpm) {
    auto set = std::make_unique<Engine::RenderSet>();
    for (auto& deck : set->loops) {
        for (StereoBuffer& loop : deck) {
            // Lengths run from 200 to 3199 frames, so a short loop can wrap several times within
            // one long block.
            const std::size_t n = random() % 6 == 0 ? 0 : 200 + random() % 3000;
            loop.sampleRate = kRate;
            loop.channels[0].resize(n);
            loop.channels[1].resize(n + random() % 3);
            for (std::size_t i = 0; i < n; ++i) {
                loop.channels[0][i] = 0.001f * static_cast<float>(i % 997) - 0.3f;
                loop.channels[1][i] = 0.3f - 0.0007f * static_cast<float>(i % 731);
            }
        }
    }
    const std::size_t drumFrames = random() % 3 == 0 ? 0 : 4000 + random() % 3000;
    for (int c = 0; c < 2; ++c) {
        set->drums.channels[c].resize(drumFrames);
        for (std::size_t i = 0; i < drumFrames; ++i)
            set->drums.channels[c][i] = (c == 0 ? 0.0002f : -0.0003f) * static_cast<float>(i % (3001 - 998 * c));
    }
    set->bpm = bpm;
    set->sampleRate = kRate;
    return set;
}

class EngineBlockModel : public test::RealtimeCheckedTest {};

TEST_F(EngineBlockModel, ProcessFollowsTheStepsBitForBit) {
    Engine engine;
    engine.prepare(kRate, kMaxBlock);
    engine.setParameter(kParamHostLock, 1.0f);
    ASSERT_TRUE(engine.waitUntilReady(5000));
    BlockModel model;
    // The seed is fixed, so a failing block number comes up again on the next run.
    std::mt19937 random(5);
    const auto unit = [&] { return static_cast<float>(random() % 101) / 100.0f; };
    test::publishOnWorker(engine, randomSet(random, 120.0));

    std::vector<float> left(kMaxBlock), right(kMaxBlock), modelLeft(kMaxBlock), modelRight(kMaxBlock);
    double hostBeat = 3.7;
    int takesCompared = 0;
    for (int block = 0; block < 5000; ++block) {
        // Values from 33 up change nothing, so about two blocks in three simply play on and fades,
        // loops and takes get time to run.
        const int action = static_cast<int>(random() % 100);
        if (action < 10) {
            engine.setParameter(kParamPadFirst + static_cast<int>(random() % 8), random() % 2 ? 1.0f : 0.0f);
        } else if (action < 14) {
            engine.noteOn(36 + static_cast<int>(random() % 8), 1.25f * unit());
        } else if (action < 18) {
            engine.noteOff(36 + static_cast<int>(random() % 8));
        } else if (action < 20) {
            engine.setParameter(kParamLaunchQuantize, random() % 2 ? 1.0f : 0.0f);
        } else if (action < 22) {
            engine.setParameter(kParamDeckAMute + static_cast<int>(random() % 2), random() % 3 == 0 ? 1.0f : 0.0f);
        } else if (action < 24) {
            engine.setParameter(kParamDrumLoop, random() % 3 ? 1.0f : 0.0f);
        } else if (action < 26) {
            engine.setParameter(kParamDeckALevel + static_cast<int>(random() % 2), unit());
        } else if (action < 27) {
            engine.setParameter(kParamMacroFirst, unit());
        } else if (action < 28) {
            engine.setParameter(kParamEffectMode, static_cast<float>(random() % 32) / 31.0f);
        } else if (action < 29) {
            engine.setParameter(kParamEffectMix, unit());
        } else if (action < 30 && block % 5 == 0) {
            // Mostly the armed tempo; now and then one a take cannot survive.
            test::publishOnWorker(engine, randomSet(random, random() % 3 ? 120.0 : 120.03 + 0.02 * (random() % 2)));
        } else if (action < 32) {
            // Actions 30 and 31 arm a take, and so does 29 on blocks where no set may be
            // published. Both sides arm before the block is played, so they read the same tempo
            // and length.
            engine.armTake();
            model.arm(engine);
        } else if (action < 33 && block % 10 == 0) {
            engine.cancelTake();
            if (model.takeState == Engine::kTakeArmed || model.takeState == Engine::kTakeRecording)
                model.takeState = Engine::kTakeIdle;
        }
        // The host stands still for 300 blocks, then plays for 300, and so on, so both the running
        // beat and the host's beat are covered.
        const bool playing = (block / 300) % 2 == 1;
        if (random() % 200 == 0) hostBeat = static_cast<double>(random() % 400) / 10.0;
        // One block in four may have up to 1199 frames and the others up to 300, which stays
        // within the prepared size.
        const int frames = 1 + static_cast<int>(random() % (random() % 4 == 0 ? kMaxBlock - 1 : 300));

        const int stateBefore = model.takeState;
        const Engine::RenderSet* set = Peer::current(engine);
        model.run(engine, set, modelLeft.data(), modelRight.data(), frames, hostBeat, playing);
        engine.process(left.data(), right.data(), frames, 0.0, hostBeat, playing);
        for (int k = 0; k < frames; ++k) {
            ASSERT_EQ(left[k], modelLeft[k]) << "block " << block << ", frame " << k;
            ASSERT_EQ(right[k], modelRight[k]) << "block " << block << ", frame " << k;
        }
        const UiSnapshot s = engine.snapshot();
        ASSERT_EQ(s.outputLevel, model.masterPeak) << block;
        for (int d = 0; d < 2; ++d) {
            ASSERT_EQ(s.decks[d].peak, model.deckPeak[d]) << block;
            ASSERT_EQ(s.decks[d].playhead, model.playhead[d]) << block;
        }
        ASSERT_EQ(Peer::beat(engine), model.beat) << block;
        ASSERT_EQ(Peer::takeState(engine), model.takeState) << block;
        ASSERT_EQ(Peer::takeIndex(engine), model.takeIndex) << block;
        // The samples are compared on the one block that completes the take, before a later arming
        // can start a new one.
        if (model.takeState == Engine::kTakeComplete && stateBefore != Engine::kTakeComplete) {
            ASSERT_TRUE(Peer::take(engine).channels[0] == model.take[0]) << block;
            ASSERT_TRUE(Peer::take(engine).channels[1] == model.take[1]) << block;
            ++takesCompared;
        }
        if (playing) hostBeat += frames * (set != nullptr ? set->bpm : 120.0) / (60.0 * kRate);
    }
    EXPECT_GT(takesCompared, 0);  // at least one whole take was compared
}

}  // namespace
}  // namespace qrv
