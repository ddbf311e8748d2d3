/*
 * Takes control changes from parameter ids, MIDI controllers and notes, and keeps them in atomics
 * that the audio path and the worker read without a lock. A change that affects the rendered loops
 * advances the generation, which the worker compares with the last built one to decide on a
 * rebuild. Pad presses also count a trigger, so a repeated note restarts a pad whose gate is still
 * open.
 */
#include <cmath>

#include "engine/Engine.h"
#include "shared/ParameterValues.h"

namespace qrv {

namespace {

constexpr float kChangeThreshold = 0.000001f;

// Non-finite and negative values become 0, values above 1 become 1.
float sanitised(float value) {
    if (!std::isfinite(value) || value < 0.0f) return 0.0f;
    return std::min(value, 1.0f);
}

bool rebuildsLoops(int id) {
    switch (id) {
        case kParamTargetTempo:
        case kParamTargetKey:
        case kParamTargetMode:
        case kParamHostLock:
        case kParamLoopLength:
        case kParamChopScrew:
        case kParamDeckAStem:
        case kParamDeckBStem:
            return true;
        default:
            return false;
    }
}

bool isPad(int id) { return id >= kParamPadFirst && id < kParamPadFirst + 8; }

}  // namespace

// Stores without range check, clamping or side effects, so the caller must pass a valid id. The
// time-warp spring-back relies on this: its own write does not count as a gesture.
void Engine::storeParameter(int id, float value) { params[id].store(value); }

// Makes rebuildDue true and cancels a rebuild in progress, whose settings carry the older number.
void Engine::advanceGeneration() { generation.fetch_add(1); }

void Engine::setParameter(int id, float value) {
    if (id < 0 || id >= kParamCount) return;
    const float next = sanitised(value);

    if (isPad(id)) {
        // The trigger is counted before the gate becomes visible, so the audio path never starts
        // the pad on the bare gate and then restarts it a block later on the new trigger.
        const int pad = id - kParamPadFirst;
        float old = params[id].load();
        // A failed exchange reloads old and repeats the test; this flag keeps one call from
        // counting two triggers.
        bool counted = false;
        while (true) {
            const bool rising = next > 0.5f && old <= 0.5f && std::fabs(old - next) >= kChangeThreshold;
            if (rising && !counted) {
                padTrigger[pad].fetch_add(1);
                counted = true;
            }
            if (params[id].compare_exchange_weak(old, next)) break;
        }
        return;
    }

    const float old = params[id].exchange(next);
    const float delta = std::fabs(old - next);

    // Counted even when the value is unchanged, because each message restarts the idle time that
    // springBackTimeWarp measures.
    if (id == kParamMacroFirst + kMacroTimeWarp) {
        gestureCount.fetch_add(1);
        return;
    }
    if (id >= kParamMidiCcFirst) {
        midiControl(id - kParamMidiCcFirst, next);
        return;
    }
    if (delta < kChangeThreshold) return;
    if (rebuildsLoops(id)) advanceGeneration();
}

float Engine::parameter(int id) const {
    if (id < 0 || id >= kParamCount) return 0.0f;
    return params[id].load();
}

double Engine::effectiveBpm() const {
    const double host = hostBpm.load();
    if (params[kParamHostLock].load() > 0.5f && host >= kTempoLow && host <= kTempoHigh) return host;
    return tempoFromValue(params[kParamTargetTempo].load());
}

void Engine::midiControl(int controller, float value) {
    if (controller < 0 || controller > 127) return;
    // Taking the request with an exchange lets a single controller message claim it. With slot 2
    // learning and controller 7 bound to slot 0, slot 0 becomes -1, slot 2 becomes 7, and the loop
    // below already moves macro 2 with this message.
    const int pending = learnSlot.exchange(-1);
    if (pending >= 0 && pending < 8) {
        for (auto& cc : midiCc) {
            int bound = controller;
            cc.compare_exchange_strong(bound, -1);
        }
        midiCc[pending].store(controller);
    }
    for (int slot = 0; slot < 8; ++slot) {
        if (midiCc[slot].load() == controller) setParameter(kParamMacroFirst + slot, value);
    }
}

void Engine::learnMidi(int slot) {
    if (slot < 0 || slot > 7) return;
    learnSlot.store(slot);
}

void Engine::noteOn(int note, float velocity) {
    if (note < 36 || note > 43) return;
    const int pad = note - 36;
    padVelocity[pad].store(sanitised(velocity));
    // Trigger first, gate second: the audio path then acts on the pair exactly once.
    padTrigger[pad].fetch_add(1);
    storeParameter(kParamPadFirst + pad, 1.0f);
}

void Engine::noteOff(int note) {
    if (note < 36 || note > 43) return;
    storeParameter(kParamPadFirst + (note - 36), 0.0f);
}

void Engine::stopAll() {
    for (int pad = 0; pad < 8; ++pad) storeParameter(kParamPadFirst + pad, 0.0f);
    storeParameter(kParamDrumLoop, 0.0f);
}

void Engine::beginGesture(int) {}

void Engine::endGesture(int id) {
    if (id == kParamMacroFirst + kMacroTimeWarp) setParameter(kParamMacroFirst + kMacroTimeWarp, 0.5f);
}

}  // namespace qrv
