// The tests' one window into the engine's private counters and hand-over.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/Engine.h"

namespace qrv {

struct EngineTestPeer {
    using RenderSet = Engine::RenderSet;

    static std::uint64_t generation(const Engine& e) { return e.generation.load(); }
    static std::uint64_t builtGeneration(const Engine& e) { return e.builtGeneration.load(); }
    static std::uint32_t seed(const Engine& e) { return e.seed; }
    static std::uint64_t padTrigger(const Engine& e, int pad) { return e.padTrigger[pad].load(); }
    static float padVelocity(const Engine& e, int pad) { return e.padVelocity[pad].load(); }
    static std::uint64_t gestureCount(const Engine& e) { return e.gestureCount.load(); }
    static double hostBpm(const Engine& e) { return e.hostBpm.load(); }
    static double beat(const Engine& e) { return e.beat; }
    static bool workerBusy(const Engine& e) { return e.busy.load(); }

    static int takeState(const Engine& e) { return e.takeState.load(); }
    static void setTakeState(Engine& e, int state) { e.takeState.store(state); }
    static std::uint64_t takeIndex(const Engine& e) { return e.takeIndex.load(); }
    static std::uint64_t takeLength(const Engine& e) { return e.takeLength.load(); }
    static void setTakeProgress(Engine& e, std::uint64_t index, std::uint64_t length, int bars) {
        e.takeIndex.store(index);
        e.takeLength.store(length);
        e.takeBars.store(bars);
    }
    static const StereoBuffer& take(const Engine& e) { return e.take; }

    static const Engine::RenderSet* current(const Engine& e) { return e.current.load(); }
    static std::size_t renderSetCount(const Engine& e) { return e.renderSets.size(); }

    // Voice state of one pad: whether it is active, its read position and its gain.
    static bool voiceActive(const Engine& e, int pad) { return e.voices[pad].active; }
    static double voicePosition(const Engine& e, int pad) { return e.voices[pad].position; }
    static float voiceGain(const Engine& e, int pad) { return e.voices[pad].gain; }

    // Replaces one engine-side deck view, as an install would.
    static void setDeckView(Engine& e, int deck, const DeckView& view) {
        std::lock_guard lock(e.mutex);
        e.view.decks[deck] = view;
    }

    // Queues a job exactly as the front ends do.
    static void enqueue(Engine& e, std::function<void()> job) { e.enqueue(std::move(job)); }
    static void status(Engine& e, int deck, const std::string& text, bool busy, float progress) {
        e.status(deck, text, busy, progress);
    }

    // Publishes a set as the worker does; call it from a job so it runs on the worker thread.
    static void publish(Engine& e, std::unique_ptr<RenderSet> set) { e.publish(std::move(set)); }
    static std::uint64_t nextGeneration(Engine& e) { return e.generation.fetch_add(1) + 1; }

    // ---- For the export, import and stem jobs ----
    // Hands the engine a finished take, as the audio path leaves one; call it while nothing records.
    static void completeTake(Engine& e, StereoBuffer take) {
        e.take = std::move(take);
        e.takeState.store(Engine::kTakeComplete);
    }
    static std::shared_ptr<Engine::Track> track(Engine& e, int deck) {
        std::lock_guard lock(e.mutex);
        return e.tracks[deck];
    }
    // Puts a track into a deck's slot, as an install does, without analysing or showing it.
    static void setTrack(Engine& e, int deck, std::shared_ptr<Engine::Track> track) {
        std::lock_guard lock(e.mutex);
        e.tracks[deck] = std::move(track);
    }
};

}  // namespace qrv
