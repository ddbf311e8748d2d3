/*
 * Builds one UiSnapshot from state that other code keeps changing. Deck views and texts are copied
 * together under the mutex; parameters, meters and take progress are then loaded one at a time, so
 * they may come from slightly different moments. The take flags and text follow from a single load
 * of the take state, which keeps them in step.
 */
#include <mutex>

#include "engine/Engine.h"
#include "shared/ParameterValues.h"

namespace qrv {

namespace {

constexpr const char* kTakeIdleText = "Record a 4/4 take";
// Must match the completion text armTake stores, character for character, because snapshot
// compares the two to recognise a cancelled take.
constexpr const char* kTakeCompleteText = "Take complete • ready to save as MP3";

// For 4 bars and 384000 frames, index 96000 gives 4 * 96000 / 384000 + 1 = bar 2. At index 384000
// the sum is 5 and the minimum holds it at 4; a zero length divides by 1.
std::string recordingText(std::uint64_t index, std::uint64_t length, int bars) {
    const auto b = static_cast<std::uint64_t>(bars);
    const std::uint64_t n = std::min(b, b * index / std::max<std::uint64_t>(length, 1) + 1);
    return "Recording • bar " + std::to_string(n) + " / " + std::to_string(b);
}

}  // namespace

UiSnapshot Engine::snapshot() const {
    UiSnapshot s;
    {
        std::lock_guard lock(mutex);
        s.decks = view.decks;
        s.status = view.status;
        s.midiStatus = view.midiStatus;
        s.takeStatus = view.takeStatus;
    }

    for (int id = 0; id < kParamCount; ++id) s.params[id] = params[id].load();
    for (int i = 0; i < 8; ++i) s.midiCc[i] = midiCc[i].load();
    for (int d = 0; d < 2; ++d) {
        DeckView& deck = s.decks[d];
        deck.peak = deckPeak[d].load();
        deck.playhead = deckPlayhead[d].load();
        for (int j = 0; j < 4; ++j) deck.loopOn[j] = params[kParamPadFirst + 4 * d + j].load() > 0.5f;
    }

    const int state = takeState.load();
    s.takeArmed = state == kTakeArming || state == kTakeArmed || state == kTakeRecording;
    s.takeReady = state == kTakeComplete;
    s.takeExporting = state == kTakeExporting;
    switch (state) {
        case kTakeArmed:
            s.takeStatus = "Armed • starts on the next bar";
            break;
        case kTakeRecording:
            s.takeStatus = recordingText(takeIndex.load(), takeLength.load(), takeBars.load());
            break;
        case kTakeInvalid:
            s.takeStatus = "Tempo or sample rate changed. Arm a new take.";
            break;
        case kTakeIdle:
            // Idle with the completion text stored means the take was cancelled (arming stores
            // that text and only a cancel leads back to idle), so it shows the idle text again.
            if (s.takeStatus == kTakeCompleteText) s.takeStatus = kTakeIdleText;
            break;
        default:
            break;
    }

    s.outputLevel = masterPeak.load();
    s.learnSlot = learnSlot.load();
    s.workerBusy = busy.load();

    const double host = hostBpm.load();
    // Changes the copy only; the stored target tempo shows again once the host lock is off.
    if (s.params[kParamHostLock] > 0.5f && host >= kTempoLow) s.params[kParamTargetTempo] = valueFromTempo(host);
    return s;
}

}  // namespace qrv
