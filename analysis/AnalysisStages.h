// The stages of analyze, shared by its units (and reachable from the tests).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "shared/Types.h"

namespace qrv::analysis {

inline constexpr double kAnalysisRate = 12000.0;
inline constexpr std::size_t kAnalysisHop = 256;
inline constexpr double kHopSeconds = 256.0 / 12000.0;

// The caller's cancel predicate and progress callback; either may be empty.
class AnalysisControl {
public:
    AnalysisControl(std::function<bool()> cancel, std::function<void(float)> progress)
        : cancel_(std::move(cancel)), progress_(std::move(progress)) {}

    // Raises "Analysis cancelled" when the predicate answers true.
    void checkpoint() const;
    void report(double value) const;

private:
    std::function<bool()> cancel_;
    std::function<void(float)> progress_;
};

// Series routines shared by the rhythm and section stages.
std::vector<double> prefixSum(const std::vector<double>& values);
double windowAverage(const std::vector<double>& prefix, double start, double end, double hop);
double percentile(std::vector<double> values, double p);
double autocorrelation(const std::vector<double>& values, double lag);

// Front end: the 12000 Hz mono signal (at least one sample), its peak overview and silence test.
std::vector<float> buildMonoSignal(const StereoBuffer& buffer, const AnalysisControl& control);
std::vector<float> peakOverview(const std::vector<float>& mono);
bool isSilent(const std::vector<float>& mono);

// What the spectral loop gathers over all frames.
struct SpectralFeatures {
    std::vector<double> level;
    std::vector<double> flux;
    std::vector<double> bassFlux;
    std::vector<double> bassEnergy;
    std::array<double, 12> chroma{};
    double tonalWeight = 0.0;
    std::vector<ChromaFrame> frames;
};

// Runs the short-time spectrum over every frame; reports progress 0.08..0.64 as it goes.
SpectralFeatures runSpectralLoop(const std::vector<float>& mono, const AnalysisControl& control);

// In-place 2048-point forward transform (radix-2, decimation in time).
void forwardTransform2048(std::vector<double>& re, std::vector<double>& im);

// Sets key, minor and keyConfidence from the global chroma and tonal weight.
void estimateKey(AnalysisResult& result, const std::array<double, 12>& chroma, double tonalWeight,
                 double frames);

struct Onset {
    double time = 0.0;
    double strength = 0.0;
};

struct GridFit {
    double score = 0.0;
    double phase = 0.0;
    double alignment = 0.0;
    double coverage = 0.0;
};

// Onsets in time order with strengths normalised to 0.1..2.5.
std::vector<Onset> detectOnsets(const std::vector<float>& mono, const std::vector<double>& flux,
                                const std::vector<double>& bassFlux);

GridFit fitGrid(const std::vector<Onset>& onsets, double bpm, double duration);

// Sets bpm and tempoConfidence when the search runs (D >= 4 s and at least 6 onsets) and
// returns the grid phase, 0 otherwise.
double searchTempo(AnalysisResult& result, const std::vector<Onset>& onsets, std::size_t frameCount,
                   double duration, const AnalysisControl& control);

// Chooses the bar slot from bass accents and sets gridOffset and downbeats.
void placeDownbeats(AnalysisResult& result, const std::vector<double>& bassEnergy, double phase,
                    double duration);

// One bar's measurements for the section labels.
struct BarMeasure {
    double start = 0.0;
    double level = 0.0;
    double sustain = 0.0;
    double onsetSum = 0.0;
};

// One section per bar with its score and label, breakdown and first drop marked.
std::vector<Cue> sectionsFromBars(const std::vector<BarMeasure>& bars);

// Measures every bar from the downbeats and fills sections.
void buildSections(AnalysisResult& result, const std::vector<double>& frameLevel,
                   const std::vector<Onset>& onsets, double duration);

// Steadiness of the frames in [start, end); frames known to be in time order are searched, not walked.
bool framesInTimeOrder(const std::vector<ChromaFrame>& frames);
double sustainedScore(const std::vector<ChromaFrame>& frames, bool inTimeOrder, double start, double end);

std::string buildSummary(const AnalysisResult& result, double duration, std::size_t onsetCount);

}  // namespace qrv::analysis
