// Turns one cue of a source into a loop of whole 4/4 bars at a target tempo and key.
#include "audio/LoopRenderer.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>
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
// Wrap-around context the stretcher gets on each side of the section, in seconds of source.
constexpr double kContextSeconds = 1.0;
// Below this ratio times pitch factor the finer engine reads past its buffers. Swept under valgrind
// from 8000 to 192000 Hz: faults up to 0.124 from 44100 Hz up, up to 0.162 at 22050 and 32000 Hz,
// none at 16000 Hz and below; clean everywhere from 0.177 up. The two passes of the lowest ratio
// the clamps allow (0.064) each get its square root, 0.25.
constexpr double kSmallestCleanStretchRatio = 0.2;
// Stretch ratios at which the short window keeps every beat within 5 ms of the grid, measured on
// 2- and 4-bar click loops over every target tempo and transposition: at most 4.8 ms in the band,
// up to 6.3 ms just outside it (slow targets with chop and screw fare worst). The standard window
// holds 5 ms from 0.4 to about 1.4; beyond that no engine does, and it stays the closer one.
constexpr std::pair<double, double> kShortWindowBand{0.87, 1.33};
// Untransposed loops (the drum loop always, a deck already in the target key) keep their beats with
// the short window further down. Swept from 0.40 to 0.90 on click loops of 1 to 16 bars from 80 to
// 130 BPM at 44.1 and 48 kHz: at most 4.2 ms from 0.72 up (2.9 ms at the 16-bar drum loop's 0.83),
// 4.6 to 4.8 ms at 0.70 and 0.71, 5.0 to 5.2 ms at 0.66 to 0.69, 6.6 ms at 0.60, 9.6 ms at 0.40.
// Judged on clicks: on a drum pattern with a 55 Hz kick the short window smears the kick's first
// cycle whenever it speeds a loop up, above 0.87 as below, so a half-peak detector puts some kicks
// up to 15 ms late; the standard window keeps those within 2.8 ms.
constexpr double kShortWindowUntransposedLow = 0.72;
// How often the caller's cancel check runs while it waits for the helper thread.
constexpr std::chrono::milliseconds kSplitCancelPoll{5};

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

float finiteOrZero(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

// The S-frame section from s0 (a short tail repeating until it is S frames long), with `context`
// frames of its own wrap-around before and after it, so the stretcher sees the loop's seam from
// both sides. Samples that are not finite become silence: the stretcher spreads them otherwise.
Channels sectionWithContext(const StereoBuffer& source, std::size_t s0, std::size_t available,
                            std::size_t sectionFrames, std::size_t context) {
    Channels block;
    const std::size_t frames = sectionFrames + 2 * context;
    // Where in the section the block's first frame lies: `context` frames before its end.
    const std::size_t first = (sectionFrames - context % sectionFrames) % sectionFrames;
    for (int c = 0; c < 2; ++c) {
        const float* from = source.channels[c].data() + s0;
        std::vector<float>& to = block[c];
        to.resize(frames);
        std::size_t inSection = first;
        for (std::size_t i = 0; i < frames; ++i) {
            to[i] = finiteOrZero(from[inSection % available]);
            if (++inSection == sectionFrames) inSection = 0;
        }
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

struct StretchSettings {
    double rate;
    double pitchFactor;
    StretchEngine engine;
};

// One offline stretch of one or two channels to exactly outputFrames frames each. The offline
// stretcher compensates its own latency, so output frame k lines up with input frame k / ratio.
// Whatever it leaves undelivered stays silent, and any sample it returns that is not finite
// becomes silence.
std::vector<std::vector<float>> stretchOnce(const std::vector<const std::vector<float>*>& input,
                                            std::size_t outputFrames, const StretchSettings& settings,
                                            const std::function<bool()>& cancel) {
    const std::size_t channels = input.size();
    const std::size_t inputFrames = input[0]->size();
    const double timeRatio = static_cast<double>(outputFrames) / static_cast<double>(inputFrames);

    RubberBandStretcher stretcher(static_cast<std::size_t>(std::llround(settings.rate)), channels,
                                  std::make_shared<SilentLogger>(),
                                  RubberBandStretcher::OptionProcessOffline |
                                      RubberBandStretcher::OptionThreadingNever | engineOptions(settings.engine),
                                  timeRatio, settings.pitchFactor);
    stretcher.setExpectedInputDuration(inputFrames);
    stretcher.setMaxProcessSize(kProcessBlock);

    std::array<const float*, 2> block{};
    const auto blockAt = [&](std::size_t at) {
        for (std::size_t c = 0; c < channels; ++c) block[c] = input[c]->data() + at;
        return block.data();
    };
    for (std::size_t at = 0; at < inputFrames; at += kProcessBlock) {
        throwIfCancelled(cancel);
        const std::size_t count = std::min(kProcessBlock, inputFrames - at);
        stretcher.study(blockAt(at), count, at + count == inputFrames);
    }

    std::vector<std::vector<float>> output(channels, std::vector<float>(outputFrames, 0.0f));
    std::array<float*, 2> into{};
    std::size_t written = 0;
    for (std::size_t at = 0; at < inputFrames && written < outputFrames; at += kProcessBlock) {
        throwIfCancelled(cancel);
        const std::size_t count = std::min(kProcessBlock, inputFrames - at);
        stretcher.process(blockAt(at), count, at + count == inputFrames);
        for (int ready = stretcher.available(); ready > 0 && written < outputFrames; ready = stretcher.available()) {
            for (std::size_t c = 0; c < channels; ++c) into[c] = output[c].data() + written;
            written += stretcher.retrieve(into.data(), std::min(static_cast<std::size_t>(ready), outputFrames - written));
        }
    }
    for (auto& channel : output) std::transform(channel.begin(), channel.end(), channel.begin(), finiteOrZero);
    return output;
}

// The finer engine reads past its buffers, and may return garbage, when its phase vocoder has to
// shrink time too far (ratio times pitch factor below 0.12 to 0.17, depending on the rate). Such
// stretches are done in two passes, each at the square root of that ratio; the first changes time
// only. Resampling part of the pitch change would not help: it leaves that product unchanged.
std::vector<std::vector<float>> stretch(const std::vector<const std::vector<float>*>& input,
                                        std::size_t outputFrames, const StretchSettings& settings,
                                        const std::function<bool()>& cancel) {
    const double ratio = static_cast<double>(outputFrames) / static_cast<double>(input[0]->size()) *
                         settings.pitchFactor;
    if (ratio >= kSmallestCleanStretchRatio) return stretchOnce(input, outputFrames, settings, cancel);

    const double firstRatio = std::sqrt(ratio);
    const auto firstFrames = static_cast<std::size_t>(std::llround(static_cast<double>(input[0]->size()) * firstRatio));
    const std::vector<std::vector<float>> timeOnly =
        stretchOnce(input, std::max<std::size_t>(1, firstFrames), StretchSettings{settings.rate, 1.0, settings.engine},
                    cancel);
    std::vector<const std::vector<float>*> second;
    for (const auto& channel : timeOnly) second.push_back(&channel);
    return stretchOnce(second, outputFrames, settings, cancel);
}

// The two channels stretched together (the stretcher then shares its analysis between them) or
// apart on two threads. Only the calling thread runs the caller's cancel check; the helper thread
// follows a flag that this thread raises when it stops.
Channels stretchStereo(const Channels& input, std::size_t outputFrames, const StretchSettings& settings,
                       const std::function<bool()>& cancel, bool splitChannels) {
    Channels output;
    if (!splitChannels) {
        auto both = stretch({&input[0], &input[1]}, outputFrames, settings, cancel);
        output[0] = std::move(both[0]);
        output[1] = std::move(both[1]);
        return output;
    }
    std::atomic<bool> abandon{false};
    const std::function<bool()> abandoned = [&abandon] { return abandon.load(std::memory_order_relaxed); };
    std::future<std::vector<std::vector<float>>> right =
        std::async(std::launch::async, [&] { return stretch({&input[1]}, outputFrames, settings, abandoned); });
    try {
        output[0] = std::move(stretch({&input[0]}, outputFrames, settings, cancel)[0]);
        while (right.wait_for(kSplitCancelPoll) != std::future_status::ready) throwIfCancelled(cancel);
    } catch (...) {
        abandon.store(true, std::memory_order_relaxed);
        right.wait();
        throw;
    }
    output[1] = std::move(right.get()[0]);
    return output;
}

double pitchFactorOf(int semitones) {
    const float exponent = static_cast<float>(semitones) / 12.0f;
    return static_cast<double>(static_cast<float>(std::pow(2.0, static_cast<double>(exponent))));
}

}  // namespace

double loopStretchRatio(double sourceTempo, double targetTempo, int semitones) {
    return clampTempo(sourceTempo) / clampTempo(targetTempo) * pitchFactorOf(semitones);
}

StretchEngine loopStretchEngine(double stretchRatio, bool transposed) {
    const double low = transposed ? kShortWindowBand.first : kShortWindowUntransposedLow;
    if (stretchRatio >= low && stretchRatio <= kShortWindowBand.second) return StretchEngine::FinerShortWindow;
    return StretchEngine::FinerStandard;
}

StretchEngine loopStretchEngineFor(double sourceTempo, double targetTempo, int semitones) {
    return loopStretchEngine(loopStretchRatio(sourceTempo, targetTempo, semitones), semitones != 0);
}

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

    const auto context = static_cast<std::size_t>(std::llround(kContextSeconds * rate));
    const auto outputContext = static_cast<std::size_t>(
        std::llround(static_cast<double>(context) * static_cast<double>(loopFrames) / static_cast<double>(sectionFrames)));
    Channels stretched = stretchStereo(sectionWithContext(source, s0, available, sectionFrames, context),
                                       loopFrames + 2 * outputContext,
                                       StretchSettings{rate, pitchFactorOf(semitones), engine}, control.cancel,
                                       control.splitChannels);
    // Keep exactly the loop: the output of the section between its two contexts.
    for (int c = 0; c < 2; ++c) {
        const auto from = stretched[c].begin() + static_cast<std::ptrdiff_t>(outputContext);
        loop.channels[c].assign(from, from + static_cast<std::ptrdiff_t>(loopFrames));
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
    const int semitones = loopTransposition(sourceKey, sourceMinor, targetKey, targetMinor, chopAndScrew);
    return renderLoopWithEngine(loopStretchEngineFor(sourceTempo, targetTempo, semitones), source, cue, sourceTempo,
                                sourceKey, sourceMinor, targetTempo, targetKey, targetMinor, bars, chopAndScrew,
                                control);
}

}  // namespace qrv
