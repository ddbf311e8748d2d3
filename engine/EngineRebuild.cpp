// The loop rebuild: renders every pad loop and the drum loop for the current settings and
// publishes them to the audio path as one render set.
#include <algorithm>
#include <mutex>

#include "analysis/Analysis.h"
#include "engine/Engine.h"
#include "engine/SourceRules.h"

namespace qrv {
namespace {

// The drum source is rendered at the engine rate, but never above this.
constexpr double kMaxDrumRate = 48000.0;
constexpr double kLowGridConfidence = 0.35;

std::string tempoAndKeyText(double tempo, int key, bool minor) {
    return tempoText(tempo) + " BPM / " + keyText(key, minor);
}

using TrackSlots = std::array<std::shared_ptr<Engine::Track>, 3>;

// A track's own audio, owned by the track: a new load is a new source to the loop cache.
std::shared_ptr<const StereoBuffer> trackAudio(const std::shared_ptr<Engine::Track>& track) {
    return {track, &track->audio};
}

LoopSource drumSource(const std::shared_ptr<Engine::Track>& drums, double engineRate) {
    return {trackAudio(drums), 0, std::min(kMaxDrumRate, engineRate)};
}

// Every source the installed tracks hold: their audio and their stems.
std::vector<std::shared_ptr<const StereoBuffer>> installedSources(const TrackSlots& slots) {
    std::vector<std::shared_ptr<const StereoBuffer>> installed;
    for (const std::shared_ptr<Engine::Track>& track : slots) {
        if (!track) continue;
        installed.push_back(trackAudio(track));
        for (const std::shared_ptr<StereoBuffer>& stem : track->stems)
            if (stem) installed.push_back(stem);
    }
    return installed;
}

}  // namespace

bool Engine::rebuildDue() const {
    const std::uint64_t g = generation.load();
    return g != builtGeneration.load() && g != failedGeneration.load();
}

Engine::RebuildSettings Engine::readRebuildSettings() const {
    RebuildSettings s;
    s.generation = generation.load();
    s.chopped = params[kParamChopScrew].load() > 0.5f;
    s.bars = loopBarsFor(params[kParamLoopLength].load());
    s.tempo = effectiveBpm();
    s.rate = sampleRate.load();
    s.key = parameterChoice(params[kParamTargetKey].load(), 11);
    s.minor = params[kParamTargetMode].load() > 0.5f;
    return s;
}

bool Engine::rebuildAbandoned(const RebuildSettings& settings) const {
    return stopping.load() || generation.load() != settings.generation;
}

// Cues follow the loop length and chop-and-screw setting. Each track remembers what its cues were
// chosen for, so an abandoned rebuild does not choose them again with the next seed.
void Engine::rechooseCuesLocked(int deck, Track& track, const RebuildSettings& settings) {
    if (track.cueBars == settings.bars && track.cueChopped == settings.chopped) return;
    ++seed;
    track.analysis.cues =
        chooseCues(track.analysis, durationOf(track.audio), settings.bars, settings.chopped, seed, true);
    track.cueBars = settings.bars;
    track.cueChopped = settings.chopped;
    view.decks[deck].cues = track.analysis.cues;
}

// The stem the deck's stem-source parameter names, or the full mix when that stem is missing.
LoopSource Engine::chosenSourceLocked(int deck, const std::shared_ptr<Track>& track, double rate) {
    const int stemParam = deck == 0 ? kParamDeckAStem : kParamDeckBStem;
    int stem = parameterChoice(params[stemParam].load(), 3);
    if (stem > 0 && !track->stems[stem - 1]) {
        stem = 0;
        storeParameter(stemParam, 0.0f);
        const DeckView& d = view.decks[deck];
        showStatusLocked(deck, "Separate stems first; using the full mix.", d.busy, d.progress);
    }
    LoopSource source;
    source.stem = stem;
    source.rate = rate;
    source.audio = stem > 0 ? std::shared_ptr<const StereoBuffer>(track->stems[stem - 1]) : trackAudio(track);
    return source;
}

Engine::RebuildPlan Engine::planRebuild(const RebuildSettings& settings,
                                        const std::array<std::shared_ptr<Track>, 3>& slots,
                                        const std::array<RebuildDeck, 2>& decks,
                                        const std::vector<std::shared_ptr<const StereoBuffer>>& inputs) const {
    RebuildPlan plan;
    for (auto& row : plan.loopIndex) row.fill(-1);
    std::size_t input = 0;
    for (int d = 0; d < 2; ++d) {
        if (!slots[d]) continue;
        const AnalysisResult& analysis = slots[d]->analysis;
        const double sourceSeconds = durationOf(*inputs[input++]);
        for (int j = 0; j < 4; ++j) {
            const Cue& cue = decks[d].cues[j];
            if (!(cue.score > 0.0) || !loopFits(cue.start, settings.bars, analysis.bpm, sourceSeconds, settings.rate))
                continue;
            LoopRequest r;
            r.source = decks[d].source;
            r.cueStart = cue.start;
            r.sourceTempo = analysis.bpm;
            r.sourceKey = analysis.key;
            r.sourceMinor = analysis.minor;
            r.targetTempo = settings.tempo;
            r.targetKey = settings.key;
            r.targetMinor = settings.minor;
            r.bars = settings.bars;
            r.chopAndScrew = settings.chopped;
            plan.loopIndex[d][j] = static_cast<int>(plan.requests.size());
            plan.requests.push_back(std::move(r));
        }
    }
    if (const std::shared_ptr<Track>& drums = slots[2]) {
        const AnalysisResult& analysis = drums->analysis;
        const DrumLoopPlan drumPlan =
            planDrumLoop(analysis.bpm, analysis.gridOffset, durationOf(drums->audio), durationOf(*inputs[input]));
        if (drumPlan.bars > 0) {
            // Follows the target tempo, never transposed; its two channels stretched side by side.
            LoopRequest r;
            r.source = drumSource(drums, settings.rate);
            r.cueStart = drumPlan.start;
            r.sourceTempo = analysis.bpm;
            r.targetTempo = settings.tempo;
            r.bars = drumPlan.bars;
            r.splitChannels = true;
            plan.drumIndex = static_cast<int>(plan.requests.size());
            plan.drumBars = drumPlan.bars;
            plan.requests.push_back(std::move(r));
        }
    }
    return plan;
}

std::unique_ptr<Engine::RenderSet> Engine::assembleSet(const RebuildSettings& settings, const RebuildPlan& plan,
                                                       const LoopBuilder::Result& rendered) const {
    auto set = std::make_unique<RenderSet>();
    set->bpm = settings.tempo;
    set->loopBars = settings.bars;
    set->id = settings.generation;
    set->sampleRate = settings.rate;
    for (int d = 0; d < 2; ++d)
        for (int j = 0; j < 4; ++j)
            if (plan.loopIndex[d][j] >= 0) set->loops[d][j] = *rendered.loops[plan.loopIndex[d][j]];
    if (plan.drumIndex >= 0) set->drums = repeatToSixteenBars(*rendered.loops[plan.drumIndex], plan.drumBars);
    return set;
}

void Engine::showRebuiltDecksLocked(const RebuildSettings& settings,
                                    const std::array<std::shared_ptr<Track>, 3>& slots, const RenderSet& set) {
    showStatusLocked(-1, "Ready — both decks share " +
                         tempoAndKeyText(settings.tempo, parameterChoice(params[kParamTargetKey].load(), 11),
                                         params[kParamTargetMode].load() > 0.5f),
                 false, 0.0f);
    if (slots[2]) {
        const bool loaded = set.drums.frames() > 0;
        view.decks[2].loaded = loaded;
        showStatusLocked(2, loaded ? "16-bar drum loop ready" : "Need at least one complete 4/4 bar. Check source BPM.",
                       deckJobQueuedLocked(2), 1.0f);
    }
    for (int d = 0; d < 2; ++d) {
        if (!slots[d]) continue;
        const char* text = slots[d]->analysis.tempoConfidence < kLowGridConfidence
                               ? "Low grid confidence — check source BPM and cue markers."
                           : settings.chopped ? "Chopped + screwed loops ready"
                                              : "Loops ready";
        showStatusLocked(d, text, deckJobQueuedLocked(d), 1.0f);
    }
}

void Engine::rebuild() {
    const RebuildSettings settings = readRebuildSettings();

    std::array<std::shared_ptr<Track>, 3> slots;
    std::array<RebuildDeck, 2> decks;
    std::vector<LoopSource> sources;  // deck A's and deck B's chosen sources, then the drum source
    {
        std::lock_guard lock(mutex);
        slots = tracks;
        for (int d = 0; d < 2; ++d) {
            if (!slots[d]) continue;
            rechooseCuesLocked(d, *slots[d], settings);
            decks[d].cues = slots[d]->analysis.cues;
            decks[d].source = chosenSourceLocked(d, slots[d], settings.rate);
            sources.push_back(decks[d].source);
        }
        showStatusLocked(-1, "Preparing loops at " + tempoAndKeyText(settings.tempo, settings.key, settings.minor),
                         false, 0.0f);
    }
    if (slots[2]) sources.push_back(drumSource(slots[2], settings.rate));
    // Loops and copies of sources no longer installed are of no further use.
    loopBuilder.keepOnly(installedSources(slots));

    const auto cancel = [this, &settings] { return rebuildAbandoned(settings); };
    std::unique_ptr<RenderSet> set;
    try {
        const RebuildPlan plan = planRebuild(settings, slots, decks, loopBuilder.prepareSources(sources, cancel));
        set = assembleSet(settings, plan, loopBuilder.build(plan.requests, cancel));
    } catch (const LoopRenderCancelled&) {
        return;  // abandoned: the next rebuild starts after the next job or poll
    } catch (...) {
        // Shown until a setting changes; the same rebuild would only fail again.
        failedGeneration.store(settings.generation);
        throw;
    }
    if (rebuildAbandoned(settings)) return;

    const RenderSet& published = *set;
    publish(std::move(set));
    lastChopped = settings.chopped;
    lastBars = settings.bars;
    std::lock_guard lock(mutex);
    showRebuiltDecksLocked(settings, slots, published);
}

}  // namespace qrv
