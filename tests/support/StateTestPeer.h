// The state tests' and the state fuzz target's window into the engine.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/Engine.h"

namespace qrv {

struct StateTestPeer {
    using Track = Engine::Track;
    using RenderSet = Engine::RenderSet;

    static std::array<std::shared_ptr<Track>, 3> tracks(const Engine& e) {
        std::lock_guard lock(e.mutex);
        return e.tracks;
    }
    static std::size_t queuedJobs(const Engine& e) {
        std::lock_guard lock(e.mutex);
        return e.jobs.size();
    }
    static std::array<int, 8> midiCc(const Engine& e) {
        std::array<int, 8> cc{};
        for (std::size_t i = 0; i < cc.size(); ++i) cc[i] = e.midiCc[i].load();
        return cc;
    }
    static const RenderSet* current(const Engine& e) { return e.current.load(); }
    static std::uint64_t generation(const Engine& e) { return e.generation.load(); }
    static bool takeCancelRequested(const Engine& e) { return e.takeCancel.load(); }

    // Waits, without waitUntilReady's 20 ms steps, until the queue is empty, the worker idle and
    // the loops built for the current generation.
    static void waitIdle(const Engine& e) {
        while (true) {
            {
                std::lock_guard lock(e.mutex);
                if (e.readyLocked()) return;
            }
            std::this_thread::yield();
        }
    }
};

}  // namespace qrv
