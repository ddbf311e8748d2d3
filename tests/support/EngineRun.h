// Drives an engine in tests: render sets with real loops published as the worker would, and audio
// run through process block by block.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/Engine.h"

namespace qrv::test {

struct LoopSetSpec {
    double rate = 48000.0;
    double bpm = 120.0;
    std::size_t loopFrames = 96000;  // every pad loop; 0 leaves the loops empty
    std::size_t drumFrames = 0;      // 0: no drum loop
    float loopValue = 0.5f;
    float drumValue = 0.25f;
    int loopBars = 1;
};

// A set whose eight pad loops hold `loopValue` and whose drum loop holds `drumValue` (a spike of
// 1 on its first frame marks the loop start).
std::unique_ptr<Engine::RenderSet> loopSet(const LoopSetSpec& shape);

// Publishes the set from a job on the worker, built for a new generation, and waits until the
// engine is ready with it.
void publishOnWorker(Engine& engine, std::unique_ptr<Engine::RenderSet> set);

struct HostClock {
    double bpm = 0.0;
    double beat = -1.0;  // of the first frame; advanced block by block at `bpm`
    bool playing = false;
    double rate = 48000.0;  // the engine rate, for advancing `beat`
};

struct Output {
    std::vector<float> left, right;
    std::size_t frames() const { return left.size(); }
    // Index of the first frame whose left sample is not 0; frames() when none.
    std::size_t firstSound() const;
};

// Runs `frames` frames through process in blocks of `block`.
Output runEngine(Engine& engine, std::size_t frames, int block = 512, HostClock host = {});

}  // namespace qrv::test
