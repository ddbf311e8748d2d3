// The source, edit and rebuild tests' window into the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/Engine.h"

namespace qrv {

struct SourcesTestPeer {
    using Track = Engine::Track;

    // Worker-side values; read them only while the worker is idle (after waitUntilReady).
    static std::uint32_t seed(const Engine& e) { return e.seed; }
    static std::size_t loopsRendered(const Engine& e) { return e.loopBuilder.renderedTotal(); }
    static std::uint64_t failedGeneration(const Engine& e) { return e.failedGeneration.load(); }
    static std::uint64_t generation(const Engine& e) { return e.generation.load(); }
    static std::uint64_t builtGeneration(const Engine& e) { return e.builtGeneration.load(); }
    static const Engine::RenderSet* current(const Engine& e) { return e.current.load(); }

    static std::shared_ptr<Track> track(Engine& e, int deck) {
        std::lock_guard lock(e.mutex);
        return e.tracks[deck];
    }

    // Puts a track into a slot as an install would, without analysis or a rebuild.
    static void putTrack(Engine& e, int deck, std::shared_ptr<Track> track) {
        std::lock_guard lock(e.mutex);
        e.tracks[deck] = std::move(track);
    }

    // Called under the engine mutex after each status text the source and rebuild code writes,
    // with the deck (-1: the global status) and the engine-side view.
    static void traceTexts(Engine& e, std::function<void(int deck, const UiSnapshot& view)> trace) {
        std::lock_guard lock(e.mutex);
        if (!trace) {
            e.textTrace = nullptr;
            return;
        }
        e.textTrace = [&e, trace = std::move(trace)](int deck) { trace(deck, e.view); };
    }

    // Makes every loop render raise what `fail` raises (nothing for an empty one), as the
    // stretcher does when memory runs out. Queued as a job, so the worker is the one to set it.
    static void failLoopRenders(Engine& e, std::function<void()> fail) {
        e.enqueue([&e, fail = std::move(fail)] { e.loopBuilder.beforeRender = fail; });
    }

    // Stands in for a broken engine rate, the one thing that makes resampling fail.
    static void breakSampleRate(Engine& e, double rate) {
        e.sampleRate.store(rate);
        e.advanceGeneration();
    }
};

}  // namespace qrv
