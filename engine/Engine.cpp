#include "engine/Engine.h"
#include "shared/ParameterValues.h"

namespace qrv {

namespace {

// Parameter defaults; every id not listed starts at 0.
struct ParameterDefault {
    int id;
    float value;
};

constexpr std::array<ParameterDefault, 9> kParameterDefaults = {{
    {kParamTargetTempo, valueFromTempo(120.0)},
    {kParamMasterLevel, 0.65f},
    {kParamLoopLength, choiceValue(2, 3)},  // 4 bars
    {kParamLaunchQuantize, 1.0f},
    {kParamEffectColour, 0.5f},
    {kParamBuildLength, 1.0f},
    {kParamDeckALevel, 0.8f},
    {kParamDeckBLevel, 0.8f},
    {kParamDrumLevel, 0.72f},
}};

}  // namespace

// Every atomic the audio path touches must be lock-free, or a waiting reader could block it.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<Engine::RenderSet*>::is_always_lock_free);

Engine::Engine() {
    for (auto& p : params) p.store(0.0f);
    for (const auto& d : kParameterDefaults) params[d.id].store(d.value);
    for (int i = 0; i < 8; ++i) params[kParamMacroFirst + i].store(kMacroDefaults[i]);
    for (int i = 0; i < 8; ++i) midiCc[i].store(20 + i);
    for (auto& t : padTrigger) t.store(0);
    for (auto& v : padVelocity) v.store(1.0f);
    for (auto& p : deckPeak) p.store(0.0f);
    for (auto& p : deckPlayhead) p.store(0.0f);

    view.decks[2].title = "Load a drum source";
    view.decks[2].status = "16 bars • 4/4";

    effects.prepare(48000.0, 2048);
    worker = std::thread([this] { workerMain(); });
}

Engine::~Engine() {
    {
        // Set under the mutex so the worker cannot miss it between its test and its wait.
        std::lock_guard lock(mutex);
        stopping.store(true);
    }
    wakeup.notify_all();
    if (worker.joinable()) worker.join();
    current.store(nullptr);
    inUse.store(nullptr);
    renderSets.clear();
}

}  // namespace qrv
