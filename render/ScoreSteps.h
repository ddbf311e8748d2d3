// The steps through which the render tool drives the engine with a score, shared with the
// benchmark so that it times exactly what the tool does.
#pragma once

#include <array>

#include "engine/Engine.h"
#include "render/ScoreFile.h"

namespace qrv {

inline constexpr double kRenderRate = 44100.0;
inline constexpr int kRenderBlockFrames = 256;

// Each deck offers four consecutive loops of this many bars from the start of its source.
inline constexpr int kScoreLoopBars = 2;

// Where a deck's loop `loop` (0..3) starts in its source, in seconds, at the source's tempo.
double scoreLoopStart(int loop, double sourceBpm);

// The buffers that receive every block's output, which the tool never reads.
struct RenderBlock {
    std::array<float, kRenderBlockFrames> left{};
    std::array<float, kRenderBlockFrames> right{};
};

// Host tempo lock, target tempo, key and mode, 2-bar loops, launch quantize, take length and the
// three levels, from the score.
void setScoreParameters(Engine& engine, const Score& score);

// One frame at the score's tempo as host tempo, at beat 0 and playing, so that the engine follows
// the score's tempo before any source is loaded.
void adoptScoreTempo(Engine& engine, const Score& score, RenderBlock& block);

// Queues the three loads, each deck's grid (first downbeat at 0 s) and its four consecutive
// two-bar cues, and the drum tempo.
void queueSources(Engine& engine, const Score& score);

// Plays the cues in blocks of at most 256 frames, with the score's clock as host tempo and beat.
void playCues(Engine& engine, const Score& score, RenderBlock& block);

}  // namespace qrv
