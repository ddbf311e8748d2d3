// A UiModel that records every call and returns a snapshot the test sets.
#pragma once

#include <string>
#include <vector>

#include "shared/Types.h"

namespace qrv::test {

class FakeUiModel : public UiModel {
public:
    // The snapshot returned; its parameters start at the engine's defaults for the header row.
    UiSnapshot state;
    mutable int snapshots = 0;
    std::vector<std::string> calls;  // e.g. "setParameter 0 0.5", "loadDemo"

    FakeUiModel();

    UiSnapshot snapshot() const override;
    void setParameter(int id, float value) override;
    void beginGesture(int id) override;
    void endGesture(int id) override;
    void loadFile(int deck, const std::string& path) override;
    void importYouTube(int deck, const std::string& link) override;
    void setDrumBpm(double bpm) override;
    void armTake() override;
    void cancelTake() override;
    void exportTake(const std::string& path) override;
    void randomize(int deck) override;
    void moveCue(int deck, int cue, double seconds, bool snap) override;
    void setSourceGrid(int deck, double bpm, double gridOffset, int key, bool minor) override;
    void separateStems(int deck) override;
    void exportMidi(MidiCategory category, const std::string& path, int bars) override;
    void learnMidi(int slot) override;
    void stopAll() override;
    void loadDemo() override;
};

}  // namespace qrv::test
