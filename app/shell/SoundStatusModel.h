// The engine as the desktop editor sees it, with one addition: once the audio output has stopped
// by a failure of its own, the status line says so instead of leaving the user with silence.
#pragma once

#include <atomic>
#include <string>

#include "shared/Types.h"

namespace qrv {

class SoundStatusModel final : public UiModel {
public:
    SoundStatusModel(UiModel& engine, const std::atomic<bool>& soundStopped, std::string stoppedText)
        : engine(engine), soundStopped(soundStopped), stoppedText(std::move(stoppedText)) {}

    UiSnapshot snapshot() const override;
    void setParameter(int id, float value) override { engine.setParameter(id, value); }
    void beginGesture(int id) override { engine.beginGesture(id); }
    void endGesture(int id) override { engine.endGesture(id); }
    void loadFile(int deck, const std::string& path) override { engine.loadFile(deck, path); }
    void importYouTube(int deck, const std::string& link) override { engine.importYouTube(deck, link); }
    void setDrumBpm(double bpm) override { engine.setDrumBpm(bpm); }
    void armTake() override { engine.armTake(); }
    void cancelTake() override { engine.cancelTake(); }
    void exportTake(const std::string& path) override { engine.exportTake(path); }
    void randomize(int deck) override { engine.randomize(deck); }
    void moveCue(int deck, int cue, double seconds, bool snap) override { engine.moveCue(deck, cue, seconds, snap); }
    void setSourceGrid(int deck, double bpm, double gridOffset, int key, bool minor) override {
        engine.setSourceGrid(deck, bpm, gridOffset, key, minor);
    }
    void separateStems(int deck) override { engine.separateStems(deck); }
    void exportMidi(MidiCategory category, const std::string& path, int bars) override {
        engine.exportMidi(category, path, bars);
    }
    void learnMidi(int slot) override { engine.learnMidi(slot); }
    void stopAll() override { engine.stopAll(); }
    void loadDemo() override { engine.loadDemo(); }

private:
    UiModel& engine;
    const std::atomic<bool>& soundStopped;
    std::string stoppedText;
};

// The status line after the audio output gave up: the sound system's own words, then what it means.
std::string soundStoppedText(const char* reason);

}  // namespace qrv
