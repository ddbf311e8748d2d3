// Turns one cue of a source into a loop of whole 4/4 bars at a target tempo and key.
#include "audio/LoopRenderer.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "audio/AudioIO.h"

namespace qrv {
namespace {

using RubberBand::RubberBandStretcher;
using Channels = std::array<std::vector<float>, 2>;

constexpr double kMinTempo = 40.0;
constexpr double kMaxTempo = 220.0;
constexpr int kMinBars = 1;
constexpr int kMaxBars = 16;
constexpr double kMinSourceRate = 8000.0;
constexpr double kMaxSourceRate = 192000.0;
// The finer engine drops input when handed everything in one call, so it is fed in blocks.
constexpr std::size_t kProcessBlock = 4096;
// Within each group of eight eighths the fourth repeats the third and the eighth the seventh.
constexpr std::array<int, 8> kSlicePattern = {0, 1, 2, 2, 4, 5, 6, 6};
constexpr double kSliceFadeFrames = 64.0;

// The stretcher reports through this instead of stderr, which the render tool keeps exact.
struct SilentLogger final : RubberBandStretcher::Logger {
    void log(const char*) override {}
    void log(const char*, double) override {}
    void log(const char*, double, double) override {}
};

double clampTempo(double bpm) {
    if (!std::isfinite(bpm)) return kMinTempo;
    return std::clamp(bpm, kMinTempo, kMaxTempo);
}

// Clamped in double first, so no start, however large or non-finite, reaches llround out of range.
std::size_t startIndex(double startSeconds, double rate, std::size_t frames) {
    const double position = startSeconds * rate;
    if (std::isnan(position)) return 0;
    const double clamped = std::clamp(position, 0.0, static_cast<double>(frames - 1));
    return static_cast<std::size_t>(std::llround(clamped));
}

// Three back-to-back copies of the S-frame section from s0; a short tail repeats within each copy.
Channels inputBlock(const StereoBuffer& source, std::size_t s0, std::size_t available, std::size_t sectionFrames) {
    Channels block;
    for (int c = 0; c < 2; ++c) {
        const float* from = source.channels[c].data() + s0;
        std::vector<float>& to = block[c];
        to.resize(3 * sectionFrames);
        for (std::size_t i = 0; i < sectionFrames; i += available)
            std::copy_n(from, std::min(available, sectionFrames - i), to.begin() + static_cast<std::ptrdiff_t>(i));
        std::copy_n(to.begin(), sectionFrames, to.begin() + static_cast<std::ptrdiff_t>(sectionFrames));
        std::copy_n(to.begin(), sectionFrames, to.begin() + static_cast<std::ptrdiff_t>(2 * sectionFrames));
    }
    return block;
}

RubberBandStretcher::Options engineOptions(StretchEngine engine) {
    switch (engine) {
        case StretchEngine::FinerShortWindow:
            return RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionWindowShort;
        case StretchEngine::FinerStandard:
            return RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionWindowStandard;
        case StretchEngine::Faster:
            break;
    }
    return RubberBandStretcher::OptionEngineFaster;
}

// Ends the render once the caller's cancel check turns true; polled once per block, a few
// milliseconds of work apart.
void throwIfCancelled(const std::function<bool()>& cancel) {
    if (cancel && cancel()) throw LoopRenderCancelled();
}

// Stretches the input block to exactly outputFrames frames per channel, transposed by the given
// semitones. The offline stretcher compensates its own latency, so output lines up with input.
Channels stretch(const Channels& input, std::size_t outputFrames, double rate, int semitones, StretchEngine engine,
                 const std::function<bool()>& cancel) {
    const std::size_t inputFrames = input[0].size();
    const float exponent = static_cast<float>(semitones) / 12.0f;
    const float pitchFactor = static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
    const double timeRatio = static_cast<double>(outputFrames) / static_cast<double>(inputFrames);

    RubberBandStretcher stretcher(static_cast<std::size_t>(std::llround(rate)), 2, std::make_shared<SilentLogger>(),
                                  RubberBandStretcher::OptionProcessOffline |
                                      RubberBandStretcher::OptionThreadingNever | engineOptions(engine),
                                  timeRatio, static_cast<double>(pitchFactor));
    stretcher.setExpectedInputDuration(inputFrames);
    stretcher.setMaxProcessSize(kProcessBlock);

    for (std::size_t at = 0; at < inputFrames; at += kProcessBlock) {
        throwIfCancelled(cancel);
        const std::size_t count = std::min(kProcessBlock, inputFrames - at);
        const float* const block[2] = {input[0].data() + at, input[1].data() + at};
        stretcher.study(block, count, at + count == inputFrames);
    }

    Channels output;
    output[0].assign(outputFrames, 0.0f);  // whatever the stretcher leaves undelivered stays silent
    output[1].assign(outputFrames, 0.0f);
    std::size_t written = 0;
    for (std::size_t at = 0; at < inputFrames && written < outputFrames; at += kProcessBlock) {
        throwIfCancelled(cancel);
        const std::size_t count = std::min(kProcessBlock, inputFrames - at);
        const float* const block[2] = {input[0].data() + at, input[1].data() + at};
        stretcher.process(block, count, at + count == inputFrames);
        for (int ready = stretcher.available(); ready > 0 && written < outputFrames; ready = stretcher.available()) {
            float* const into[2] = {output[0].data() + written, output[1].data() + written};
            written += stretcher.retrieve(into, std::min(static_cast<std::size_t>(ready), outputFrames - written));
        }
    }
    return output;
}

}  // namespace

// Keys are compared through their relative majors, folded to at most a tritone either way;
// a difference of exactly a tritone keeps its sign.
int loopTransposition(int sourceKey, bool sourceMinor, int targetKey, bool targetMinor, bool chopAndScrew) {
    // Wide arithmetic, and the folding done in one step, so that no key value can overflow.
    long long shift = (static_cast<long long>(targetKey) + (targetMinor ? 3 : 0)) -
                      (static_cast<long long>(sourceKey) + (sourceMinor ? 3 : 0));
    if (shift > 6) shift = 6 - ((6 - shift) % 12 + 12) % 12;
    if (shift < -6) shift = -6 + ((shift + 6) % 12 + 12) % 12;
    return static_cast<int>(shift) - (chopAndScrew ? 12 : 0);
}

// Rebuilds the loop from eighth-note slices of itself, each faded in and out over 64 frames.
void chopAndScrewLoop(StereoBuffer& loop, double rate, double targetTempo) {
    const double eighth = 30.0 * rate / targetTempo;
    if (!(eighth >= 1.0 && eighth < 1e15))
        throw std::runtime_error("The chop-and-screw slices must be at least one frame long.");
    const std::size_t frames = loop.frames();
    if (frames == 0) return;
    const Channels copy = loop.channels;
    const auto length = static_cast<long long>(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double position = static_cast<double>(n);
        const auto slice = static_cast<long long>(position / eighth);
        const double inside = position - static_cast<double>(slice) * eighth;
        const long long first = slice - slice % 8;
        const long long from = first + kSlicePattern[static_cast<std::size_t>(slice % 8)];
        const auto src = static_cast<std::size_t>(std::llround(static_cast<double>(from) * eighth + inside) % length);
        const double fade = std::min({1.0, inside / kSliceFadeFrames, (eighth - inside) / kSliceFadeFrames});
        const auto gain = static_cast<float>(std::max(0.0, fade));
        loop.channels[0][n] = copy[0][src] * gain;
        loop.channels[1][n] = copy[1][src] * gain;
    }
}

// Short fades at both ends, so the loop starts and ends on silence.
void fadeLoopEdges(StereoBuffer& loop) {
    const std::size_t frames = loop.frames();
    const std::size_t fade = frames > 1023 ? 128 : frames / 8;
    for (auto& channel : loop.channels) {
        for (std::size_t i = 0; i < fade; ++i) {
            const float gain = static_cast<float>(i) / static_cast<float>(fade);
            channel[i] *= gain;
            channel[frames - 1 - i] *= gain;
        }
    }
}

StereoBuffer renderLoopWithEngine(StretchEngine engine, const StereoBuffer& source, const Cue& cue,
                                  double sourceTempo, int sourceKey, bool sourceMinor, double targetTempo,
                                  int targetKey, bool targetMinor, int bars, bool chopAndScrew,
                                  const LoopRenderControl& control) {
    const std::size_t frames = source.frames();
    if (frames < 8) throw std::runtime_error("The source contains too little audio to loop.");
    const double rate = source.sampleRate;
    if (!(rate >= kMinSourceRate && rate <= kMaxSourceRate))
        throw std::runtime_error("The source's sample rate must lie between 8000 and 192000 Hz to loop.");

    const int barCount = std::clamp(bars, kMinBars, kMaxBars);
    const double fromTempo = clampTempo(sourceTempo);
    const double toTempo = clampTempo(targetTempo);
    const double span = barCount * (240.0 * rate);
    const auto sectionFrames = static_cast<std::size_t>(std::llround(span / fromTempo));
    const auto loopFrames = static_cast<std::size_t>(std::llround(span / toTempo));

    StereoBuffer loop;
    loop.sampleRate = rate;

    const std::size_t s0 = startIndex(cue.start, rate, frames);
    const std::size_t available = std::max<std::size_t>(1, std::min(frames - s0, sectionFrames));
    const int semitones = loopTransposition(sourceKey, sourceMinor, targetKey, targetMinor, chopAndScrew);

    Channels stretched = stretch(inputBlock(source, s0, available, sectionFrames), 3 * loopFrames, rate, semitones,
                                 engine, control.cancel);
    // The middle copy has a whole loop of context on either side, so its seam matches.
    for (int c = 0; c < 2; ++c) {
        const auto middle = stretched[c].begin() + static_cast<std::ptrdiff_t>(loopFrames);
        loop.channels[c].assign(middle, middle + static_cast<std::ptrdiff_t>(loopFrames));
    }
    stretched = Channels{};

    if (chopAndScrew) chopAndScrewLoop(loop, rate, toTempo);
    fadeLoopEdges(loop);
    return loop;
}

StereoBuffer renderLoop(const StereoBuffer& source, const Cue& cue, double sourceTempo, int sourceKey,
                        bool sourceMinor, double targetTempo, int targetKey, bool targetMinor, int bars,
                        bool chopAndScrew, const LoopRenderControl& control) {
    throwIfCancelled(control.cancel);
    return renderLoopWithEngine(kLoopStretchEngine, source, cue, sourceTempo, sourceKey, sourceMinor, targetTempo,
                                targetKey, targetMinor, bars, chopAndScrew, control);
}

}  // namespace qrv
