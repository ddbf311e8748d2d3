// Feeds arbitrary text to Engine::restoreState. A refusal must be one of the state reader's own
// sentences and change nothing (parameters, mapping, tracks, published loops, queue). An accepted
// text must apply its parameters and mapping as read, write back to a text that reads back to
// itself, and the engine's own save after the restore must restore to the very same text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/Engine.h"
#include "engine/StateText.h"
#include "tests/support/StateTestPeer.h"

namespace {

using qrv::Engine;
using qrv::StateTestPeer;
using qrv::StateText;

void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "state fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

// Small, fast loops: an 8 kHz engine and 1-bar loops, so the restore's rebuild costs little.
Engine& engine() {
    static Engine e;
    static const bool prepared = [] {
        e.prepare(8000.0, 256);
        e.setParameter(qrv::kParamLoopLength, 0.0f);
        StateTestPeer::waitIdle(e);
        return true;
    }();
    (void)prepared;
    return e;
}

bool isStateRefusal(std::string_view message) {
    for (const std::string_view known :
         {qrv::kStateTooLargeMessage, qrv::kStateUnsupportedMessage, qrv::kStateParameterMessage,
          qrv::kStateMappingMessage, qrv::kStateTrackMessage, qrv::kStateCueMessage, qrv::kStateStemMessage,
          qrv::kStateDrumMessage})
        if (message == known) return true;
    return false;
}

struct Observed {
    std::array<float, qrv::kParamCount> params{};
    std::array<int, 8> midiCc{};
    std::array<std::shared_ptr<Engine::Track>, 3> tracks;
    const Engine::RenderSet* current = nullptr;
    std::size_t jobs = 0;
    std::uint64_t generation = 0;

    bool operator==(const Observed&) const = default;
};

Observed observe(const Engine& e) {
    Observed o;
    for (int id = 0; id < qrv::kParamCount; ++id) o.params[id] = e.parameter(id);
    o.midiCc = StateTestPeer::midiCc(e);
    o.tracks = StateTestPeer::tracks(e);
    o.current = StateTestPeer::current(e);
    o.jobs = StateTestPeer::queuedJobs(e);
    o.generation = StateTestPeer::generation(e);
    return o;
}

bool stopsOnRestore(int id) { return (id >= qrv::kParamPadFirst && id < qrv::kParamPadFirst + 8) || id == qrv::kParamDrumLoop; }

void checkApplied(const Engine& e, const StateText& parsed) {
    for (int id = 0; id < qrv::kParamCount; ++id) {
        const float expected = stopsOnRestore(id) ? 0.0f : parsed.params[id];
        if (e.parameter(id) != expected) fail("parameter not applied as read:", std::to_string(id));
    }
    if (StateTestPeer::midiCc(e) != parsed.midiCc) fail("mapping not applied as read");
}

bool sameTexts(const StateText::D& a, const StateText::D& b) {
    return a.path == b.path && a.source == b.source && a.stemPaths == b.stemPaths && a.key == b.key &&
           a.minor == b.minor;
}

// Writing what was read gives a text that reads back to the same fields and writes the same again.
void checkTextRoundTrip(const StateText& parsed) {
    std::string written;
    try {
        written = qrv::writeStateText(parsed);
    } catch (const std::runtime_error& e) {
        // Quotes and full number forms may make the text longer than the one read.
        if (std::string_view(e.what()) != qrv::kStateTooLargeMessage) fail("write refused:", e.what());
        return;
    }
    const StateText again = qrv::readStateText(written);
    if (again.params != parsed.params || again.midiCc != parsed.midiCc || !sameTexts(again.decks[0], parsed.decks[0]) ||
        !sameTexts(again.decks[1], parsed.decks[1]) || again.drumPath != parsed.drumPath ||
        again.drumSource != parsed.drumSource)
        fail("written text reads back different");
    if (qrv::writeStateText(again) != written) fail("written text does not write back the same");
}

// The engine's save after the restore is a state that restores to itself.
void checkEngineRoundTrip(Engine& e) {
    StateTestPeer::waitIdle(e);
    std::string saved;
    try {
        saved = e.saveState();
    } catch (const std::runtime_error& error) {
        if (std::string_view(error.what()) != qrv::kStateTooLargeMessage) fail("save refused:", error.what());
        return;
    }
    try {
        e.restoreState(saved);
    } catch (const std::runtime_error& error) {
        fail("saved state refused:", error.what());
    }
    StateTestPeer::waitIdle(e);
    if (e.saveState() != saved) fail("saved state does not restore to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > qrv::kMaxStateTextBytes + 1) return 0;  // anything longer is refused by its length
    Engine& e = engine();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Observed before = observe(e);
    try {
        e.restoreState(text);
    } catch (const std::runtime_error& error) {
        if (!isStateRefusal(error.what())) fail("unexpected refusal:", error.what());
        if (!(observe(e) == before)) fail("a refused text changed the engine");
        return 0;
    }
    StateText parsed;
    try {
        parsed = qrv::readStateText(text);
    } catch (const std::runtime_error& error) {
        fail("the reader refuses what the engine took:", error.what());
    }
    checkApplied(e, parsed);
    checkTextRoundTrip(parsed);
    checkEngineRoundTrip(e);
    return 0;
}
