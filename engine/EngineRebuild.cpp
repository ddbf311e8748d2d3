#include <cmath>
#include <mutex>

#include "engine/Engine.h"

namespace qrv {

namespace {

// "C major" and the like, from the target key and mode parameters.
std::string keyText(float keyValue, float modeValue) {
    const int key = std::clamp(static_cast<int>(std::lround(11.0f * keyValue)), 0, 11);
    return std::string(kNoteNames[key]) + (modeValue > 0.5f ? " minor" : " major");
}

int loopBarsFor(float value) { return 1 << std::clamp(static_cast<int>(std::lround(3.0f * value)), 0, 3); }

}  // namespace

void Engine::rebuild() {
    const std::uint64_t g = generation.load();
    const bool chopped = params[kParamChopScrew].load() > 0.5f;
    const int bars = loopBarsFor(params[kParamLoopLength].load());
    const double tempo = effectiveBpm();
    const double rate = sampleRate.load();
    const std::string tempoText = std::to_string(static_cast<long long>(std::llround(tempo))) + " BPM / ";

    status(-1, "Preparing loops at " + tempoText +
                   keyText(params[kParamTargetKey].load(), params[kParamTargetMode].load()),
           false, 0.0f);

    auto set = std::make_unique<RenderSet>();
    set->bpm = tempo;
    set->loopBars = bars;
    set->id = g;
    set->sampleRate = rate;

    if (stopping.load() || generation.load() != g) return;
    publish(std::move(set));
    lastChopped = chopped;
    lastBars = bars;
    status(-1, "Ready — both decks share " + tempoText +
                   keyText(params[kParamTargetKey].load(), params[kParamTargetMode].load()),
           false, 0.0f);
}

}  // namespace qrv
