/*
 * Builds render sets of constant loops, hands them to an engine and collects what its process call
 * puts out. Publishing goes through a worker job, and the caller blocks until the engine reports
 * ready or the wait fails with an exception. runEngine then plays the part of the host, feeding
 * blocks and moving the clock.
 */
#include "tests/support/EngineRun.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/EngineTestPeer.h"

namespace qrv::test {

namespace {

StereoBuffer filled(double rate, std::size_t frames, float value) {
    StereoBuffer b;
    b.sampleRate = rate;
    b.channels[0].assign(frames, value);
    b.channels[1].assign(frames, value);
    return b;
}

}  // namespace

std::unique_ptr<Engine::RenderSet> loopSet(const LoopSetSpec& shape) {
    auto set = std::make_unique<Engine::RenderSet>();
    for (auto& deck : set->loops)
        for (auto& loop : deck) loop = filled(shape.rate, shape.loopFrames, shape.loopValue);
    // The drum loop's rate is capped: a 96000 Hz set gets drums at 48000 Hz.
    set->drums = filled(std::min(shape.rate, 48000.0), shape.drumFrames, shape.drumValue);
    if (shape.drumFrames > 0) {
        set->drums.channels[0][0] = 1.0f;
        set->drums.channels[1][0] = 1.0f;
    }
    set->bpm = shape.bpm;
    set->loopBars = shape.loopBars;
    set->sampleRate = shape.rate;
    return set;
}

void publishOnWorker(Engine& engine, std::unique_ptr<Engine::RenderSet> set) {
    // A std::function must be copyable and a unique_ptr is not, so the set travels in a shared
    // holder until the job moves it out.
    auto holder = std::make_shared<std::unique_ptr<Engine::RenderSet>>(std::move(set));
    EngineTestPeer::enqueue(engine, [&engine, holder] {
        // A new generation, as every rebuild's set has; published at once, so no rebuild follows.
        (*holder)->id = EngineTestPeer::nextGeneration(engine);
        EngineTestPeer::publish(engine, std::move(*holder));
    });
    if (!engine.waitUntilReady(10000)) throw std::runtime_error("The engine did not become ready.");
}

std::size_t Output::firstSound() const {
    const auto at = std::find_if(left.begin(), left.end(), [](float x) { return x != 0.0f; });
    return static_cast<std::size_t>(at - left.begin());
}

Output runEngine(Engine& engine, std::size_t frames, int block, HostClock host) {
    Output out;
    out.left.assign(frames, 0.0f);
    out.right.assign(frames, 0.0f);
    // The block size must be positive, or the loop would not advance. With 1300 frames and blocks
    // of 512 the calls get 512, 512 and 276.
    for (std::size_t done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - done));
        engine.process(out.left.data() + done, out.right.data() + done, n, host.bpm, host.beat, host.playing);
        // At 120 BPM and 48000 Hz, 512 frames add about 0.0213 beats. A stopped host keeps its
        // beat. The clock is a copy, so the caller's stays unchanged.
        if (host.playing && host.bpm > 0.0) host.beat += n * host.bpm / (60.0 * host.rate);
        done += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace qrv::test
