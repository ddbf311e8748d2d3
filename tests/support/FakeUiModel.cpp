/*
 * Stands in for the engine behind the editor: each command becomes one line of text in calls, in
 * the order made, and has no other effect. What the editor reads comes from state, which only the
 * constructor and the test change, so a setParameter call doesn't show up in the next snapshot.
 */
#include "tests/support/FakeUiModel.h"

#include <sstream>

namespace qrv::test {

namespace {

// Joins the name and arguments with single spaces; strings go in unquoted and bools as 1 or 0, so
// moveCue(0, 2, 1.5, true) gives "moveCue 0 2 1.5 1".
template <typename... Args>
std::string call(const char* name, const Args&... args) {
    std::ostringstream out;
    // Keeps the decimal point a point whatever the global locale. Numbers keep the stream's
    // default six significant digits, so 123.4567 is recorded as 123.457.
    out.imbue(std::locale::classic());
    out << name;
    ((out << ' ' << args), ...);
    return out.str();
}

}  // namespace

FakeUiModel::FakeUiModel() {
    // 120 on a scale that starts at 40 and spans 180: 80 / 180, about 0.444.
    state.params[kParamTargetTempo] = (120.0f - 40.0f) / 180.0f;
    state.params[kParamMasterLevel] = 0.65f;
    state.params[kParamLaunchQuantize] = 1.0f;
    state.params[kParamLoopLength] = 2.0f / 3.0f;
}

UiSnapshot FakeUiModel::snapshot() const {
    // Counted even though the method is const, so a test can tell how often the editor asked.
    ++snapshots;
    return state;
}
void FakeUiModel::setParameter(int id, float value) { calls.push_back(call("setParameter", id, value)); }
void FakeUiModel::beginGesture(int id) { calls.push_back(call("beginGesture", id)); }
void FakeUiModel::endGesture(int id) { calls.push_back(call("endGesture", id)); }
void FakeUiModel::loadFile(int deck, const std::string& path) { calls.push_back(call("loadFile", deck, path)); }
void FakeUiModel::importYouTube(int deck, const std::string& link) { calls.push_back(call("importYouTube", deck, link)); }
void FakeUiModel::setDrumBpm(double bpm) { calls.push_back(call("setDrumBpm", bpm)); }
void FakeUiModel::armTake() { calls.push_back("armTake"); }
void FakeUiModel::cancelTake() { calls.push_back("cancelTake"); }
void FakeUiModel::exportTake(const std::string& path) { calls.push_back(call("exportTake", path)); }
void FakeUiModel::randomize(int deck) { calls.push_back(call("randomize", deck)); }
void FakeUiModel::moveCue(int deck, int cue, double seconds, bool snap) {
    calls.push_back(call("moveCue", deck, cue, seconds, snap));
}
void FakeUiModel::setSourceGrid(int deck, double bpm, double gridOffset, int key, bool minor) {
    calls.push_back(call("setSourceGrid", deck, bpm, gridOffset, key, minor));
}
void FakeUiModel::separateStems(int deck) { calls.push_back(call("separateStems", deck)); }
void FakeUiModel::exportMidi(MidiCategory category, const std::string& path, int bars) {
    // Recorded as the category's number, so expected strings depend on the order of the enum.
    calls.push_back(call("exportMidi", static_cast<int>(category), path, bars));
}
void FakeUiModel::learnMidi(int slot) { calls.push_back(call("learnMidi", slot)); }
void FakeUiModel::stopAll() { calls.push_back("stopAll"); }
void FakeUiModel::loadDemo() { calls.push_back("loadDemo"); }

}  // namespace qrv::test
