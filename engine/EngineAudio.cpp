#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "audio/effects/LaneTanh.h"
#include "engine/Engine.h"
#include "shared/ParameterValues.h"

namespace qrv {

namespace {

constexpr double kBeatsPerBar = 4.0;
constexpr double kDrumLoopBeats = 64.0;
constexpr float kAttackStep = 1.0f / 128.0f;
constexpr float kReleaseStep = 1.0f / 192.0f;
constexpr float kMeterDecay = 0.94f;
constexpr double kTimeWarpIdleSeconds = 0.18;

// The first bar line at or after `beat`; a beat a hair past a bar line counts as on it.
double nextBarLine(double beat) { return std::ceil((beat - 0.00000001) / kBeatsPerBar) * kBeatsPerBar; }

bool switchedOn(float value) { return value > 0.5f; }

// A voice waits while the beat of frame k, with a hair of tolerance, lies before its start beat.
bool waitingAt(int k, double blockBeat, double beatsPerSample, double startBeat) {
    return k * beatsPerSample + blockBeat + 0.000000001 < startBeat;
}

// The first frame of the block at which a voice no longer waits (frames when it waits throughout):
// estimated, then settled with the very test each frame would get.
int firstSoundingFrame(int frames, double blockBeat, double beatsPerSample, double startBeat) {
    if (!waitingAt(0, blockBeat, beatsPerSample, startBeat)) return 0;
    const double estimate = std::ceil((startBeat - blockBeat) / beatsPerSample);
    int k = std::isfinite(estimate) ? static_cast<int>(std::clamp(estimate, 0.0, static_cast<double>(frames))) : frames;
    while (k > 0 && !waitingAt(k - 1, blockBeat, beatsPerSample, startBeat)) --k;
    while (k < frames && waitingAt(k, blockBeat, beatsPerSample, startBeat)) ++k;
    return k;
}

}  // namespace

void Engine::prepare(double rate, int maxBlock) {
    if (!std::isfinite(rate) || rate < 8000.0 || rate > 192000.0 || maxBlock < 0)
        throw std::runtime_error("Unsupported audio setup.");
    sampleRate.store(rate);
    effects.prepare(rate, std::max(maxBlock, 1));
    voices.fill(Voice{});
    drumRunning = false;
    beat = 0.0;
    advanceGeneration();
    wakeup.notify_one();
}

void Engine::publish(std::unique_ptr<RenderSet> set) {
    RenderSet* published = set.get();
    const std::uint64_t id = set->id;
    unsigned loops = 0;
    for (int d = 0; d < 2; ++d)
        for (int j = 0; j < 4; ++j)
            if (set->loops[d][j].frames() > 0) loops |= 1u << (4 * d + j);
    renderSets.push_back(std::move(set));
    current.exchange(published);
    publishedLoops.store(loops);
    collectRenders();
    builtGeneration.store(id);
}

bool Engine::hasLoop(int deck, int cue) const {
    if (deck < 0 || deck > 1 || cue < 0 || cue > 3) return false;
    return (publishedLoops.load() >> (4 * deck + cue) & 1u) != 0;
}

void Engine::collectRenders() {
    const RenderSet* published = current.load();
    const RenderSet* announced = inUse.load();
    std::erase_if(renderSets, [&](const std::unique_ptr<RenderSet>& s) {
        return s.get() != published && s.get() != announced;
    });
}

const Engine::RenderSet* Engine::acquireRenderSet() noexcept {
    // Announce, then re-read: once both agree the worker sees the announcement before it frees.
    RenderSet* s = current.load();
    while (true) {
        inUse.store(s);
        RenderSet* again = current.load();
        if (again == s) return s;
        s = again;
    }
}

void Engine::intakeHostTempo(double hostBpmIn) noexcept {
    if (!std::isfinite(hostBpmIn) || hostBpmIn < kTempoLow || hostBpmIn > kTempoHigh) return;
    hostBpm.exchange(hostBpmIn);
    if (!switchedOn(params[kParamHostLock].load())) {
        // The lock's own switch-on moves the generation; start comparing from here.
        hostBpmStepped = hostBpmIn;
        return;
    }
    // Compared with the tempo of the last step, not of the last block, so slow drift still counts.
    if (std::fabs(hostBpmIn - hostBpmStepped) > 0.01) {
        hostBpmStepped = hostBpmIn;
        advanceGeneration();
    }
}

void Engine::springBackTimeWarp(int frames, double rate) noexcept {
    const std::uint64_t gestures = gestureCount.load();
    if (gestures != gestureSeen) {
        gestureSeen = gestures;
        gestureIdle = 0.0;
        return;
    }
    gestureIdle += frames / rate;
    if (gestureIdle > kTimeWarpIdleSeconds) storeParameter(kParamMacroFirst + kMacroTimeWarp, 0.5f);
}

void Engine::process(float* left, float* right, int frames, double hostBpmIn, double hostBeat,
                     bool hostPlaying) noexcept {
    if (left == nullptr || right == nullptr || frames < 1) return;
    const realtime::AudioPathScope audioPath;

    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    intakeHostTempo(hostBpmIn);

    const RenderSet* set = acquireRenderSet();
    const double rate = sampleRate.load();
    const double tempo = set != nullptr ? set->bpm : effectiveBpm();
    const bool followHost = switchedOn(params[kParamHostLock].load()) && hostPlaying &&
                            std::isfinite(hostBeat) && hostBeat >= 0.0;
    const double blockBeat = followHost ? hostBeat : beat;

    springBackTimeWarp(frames, rate);

    DeckPeaks peaks{0.0f, 0.0f};
    // A set rendered at another rate would play at the wrong pitch and tempo: until one at the
    // engine's rate arrives the pads stay on but silent, and the drum loop waits too.
    if (set != nullptr && set->sampleRate == rate) {
        mixVoices(*set, left, right, frames, blockBeat, tempo, rate, peaks);
        mixDrums(*set, left, right, frames, blockBeat, tempo, rate);
    } else {
        drumRunning = false;
    }
    inUse.exchange(nullptr);

    runEffects(left, right, frames, tempo, blockBeat);
    const float masterBlockPeak = masterStage(left, right, frames);
    captureTake(left, right, frames, blockBeat, tempo, rate);
    updateMeters(masterBlockPeak, peaks);
    beat = blockBeat + frames * tempo / (rate * 60.0);
}

void Engine::mixVoices(const RenderSet& set, float* left, float* right, int frames, double blockBeat,
                       double tempo, double rate, DeckPeaks& peaks) noexcept {
    for (int pad = 0; pad < 8; ++pad) mixVoice(pad, set, left, right, frames, blockBeat, tempo, rate, peaks);
}

void Engine::mixVoice(int pad, const RenderSet& set, float* left, float* right, int frames, double blockBeat,
                      double tempo, double rate, DeckPeaks& peaks) noexcept {
    Voice& v = voices[pad];
    const int deck = pad / 4;
    const bool gate = switchedOn(params[kParamPadFirst + pad].load());
    const std::uint64_t trigger = padTrigger[pad].load();

    if (gate && (!v.gateWas || trigger != v.triggerSeen)) {
        v.position = 0.0;
        v.active = true;
        v.gain = 0.0f;
        v.triggerSeen = trigger;
        v.startBeat = switchedOn(params[kParamLaunchQuantize].load()) ? nextBarLine(blockBeat) : blockBeat;
    }
    v.gateWas = gate;

    const StereoBuffer& loop = set.loops[deck][pad % 4];
    const std::size_t n = loop.frames();
    if (n == 0) {
        // The published set has no loop for this pad.
        v.active = false;
        storeParameter(kParamPadFirst + pad, 0.0f);
        return;
    }
    if (set.id != v.renderId) {
        if (v.renderFrames != 0) {
            const double fraction = v.position / static_cast<double>(v.renderFrames);
            v.position = static_cast<double>(n) * (fraction - std::floor(fraction));
        }
        v.gain = 0.0f;
        v.renderId = set.id;
        v.renderFrames = n;
    }

    if (v.active) {
        float level = params[kParamDeckALevel + deck].load() * 0.6f * padVelocity[pad].load();
        if (switchedOn(params[kParamDeckAMute + deck].load())) level = 0.0f;
        const double beatsPerSample = tempo / (60.0 * rate);
        const float* sourceLeft = loop.channels[0].data();
        const float* sourceRight = loop.channels[1].data();
        const double loopFrames = static_cast<double>(n);
        float peak = peaks[deck];
        for (int k = firstSoundingFrame(frames, blockBeat, beatsPerSample, v.startBeat); k < frames; ++k) {
            if (gate && v.gain == 1.0f) {
                // Fully open: the ramp no longer moves the gain, so the rest of the block is a plain mix.
                for (; k < frames; ++k) {
                    auto p = static_cast<std::size_t>(v.position);
                    if (p >= n) p %= n;
                    const float l = sourceLeft[p] * level;
                    const float r = sourceRight[p] * level;
                    left[k] += l;
                    right[k] += r;
                    peak = std::max({peak, std::fabs(l), std::fabs(r)});
                    v.position += 1.0;
                    if (v.position >= loopFrames) v.position -= loopFrames;
                }
                break;
            }
            if (gate) {
                v.gain += std::clamp(1.0f - v.gain, -kReleaseStep, kAttackStep);
            } else {
                v.gain += std::clamp(0.0f - v.gain, -kReleaseStep, kAttackStep);
                if (v.gain < 0.00001f) {
                    v.active = false;
                    break;
                }
            }
            // The position is kept below n, so the wrap is a rare subtraction, not a division.
            auto p = static_cast<std::size_t>(v.position);
            if (p >= n) p %= n;
            const float l = sourceLeft[p] * level * v.gain;
            const float r = sourceRight[p] * level * v.gain;
            left[k] += l;
            right[k] += r;
            peak = std::max({peak, std::fabs(l), std::fabs(r)});
            v.position += 1.0;
            if (v.position >= loopFrames) v.position -= loopFrames;
        }
        peaks[deck] = peak;
        // Also when the voice ended in this block or still waits: the deck shows its last voice.
        deckPlayhead[deck].store(static_cast<float>(v.position / loopFrames));
    }
}

void Engine::mixDrums(const RenderSet& set, float* left, float* right, int frames, double blockBeat,
                      double tempo, double rate) noexcept {
    const std::size_t n = set.drums.frames();
    if (n == 0 || !switchedOn(params[kParamDrumLoop].load())) {
        drumRunning = false;
        return;
    }
    if (!drumRunning || blockBeat < drumLastBeat - 0.01) drumStartBeat = nextBarLine(blockBeat);
    drumLastBeat = blockBeat;
    const float g = params[kParamDrumLevel].load() * 0.68f;
    const double beatsPerSample = tempo / (60.0 * rate);
    const float* drumLeft = set.drums.channels[0].data();
    const float* drumRight = set.drums.channels[1].data();
    const double loopFrames = static_cast<double>(n);
    for (int k = 0; k < frames; ++k) {
        double x = k * beatsPerSample + blockBeat - drumStartBeat;
        if (x < -0.00000001) continue;
        x = std::max(x, 0.0);
        // x mod 64 without fmod: dividing by a power of two is exact, so this is the same value.
        const double within = x - kDrumLoopBeats * std::floor(x / kDrumLoopBeats);
        const auto idx = std::min(static_cast<std::size_t>(loopFrames * within / kDrumLoopBeats), n - 1);
        left[k] += drumLeft[idx] * g;
        right[k] += drumRight[idx] * g;
    }
    drumRunning = true;
}

void Engine::runEffects(float* left, float* right, int frames, double tempo, double blockBeat) noexcept {
    std::array<float, 8> macros;
    for (int i = 0; i < 8; ++i) macros[i] = params[kParamMacroFirst + i].load();
    std::array<bool, 4> builds;
    for (int i = 0; i < 4; ++i) builds[i] = switchedOn(params[kParamBuildFirst + i].load());
    const int mode = parameterChoice(params[kParamEffectMode].load(), kEffectModeCount - 1);
    const int buildBars = switchedOn(params[kParamBuildLength].load()) ? 8 : 4;
    effects.process(left, right, frames, tempo, blockBeat, mode, params[kParamEffectMix].load(),
                    params[kParamEffectColour].load(), macros, builds, buildBars);
}

namespace {

// tanh(x m) of every sample, 0 for a sample that is not finite, in place; gives the largest
// magnitude written. Where SSE2 is there, four samples go through tanhLanes at a time, the last
// few padded to four, so every sample gets the same tanh (tanhf's bits on glibc) on every
// platform; the largest of the same values does not depend on the order they are taken in.
float saturate(float* channel, int frames, float m) noexcept {
#if defined(__SSE2__)
    const __m128 gain = _mm_set1_ps(m);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    __m128 peaks = _mm_setzero_ps();
    for (int k = 0; k < frames; k += 4) {
        const int n = std::min(4, frames - k);
        alignas(16) std::array<float, 4> in{};
        if (n < 4) std::copy_n(channel + k, n, in.begin());
        const __m128 x = n == 4 ? _mm_loadu_ps(channel + k) : _mm_load_ps(in.data());
        const __m128 finite = _mm_cmple_ps(_mm_and_ps(x, magnitude), largest);
        const __m128 y = _mm_and_ps(tanhLanes(_mm_mul_ps(x, gain)), finite);
        peaks = _mm_max_ps(peaks, _mm_and_ps(y, magnitude));  // a padding lane gives tanh(0) = 0
        if (n == 4) {
            _mm_storeu_ps(channel + k, y);
        } else {
            alignas(16) std::array<float, 4> out{};
            _mm_store_ps(out.data(), y);
            std::copy_n(out.begin(), n, channel + k);
        }
    }
    alignas(16) std::array<float, 4> lanes{};
    _mm_store_ps(lanes.data(), peaks);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#else
    float peak = 0.0f;
    for (int k = 0; k < frames; ++k) {
        const float x = channel[k];
        channel[k] = std::isfinite(x) ? std::tanh(x * m) : 0.0f;
        peak = std::max(peak, std::fabs(channel[k]));
    }
    return peak;
#endif
}

}  // namespace

float Engine::masterStage(float* left, float* right, int frames) noexcept {
    const float m = params[kParamMasterLevel].load() * 1.25f;
    const float leftPeak = saturate(left, frames, m);
    return std::max(leftPeak, saturate(right, frames, m));
}

void Engine::updateMeters(float masterBlockPeak, const DeckPeaks& peaks) noexcept {
    masterPeak.store(std::max(masterPeak.load() * kMeterDecay, masterBlockPeak));
    for (int d = 0; d < 2; ++d) deckPeak[d].store(std::max(deckPeak[d].load() * kMeterDecay, peaks[d]));
}

}  // namespace qrv
