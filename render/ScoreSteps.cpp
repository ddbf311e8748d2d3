/*
 * Turns a checked score into engine calls: parameters first, then one frame that sets the tempo,
 * then the sources, then the cues block by block. The steps keep no state of their own; what one
 * leaves for the next is in the engine. Tracks 0 and 1 are the decks and track 2 the drums, the
 * same numbers the engine's loads use.
 */
#include "render/ScoreSteps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "shared/ParameterValues.h"
#include "shared/Types.h"

namespace qrv {
namespace {

constexpr int kFirstPadNote = 36;  // notes 36..39 are deck A's pads 0..3, 40..43 deck B's
constexpr int kPadCount = 8;
constexpr double kFramesPerMinute = 60.0 * kRenderRate;

// Rounds a position counted from the start of the take, so rounding errors do not add up. At 130
// BPM beat 4 is frame 81415, while four beats rounded singly to 20354 would give 81416.
int frameAtBeat(double beat, double bpm) { return static_cast<int>(std::llround(beat * 60.0 * kRenderRate / bpm)); }

// Every pad off, then the loops the cue names on: a loop that already played restarts.
void startCue(Engine& engine, const ScoreCue& cue) {
    for (int note = kFirstPadNote; note < kFirstPadNote + kPadCount; ++note) engine.noteOff(note);
    if (cue.deckA >= 0 && cue.deckA <= 3) engine.noteOn(kFirstPadNote + cue.deckA, 1.0f);
    // Deck B's pads follow deck A's four: loop 2 is note 42. A value of -1 leaves the deck's pads
    // off.
    if (cue.deckB >= 0 && cue.deckB <= 3) engine.noteOn(kFirstPadNote + 4 + cue.deckB, 1.0f);
}

}  // namespace

// Two bars of four beats are 8 beats, or 480 / BPM seconds: at 120 BPM loop 3 starts at 12 s.
double scoreLoopStart(int loop, double sourceBpm) { return loop * 480.0 / sourceBpm; }

void setScoreParameters(Engine& engine, const Score& score) {
    engine.setParameter(kParamHostLock, 1.0f);
    engine.setParameter(kParamTargetTempo, valueFromTempo(score.bpm));
    engine.setParameter(kParamTargetKey, choiceValue(score.key, 11));
    engine.setParameter(kParamTargetMode, static_cast<float>(score.minor));
    engine.setParameter(kParamLoopLength, choiceValue(1, 3));  // 2 bars
    engine.setParameter(kParamLaunchQuantize, static_cast<float>(score.quantize));
    // The parser lets through only 16, 32 and 64 bars, so the last value stands for 64.
    engine.setParameter(kParamTakeLength, score.bars == 16 ? 0.0f : score.bars == 32 ? 0.5f : 1.0f);
    engine.setParameter(kParamDeckALevel, static_cast<float>(score.gains[0]) / 100.0f);
    engine.setParameter(kParamDeckBLevel, static_cast<float>(score.gains[1]) / 100.0f);
    engine.setParameter(kParamDrumLevel, static_cast<float>(score.gains[2]) / 100.0f);
}

void adoptScoreTempo(Engine& engine, const Score& score, RenderBlock& block) {
    engine.process(block.left.data(), block.right.data(), 1, score.bpm, 0.0, true);
}

void queueSources(Engine& engine, const Score& score) {
    for (int deck = 0; deck < 2; ++deck) {
        const ScoreTrack& track = score.tracks[static_cast<std::size_t>(deck)];
        engine.loadFile(deck, track.path);
        engine.setSourceGrid(deck, track.bpm, 0.0, track.key, track.minor != 0);
        for (int cue = 0; cue < 4; ++cue) engine.moveCue(deck, cue, scoreLoopStart(cue, track.bpm), false);
    }
    engine.loadFile(2, score.tracks[2].path);
    engine.setDrumBpm(score.tracks[2].bpm);
}

void playCues(Engine& engine, const Score& score, RenderBlock& block) {
    for (std::size_t k = 0; k < score.cues.size(); ++k) {
        const double beat = score.cues[k].beat;
        // A cue lasts until the next one, and the last until the end of the take, beat 64 for 16
        // bars.
        const double endBeat = k + 1 < score.cues.size() ? score.cues[k + 1].beat : 4.0 * score.bars;
        startCue(engine, score.cues[k]);
        const int frames = frameAtBeat(endBeat, score.bpm) - frameAtBeat(beat, score.bpm);
        for (int offset = 0; offset < frames; offset += kRenderBlockFrames) {
            // The last block is cut short so that the next cue starts on its own frame: 20354
            // frames make 79 full blocks and one of 130.
            const int count = std::min(kRenderBlockFrames, frames - offset);
            // The host beat is worked out afresh from the offset for each block, so it does not
            // drift over a long cue.
            engine.process(block.left.data(), block.right.data(), count, score.bpm,
                           beat + offset * score.bpm / kFramesPerMinute, true);
        }
    }
}

}  // namespace qrv
