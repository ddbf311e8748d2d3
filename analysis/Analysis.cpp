// analyze: the order of the analysis stages and the two fallback results.
#include "analysis/Analysis.h"

#include <cmath>
#include <stdexcept>

#include "analysis/AnalysisStages.h"

namespace qrv {
namespace analysis {

// Runs one source through the analysis stages in a fixed order and returns a single result that
// the stages fill in. Unusable input and near-silent audio leave early with a fallback result,
// while the rest passes from mono signal to spectrum, key, onsets, tempo, downbeats, sections,
// cues and summary. Later stages read what earlier ones stored in the result, so their order
// matters. A control object carries the cancel and progress callbacks, and cancelling ends the run
// with an exception.
void AnalysisControl::checkpoint() const {
    if (cancel_ && cancel_()) throw std::runtime_error("Analysis cancelled");
}

void AnalysisControl::report(double value) const {
    if (progress_) progress_(static_cast<float>(value));
}

}  // namespace analysis

namespace {

bool usableInput(const StereoBuffer& buffer) {
    const double rate = buffer.sampleRate;
    return std::isfinite(rate) && rate >= 1000.0 && rate <= 768000.0 && buffer.frames() > 0;
}

void fillInvalidResult(AnalysisResult& result) {
    result.summary =
        "No usable audio: the file is empty or its sample rate is invalid. Tempo/key defaults are 120 BPM and C "
        "major; confidence is zero.";
    for (Cue& cue : result.cues) cue.label = "Unavailable: no usable audio";
}

void fillSilentResult(AnalysisResult& result, double duration) {
    result.summary =
        "Silent or near-silent audio: no reliable tempo, downbeat or key. Displayed 120 BPM / C major grid is a "
        "fallback; confidence is zero.";
    // Bars at 120 BPM last 240 / 120 = 2 s, so a 5 s source gets downbeats at 0, 2 and 4. They
    // must be in place before chooseCues, which snaps to them.
    for (std::size_t i = 0;; ++i) {
        const double t = 2.0 * static_cast<double>(i);
        if (!(t < duration)) break;
        result.downbeats.push_back(t);
    }
    result.cues = chooseCues(result, duration, 4, false, 0, true);
    for (Cue& cue : result.cues) {
        // contextFor treats a score of 0 as no usable cue and starts from the grid offset instead.
        cue.score = 0.0;
        if (cue.label.find("Unavailable") == std::string::npos) cue.label = "Fallback grid: silence";
    }
}

}  // namespace

AnalysisResult analyze(const StereoBuffer& buffer, std::function<bool()> cancel, std::function<void(float)> progress) {
    using namespace analysis;
    const AnalysisControl control(std::move(cancel), std::move(progress));
    AnalysisResult result;
    for (Cue& cue : result.cues) cue = {0.0, 0.0, "Loop"};

    control.checkpoint();
    control.report(0.0);
    if (!usableInput(buffer)) {
        fillInvalidResult(result);
        control.report(1.0);
        return result;
    }

    const double duration = static_cast<double>(buffer.frames()) / buffer.sampleRate;
    const std::vector<float> mono = buildMonoSignal(buffer, control);
    result.waveform = peakOverview(mono);
    if (isSilent(mono)) {
        fillSilentResult(result, duration);
        control.report(1.0);
        return result;
    }

    SpectralFeatures features = runSpectralLoop(mono, control);
    // chooseCues rates the steadiness of loops from these frames, so they have to be stored before
    // it runs.
    result.frames = std::move(features.frames);
    const std::size_t frameCount = features.level.size();

    estimateKey(result, features.chroma, features.tonalWeight, static_cast<double>(frameCount));
    control.report(0.65);

    const std::vector<Onset> onsets = detectOnsets(mono, features.flux, features.bassFlux);
    const double phase = searchTempo(result, onsets, frameCount, duration, control);
    control.checkpoint();
    control.report(0.85);

    placeDownbeats(result, features.bassEnergy, phase, duration);
    buildSections(result, features.level, onsets, duration);
    result.cues = chooseCues(result, duration, 4, false, 0, true);
    result.summary = buildSummary(result, duration, onsets.size());

    // A cancel that arrives after the last stage still discards the finished result.
    control.checkpoint();
    control.report(1.0);
    return result;
}

}  // namespace qrv
