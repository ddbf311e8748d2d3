// The engine state text: reading and checking, writing, and the restore job that reloads sources.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "audio/AudioIO.h"
#include "engine/Engine.h"
#include "engine/StateText.h"
#include "tests/support/EngineJobsTesting.h"
#include "tests/support/EngineTestPeer.h"
#include "tests/support/StateTestPeer.h"
#include "tests/support/TestAudio.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

using Peer = StateTestPeer;
using Lines = std::vector<std::string>;

constexpr int kWait = 120000;
// Six seconds of source are 48000 frames at this rate, the length the stem buffers below are
// given.
constexpr double kRate = 8000.0;

// Puts a backslash before each quote and backslash and wraps the result in quotes, the form
// std::quoted uses. For example a"b becomes "a\"b".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The separator follows the last item too. A line joined with spaces therefore ends in a space, as
// the saved parameter and mapping lines do.
std::string joined(const Lines& lines, const std::string& separator = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + separator;
    return text;
}

// The newline that ends the text does not produce an extra empty line, so a saved version 3 text
// gives exactly 12 entries.
Lines splitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Parameter line with every value 0.5 except those given.
std::string parameterLine(const std::vector<std::pair<int, std::string>>& values = {}) {
    // Values are kept as text so that a test can put in words or numbers a float could not hold,
    // such as "half", "inf" or "1e39".
    std::vector<std::string> p(kParamCount, "0.5");
    for (const auto& [id, value] : values) p[id] = value;
    return joined(p, " ");
}

// A valid version 3 text: two empty decks and no drum source.
Lines validLines() {
    // The tests edit lines by index. 0 is the header, 1 the parameters and 2 the MIDI mapping.
    // Deck A has 3 to 6: path and link; tempo, grid offset, key and minor; four pairs of cue start
    // and score; three stem paths. Deck B has the same in 7 to 10, and 11 holds the drum path,
    // link and tempo.
    return {"QRVTARNEL_STATE 3",       parameterLine(),       "20 21 22 23 24 25 26 27 ",
            R"("" "")",                "120 0 0 0",           "0 0 0 0 0 0 0 0 ",
            R"("" "" "" )",            R"("" "")",            "120 0 0 0",
            "0 0 0 0 0 0 0 0 ",        R"("" "" "" )",        R"("" "" 120)"};
}

// Gives the message of the exception thrown by readStateText, or "(no error)" when the text is
// accepted.
std::string readError(const std::string& text) {
    return test::errorMessage([&] { readStateText(text); });
}

// ---- Reading ----

struct Refusal {
    const char* name;
    // Changes a valid set of lines in place. The engine tests apply the same edits to a text saved
    // by a real engine, so an edit may rely on the line layout but not on the values it finds.
    std::function<void(Lines&)> edit;
    const char* message;
};

// One byte above the limit, so the tests show where the refusal starts.
const std::string kLongPath(kMaxStatePathBytes + 1, 'p');
const std::string kLongLink(kMaxStateLinkBytes + 1, 'l');
// Joined from pieces because a plain literal converted to std::string would end at the NUL byte.
const std::string kNulPath = std::string("a") + '\0' + "b.wav";

// The list serves both the reader test and the engine test, so a new case added here is checked in
// both. It is built on the first call and reused afterwards.
const std::vector<Refusal>& refusals() {
    static const std::vector<Refusal> cases = {
        {"header word in lower case", [](Lines& l) { l[0] = "qrvtarnel_state 3"; }, kStateUnsupportedMessage},
        {"version 4", [](Lines& l) { l[0] = "QRVTARNEL_STATE 4"; }, kStateUnsupportedMessage},
        {"version 0", [](Lines& l) { l[0] = "QRVTARNEL_STATE 0"; }, kStateUnsupportedMessage},
        {"version not an integer", [](Lines& l) { l[0] = "QRVTARNEL_STATE 2.5"; }, kStateUnsupportedMessage},
        {"text ends after the header word", [](Lines& l) { l = {"QRVTARNEL_STATE"}; }, kStateUnsupportedMessage},
        {"empty text", [](Lines& l) { l.clear(); }, kStateUnsupportedMessage},
        {"text ends inside the parameters",
         [](Lines& l) {
             // Each value takes four characters, "0.5 ", so 400 characters hold 100 complete
             // values and the text ends long before the 384 that are needed.
             l.resize(2);
             l[1] = parameterLine().substr(0, 400);
         },
         kStateParameterMessage},
        {"parameter not a number", [](Lines& l) { l[1] = parameterLine({{9, "half"}}); }, kStateParameterMessage},
        {"parameter infinite", [](Lines& l) { l[1] = parameterLine({{9, "inf"}}); }, kStateParameterMessage},
        {"parameter beyond single precision", [](Lines& l) { l[1] = parameterLine({{9, "1e39"}}); },
         kStateParameterMessage},
        {"mapping entry 128", [](Lines& l) { l[2] = "20 21 22 23 24 25 26 128"; }, kStateMappingMessage},
        {"mapping entry -2", [](Lines& l) { l[2] = "-2 21 22 23 24 25 26 27"; }, kStateMappingMessage},
        {"mapping entry not an integer", [](Lines& l) { l[2] = "20 21 22 23.5 24 25 26 27"; }, kStateMappingMessage},
        {"deck tempo 39.9", [](Lines& l) { l[4] = "39.9 0 0 0"; }, kStateTrackMessage},
        {"deck tempo 220.01", [](Lines& l) { l[4] = "220.01 0 0 0"; }, kStateTrackMessage},
        {"key 12", [](Lines& l) { l[4] = "120 0 12 0"; }, kStateTrackMessage},
        {"deck B key -1", [](Lines& l) { l[8] = "120 0 -1 0"; }, kStateTrackMessage},
        {"minor 2", [](Lines& l) { l[4] = "120 0 0 2"; }, kStateTrackMessage},
        {"grid offset not finite", [](Lines& l) { l[4] = "120 nan 0 0"; }, kStateTrackMessage},
        {"path above 32768 bytes", [](Lines& l) { l[3] = quoted(kLongPath) + R"( "")"; }, kStateTrackMessage},
        {"link above 2048 bytes", [](Lines& l) { l[3] = R"("a.wav" )" + quoted(kLongLink); }, kStateTrackMessage},
        {"NUL byte in a path", [](Lines& l) { l[3] = quoted(kNulPath) + R"( "")"; }, kStateTrackMessage},
        {"quote never closed",
         [](Lines& l) {
             // The lines after this one go, because the quotes in a later line would otherwise
             // close the string.
             l.resize(4);
             l[3] = R"("never closed)";
         },
         kStateTrackMessage},
        {"text ends inside deck B", [](Lines& l) { l.resize(9); }, kStateTrackMessage},
        {"a bad tempo is found before a bad cue",
         [](Lines& l) {
             // Tempo and cue are both invalid here. Fields are checked in the order they are read,
             // so the tempo's message is the one expected.
             l[4] = "30 0 0 0";
             l[5] = "0 -1 0 0 0 0 0 0";
         },
         kStateTrackMessage},
        {"cue score -0.5", [](Lines& l) { l[5] = "0 -0.5 0 0 0 0 0 0"; }, kStateCueMessage},
        {"cue start negative", [](Lines& l) { l[9] = "0 0 -1 0 0 0 0 0"; }, kStateCueMessage},
        {"cue start infinite", [](Lines& l) { l[5] = "inf 0 0 0 0 0 0 0"; }, kStateCueMessage},
        {"stem path above 32768 bytes", [](Lines& l) { l[6] = R"("" )" + quoted(kLongPath) + R"( "")"; },
         kStateStemMessage},
        {"NUL byte in a stem path", [](Lines& l) { l[10] = quoted(kNulPath) + R"( "" "")"; }, kStateStemMessage},
        {"drum tempo 39.9", [](Lines& l) { l[11] = R"("d.wav" "" 39.9)"; }, kStateDrumMessage},
        {"drum line missing", [](Lines& l) { l.resize(11); }, kStateDrumMessage},
        {"drum link above 2048 bytes", [](Lines& l) { l[11] = R"("d.wav" )" + quoted(kLongLink) + " 120"; },
         kStateDrumMessage},
        {"NUL byte in the drum path", [](Lines& l) { l[11] = quoted(kNulPath) + R"( "" 120)"; }, kStateDrumMessage},
    };
    return cases;
}

TEST(StateTextReading, RefusesEachInvalidFieldWithItsMessage) {
    // The unedited text must be accepted, or the refusals below could have a cause other than the
    // edit.
    ASSERT_EQ(readError(joined(validLines())), "(no error)");
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.name);
        // A new copy for each case, so edits do not add up.
        Lines lines = validLines();
        r.edit(lines);
        EXPECT_EQ(readError(joined(lines)), r.message);
    }
}

// Out-of-range parameters and scores are pulled back to their limits, whereas a bad tempo, key or
// mapping entry refuses the whole text. The grid offset passes through unchanged even when it is
// negative.
TEST(StateTextReading, ClampsParametersAndScoresAndKeepsANegativeGridOffset) {
    Lines lines = validLines();
    lines[1] = parameterLine({{3, "7"}, {8, "-2"}, {9, "+0.25"}});
    // The lowest and highest entries accepted; the refusal list has the neighbours -2 and 128.
    lines[2] = "-1 0 127 23 24 25 26 27";
    lines[3] = R"(plain.wav "")";
    lines[4] = "96.5 -3 7 1";
    // Read as pairs: start 1.5 with score 1.5, which is cut to 1, then start 2 with score 0.25.
    lines[5] = "1.5 1.5 2 0.25 0 0 0 0";
    // Spaces, tabs and carriage returns between fields count as plain white space, so a text with
    // changed line endings still reads.
    const StateText s = readStateText(joined(lines, " \r\n\t "));
    EXPECT_EQ(s.version, 3);
    EXPECT_EQ(s.params[3], 1.0f);
    EXPECT_EQ(s.params[8], 0.0f);
    EXPECT_EQ(s.params[9], 0.25f);
    // A version 3 text keeps the drum level it holds; versions 1 and 2 have theirs replaced.
    EXPECT_EQ(s.params[kParamDrumLevel], 0.5f);
    EXPECT_EQ(s.midiCc, (std::array<int, 8>{-1, 0, 127, 23, 24, 25, 26, 27}));
    const StateText::D& a = s.decks[0];
    EXPECT_EQ(a.path, "plain.wav");  // a field without quotes is one word
    EXPECT_EQ(a.tempo, 96.5);
    EXPECT_EQ(a.gridOffset, -3.0);  // clamped only once the source's duration is known
    EXPECT_EQ(a.key, 7);
    EXPECT_TRUE(a.minor);
    EXPECT_EQ(a.cues[0].start, 1.5);
    EXPECT_EQ(a.cues[0].score, 1.0);
    EXPECT_EQ(a.cues[1].score, 0.25);
    EXPECT_EQ(a.cues[0].label, "Loop");
}

TEST(StateTextReading, OlderVersionsHaveNoDrumSourceAndTheOldDrumLevel) {
    // Version 1: starts only (each taken as a sure loop), no stem paths.
    const Lines v1 = {"QRVTARNEL_STATE 1",
                      parameterLine({{kParamDrumLevel, "0.1"}}),
                      "20 21 22 23 24 25 26 27",
                      R"("a.wav" "")",
                      "120 0 0 0",
                      "0 2 4 6",
                      R"("" "")",
                      "120 0 0 0",
                      "0 0 0 0"};
    const StateText s1 = readStateText(joined(v1));
    EXPECT_EQ(s1.version, 1);
    // The 0.1 in the text is ignored: before version 3 this level is set to 0.72 whatever was
    // saved.
    EXPECT_EQ(s1.params[kParamDrumLevel], 0.72f);
    // Version 1 has one number for each cue, so the third number is the third cue's start. Read as
    // the pairs of later versions it would be the second cue's start.
    EXPECT_EQ(s1.decks[0].cues[2].start, 4.0);
    for (const StateText::D& d : s1.decks)
        for (const Cue& c : d.cues) EXPECT_EQ(c.score, 1.0);
    EXPECT_EQ(s1.decks[0].stemPaths[0], "");
    EXPECT_EQ(s1.drumPath, "");

    // Version 2: scores and stem paths, still no drum line.
    Lines v2 = validLines();
    v2[0] = "QRVTARNEL_STATE 2";
    v2[1] = parameterLine({{kParamDrumLevel, "0.1"}});
    v2[5] = "0 0.5 2 0.25 0 0 0 0";
    v2[6] = R"("v.wav" "d.wav" "i.wav")";
    // Drops the drum line, which leaves the drum path empty and the drum tempo at its default of
    // 120.
    v2.resize(11);
    const StateText s2 = readStateText(joined(v2));
    EXPECT_EQ(s2.params[kParamDrumLevel], 0.72f);
    EXPECT_EQ(s2.decks[0].cues[1].score, 0.25);
    EXPECT_EQ(s2.decks[0].stemPaths, (std::array<std::string, 3>{"v.wav", "d.wav", "i.wav"}));
    EXPECT_EQ(s2.drumPath, "");
    EXPECT_EQ(s2.drumBpm, 120.0);
}

TEST(StateTextReading, TheSizeLimitIs262144Bytes) {
    std::string text = joined(validLines());
    // Trailing spaces carry no field, so the padding changes the size alone. Exactly the limit is
    // accepted and one byte more is refused.
    text.resize(kMaxStateTextBytes, ' ');
    EXPECT_EQ(readError(text), "(no error)");
    text.push_back(' ');
    EXPECT_EQ(readError(text), kStateTooLargeMessage);
}

// ---- Writing ----

TEST(StateTextWriting, PathsWithSpacesQuotesAndBackslashesReadBackUnchanged) {
    StateText s;
    s.decks[0].path = R"(/music/my "best" \ take.wav)";
    s.decks[0].source = R"(https://example.com/watch?v="a b"\)";
    // Covers a space, leading double backslashes and a path made of two quote characters, which
    // must not be taken for an empty field.
    s.decks[0].stemPaths = {"with space.wav", R"(\\server\share.wav)", "\"\""};
    s.decks[1].path = "\\";
    // A single space must come back as a space and not as an empty path, which would mean that
    // there is no drum source.
    s.drumPath = " ";
    s.drumSource = "\"";
    const std::string text = writeStateText(s);
    const StateText back = readStateText(text);
    EXPECT_EQ(back.decks[0].path, s.decks[0].path);
    EXPECT_EQ(back.decks[0].source, s.decks[0].source);
    EXPECT_EQ(back.decks[0].stemPaths, s.decks[0].stemPaths);
    EXPECT_EQ(back.decks[1].path, "\\");
    EXPECT_EQ(back.drumPath, " ");
    EXPECT_EQ(back.drumSource, "\"");
    // Writing what was read gives the same bytes, so saving again and again does not pile up
    // escapes.
    EXPECT_EQ(writeStateText(back), text);
}

TEST(StateTextWriting, NeverWritesATextThatCannotBeReadBack) {
    // Every path at its limit, but each made of quotes that double when escaped.
    StateText full;
    // Each of the 32768 quotes becomes two bytes, so one path takes 65536 and the eight paths
    // 524288, twice the 262144 allowed for the text.
    const std::string quotes(kMaxStatePathBytes, '"');
    for (StateText::D& d : full.decks) {
        d.path = quotes;
        d.stemPaths = {quotes, quotes, quotes};
    }
    EXPECT_EQ(test::errorMessage([&] { writeStateText(full); }), kStateTooLargeMessage);

    StateText one;
    one.decks[1].path = quotes;
    // A single such path still fits: the path limit counts the bytes before escaping, not the
    // 65536 written.
    EXPECT_EQ(test::errorMessage([&] { writeStateText(one); }), "(no error)");
    // Now the path itself is one byte too long. The text would fit, yet it is refused, because the
    // reader would not accept that path.
    one.decks[1].path.push_back('x');
    EXPECT_EQ(test::errorMessage([&] { writeStateText(one); }), kStateTooLargeMessage);

    StateText link;
    link.drumSource = kLongLink;
    EXPECT_EQ(test::errorMessage([&] { writeStateText(link); }), kStateTooLargeMessage);

    StateText nul;
    // A NUL byte gets the same message as when the reader finds one in a deck's path.
    nul.decks[0].path = kNulPath;
    EXPECT_EQ(test::errorMessage([&] { writeStateText(nul); }), kStateTrackMessage);
}

// ---- The engine ----

TEST(EngineStateText, AFreshStateReadsBackAndWritesTheSameText) {
    Engine engine;
    const std::string text = engine.saveState();
    const Lines lines = splitLines(text);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "QRVTARNEL_STATE 3");
    const std::vector<std::string> p = words(lines[1]);
    ASSERT_EQ(p.size(), 384u);
    // (120 - 40) / 180 = 4 / 9 as a float, written with ten significant digits. That is enough for
    // a float to read back to exactly the same value.
    EXPECT_EQ(p[kParamTargetTempo], "0.4444444478");
    EXPECT_EQ(p[kParamMasterLevel], "0.6499999762");
    EXPECT_EQ(p[kParamLaunchQuantize], "1");
    EXPECT_EQ(p[kParamEffectColour], "0.5");
    EXPECT_EQ(p[12], "0");
    // The space at the end is part of the format; the whole text is compared below, so it counts.
    EXPECT_EQ(lines[1].back(), ' ');
    EXPECT_EQ(lines[2], "20 21 22 23 24 25 26 27 ");
    for (int deck = 0; deck < 2; ++deck) {
        SCOPED_TRACE(deck);
        EXPECT_EQ(lines[3 + 4 * deck], R"("" "")");
        EXPECT_EQ(lines[4 + 4 * deck], "120 0 0 0");
        EXPECT_EQ(lines[5 + 4 * deck], "0 0 0 0 0 0 0 0 ");
        EXPECT_EQ(lines[6 + 4 * deck], R"("" "" "" )");
    }
    EXPECT_EQ(lines[11], R"("" "" 120)");

    engine.restoreState(text);
    // Saved once straight after the call, when the restore job may still be waiting, and again
    // when it is done. Both must give the original text.
    EXPECT_EQ(engine.saveState(), text);
    ASSERT_TRUE(engine.waitUntilReady(kWait));
    EXPECT_EQ(engine.saveState(), text);
}

// Like the source tests, works with real files at a low rate, but goes through saveState and
// restoreState, with the worker reloading the sources afterwards.
class EngineState : public ::testing::Test {
protected:
    void SetUp() override { test::useFastLoops(engine); }

    std::string write(const std::string& name, const StereoBuffer& audio) {
        const std::string path = (folder / name).string();
        writeAudio(audio, path);
        return path;
    }
    std::string clicks(const std::string& name, double seconds) {
        return write(name, test::clickTrack(kRate, 120.0, seconds));
    }
    bool ready() { return engine.waitUntilReady(kWait); }

    // All that a refused text must leave alone, taken at one moment. Tracks and render set are
    // compared by pointer, so a reload that gave equal content would still be noticed.
    struct Unchanged {
        std::array<float, kParamCount> params;
        std::array<int, 8> midiCc;
        std::array<std::shared_ptr<Peer::Track>, 3> tracks;
        const Peer::RenderSet* current;
        std::size_t jobs;
        std::uint64_t generation;
        std::string text;
    };
    Unchanged state() const {
        const UiSnapshot s = engine.snapshot();
        return {s.params,        s.midiCc,           Peer::tracks(engine), Peer::current(engine),
                Peer::queuedJobs(engine), Peer::generation(engine), engine.saveState()};
    }

    // Outlives the engine, as members are destroyed in reverse order, so the sources remain while
    // a job may still read them.
    test::TempFolder folder;
    Engine engine;
};

TEST_F(EngineState, ARefusedTextChangesNothing) {
    // The track, the effect mix and the pad differ from a new engine's values, so a partial reset
    // would show up in the comparison.
    engine.loadFile(0, clicks("a.wav", 6.0));
    engine.setParameter(kParamEffectMix, 0.3f);
    engine.setParameter(kParamPadFirst, 1.0f);
    ASSERT_TRUE(ready());
    const Unchanged before = state();
    ASSERT_TRUE(before.tracks[0]);
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.name);
        // Starts from the engine's own saved text, so the edited field is what makes it invalid.
        Lines lines = splitLines(before.text);
        r.edit(lines);
        EXPECT_EQ(test::errorMessage([&] { engine.restoreState(joined(lines)); }), r.message);
        const Unchanged after = state();
        EXPECT_EQ(after.params, before.params);
        EXPECT_EQ(after.midiCc, before.midiCc);
        EXPECT_EQ(after.tracks, before.tracks);
        EXPECT_EQ(after.current, before.current);
        // The text is checked in full before a restore job is queued, so a refusal leaves the
        // worker with nothing to do.
        EXPECT_EQ(after.jobs, 0u);
        EXPECT_EQ(after.generation, before.generation);
        EXPECT_EQ(after.text, before.text);
    }
    std::string tooLarge = before.text;
    // The content is valid and the padding is white space, so the size alone causes this refusal.
    tooLarge.resize(kMaxStateTextBytes + 1, ' ');
    EXPECT_EQ(test::errorMessage([&] { engine.restoreState(tooLarge); }), kStateTooLargeMessage);
    EXPECT_EQ(state().params, before.params);
}

// Saves with pads and drum loop on, changes some values, arms a take and restores. Mix and mapping
// come back, while pads and drum loop end up off although the text has them on.
TEST_F(EngineState, RestoringStopsPadsAndTheDrumLoopAndCancelsTheTake) {
    for (int pad = 0; pad < 8; ++pad) engine.setParameter(kParamPadFirst + pad, 1.0f);
    engine.setParameter(kParamDrumLoop, 1.0f);
    engine.setParameter(kParamEffectMix, 0.3f);
    engine.learnMidi(2);
    engine.setParameter(kParamMidiCcFirst + 90, 0.25f);  // binds slot 2 to controller 90
    const std::string text = engine.saveState();
    engine.setParameter(kParamEffectMix, 0.9f);
    engine.learnMidi(2);
    // Moves slot 2 to controller 91 after the save, so that finding 90 again shows the mapping was
    // restored.
    engine.setParameter(kParamMidiCcFirst + 91, 0.25f);
    engine.armTake();
    ASSERT_EQ(EngineTestPeer::takeState(engine), Engine::kTakeArmed);
    const std::uint64_t generation = Peer::generation(engine);
    // Hold the worker, so the restore job cannot run before the direct stores are checked.
    std::promise<void> release;
    // A shared future can be copied, and so can the lambda that holds it, which lets the job be
    // stored in a copyable function object.
    std::shared_future<void> released = release.get_future().share();
    EngineTestPeer::enqueue(engine, [released] { released.wait(); });

    engine.restoreState(text);
    for (int pad = 0; pad < 8; ++pad) EXPECT_EQ(engine.parameter(kParamPadFirst + pad), 0.0f) << pad;
    EXPECT_EQ(engine.parameter(kParamDrumLoop), 0.0f);
    EXPECT_EQ(engine.parameter(kParamEffectMix), 0.3f);
    EXPECT_EQ(engine.snapshot().midiCc[2], 90);
    // Stored directly: the job, not the parameters, moves the settings.
    EXPECT_EQ(Peer::generation(engine), generation);
    EXPECT_EQ(EngineTestPeer::padTrigger(engine, 0), 1u);
    // The worker is blocked until this point, so waiting for ready any earlier could not succeed.
    release.set_value();
    std::vector<float> left(64), right(64);
    // The take is seen as idle after a block has been processed, as with cancelTake in the
    // realtime test.
    engine.process(left.data(), right.data(), 64, 0.0, -1.0, false);
    EXPECT_EQ(EngineTestPeer::takeState(engine), Engine::kTakeIdle);
    ASSERT_TRUE(ready());
    // The generation moves once the job has run, so the rebuild belongs to the restored settings.
    EXPECT_GT(Peer::generation(engine), generation);
}

// Replaces deck A's four lines (and the drum line when given) of a saved text.
std::string withDeckA(const std::string& saved, const std::array<std::string, 4>& deck,
                      const std::string& drums = {}) {
    Lines lines = splitLines(saved);
    for (int i = 0; i < 4; ++i) lines[3 + i] = deck[i];
    if (!drums.empty()) lines[11] = drums;
    return joined(lines);
}

// A source name that the save text must quote. Windows allows neither double quotes nor
// backslashes in a name, but its paths hold backslashes between the folders anyway.
#ifdef _WIN32
constexpr const char* kOddSourceName = "my 'odd' & song.wav";
#else
// The raw string puts real quotes and a backslash into the file name, so the saved path has to be
// escaped.
constexpr const char* kOddSourceName = R"(my "odd" \ song.wav)";
#endif

// Restores a text whose tempo, key and cues differ from what the analysis would find, and follows
// it through reload, rebuild and a second save. Saved values must win over analysed ones, and a
// text saved after the restore must restore to itself.
TEST_F(EngineState, RestoreReloadsSourcesWithTheirSavedGridCuesAndStems) {
    const std::string path = clicks(kOddSourceName, 6.0);
    const std::string link = R"(https://example.com/watch?v="q" a\b)";
    // The three levels differ, so a stem loaded into the wrong place would be noticed. Each file
    // is 48000 frames long, the same 6 s as the song.
    const std::array<std::string, 3> stems = {write("vocals.wav", test::constantBuffer(kRate, 48000, 0.1f)),
                                              write("drums stem.wav", test::constantBuffer(kRate, 48000, 0.2f)),
                                              write("instruments.wav", test::constantBuffer(kRate, 48000, 0.3f))};
    const std::string drumPath = clicks("drum source.wav", 5.0);
    // 130 BPM is not the default, so the tempo of the empty set seen during the reload can be
    // traced to these settings.
    engine.setParameter(kParamTargetTempo, test::tempoParameter(130.0));
    ASSERT_TRUE(ready());
    // 1-bar loops at a saved 100 BPM: the latest start is 6 - 2.4 = 3.6 s.
    const std::string text =
        withDeckA(engine.saveState(),
                  {quoted(path) + " " + quoted(link), "100 -1 5 1", "0.5 0.8 3.6005 0.6 3.602 0.9 1 0 ",
                   quoted(stems[0]) + " " + quoted(stems[1]) + " " + quoted(stems[2])},
                  quoted(drumPath) + R"( "" 90)");

    // What the audio path is left with while the sources reload.
    const Peer::RenderSet* emptySet = nullptr;
    bool sawEmptySet = false;
    // Runs when the restore job starts to analyse deck A. By then the old loops must have been
    // replaced by an empty set, so the audio path does not go on playing tracks that are being
    // taken away.
    test::TextRecorder texts(engine, [&](const test::TextEntry& entry) {
        // The recorder lives on through the later restores in this test, which report the same
        // text, so just the first report is examined.
        if (sawEmptySet || entry.deck != 0 || entry.text != "Analyzing rhythm, key and phrase changes...") return;
        sawEmptySet = true;
        emptySet = Peer::current(engine);
        // Inside a lambda a failed ASSERT leaves the lambda and not the test; it still keeps the
        // null pointer from being used below.
        ASSERT_NE(emptySet, nullptr);
        EXPECT_DOUBLE_EQ(emptySet->bpm, 130.0 );
        EXPECT_EQ(emptySet->id, 0u);
        EXPECT_EQ(emptySet->sampleRate, kRate);
        for (const auto& deck : emptySet->loops)
            for (const StereoBuffer& loop : deck) EXPECT_EQ(loop.frames(), 0u);
        EXPECT_EQ(emptySet->drums.frames(), 0u);
    });
    engine.restoreState(text);
    ASSERT_TRUE(ready());
    EXPECT_TRUE(sawEmptySet);

    const std::array<std::shared_ptr<Peer::Track>, 3> tracks = Peer::tracks(engine);
    ASSERT_TRUE(tracks[0]);
    EXPECT_FALSE(tracks[1]);
    ASSERT_TRUE(tracks[2]);
    const Peer::Track& a = *tracks[0];
    EXPECT_EQ(a.path, path);
    EXPECT_EQ(a.source, link);
    EXPECT_EQ(a.stemPaths, stems);
    // Checks for null first, since the next line reads samples through one of these pointers.
    for (const auto& stem : a.stems) ASSERT_TRUE(stem);
    EXPECT_EQ(a.stems[1]->channels[0][0], 0.2f);
    EXPECT_EQ(a.analysis.bpm, 100.0);
    EXPECT_EQ(a.analysis.key, 5);
    EXPECT_TRUE(a.analysis.minor);
    // The saved -1 is clamped now that the source has been read and its duration is known.
    EXPECT_EQ(a.analysis.gridOffset, 0.0);
    // A bar at the saved 100 BPM lasts 2.4 s, so the grid is laid out again as 0, 2.4 and 4.8; the
    // next downbeat, 7.2, is past the 6 s end. Each downbeat gets one section.
    EXPECT_EQ(a.analysis.downbeats, (std::vector<double>{0.0, 2.4, 4.8}));
    ASSERT_EQ(a.analysis.sections.size(), 3u);
    EXPECT_EQ(a.analysis.sections[1].start, 2.4);
    EXPECT_EQ(a.analysis.sections[1].score, 0.5);
    EXPECT_EQ(a.analysis.sections[1].label, "Restored grid");
    // The text holds no confidence values, so these must equal those of a new analysis even though
    // tempo and key are the saved ones.
    const AnalysisResult fresh = analyze(readAudio(path), [] { return false; }, [](float) {});
    EXPECT_EQ(a.analysis.tempoConfidence, fresh.tempoConfidence);
    EXPECT_EQ(a.analysis.keyConfidence, fresh.keyConfidence);

    // The start 3.6005 is moved back to 3.6 and keeps its score. 3.602 is too far past, so its cue
    // is moved to 3.6 as well but loses its score. The last cue fits, yet its saved score of 0
    // makes it unavailable all the same.
    const double latest = 6.0 - 240.0 / 100.0;
    const std::array<Cue, 4> expected = {Cue{0.5, 0.8, "Saved cue"}, Cue{latest, 0.6, "Saved cue"},
                                         Cue{latest, 0.0, "Unavailable"}, Cue{1.0, 0.0, "Unavailable"}};
    const UiSnapshot s = engine.snapshot();
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(a.analysis.cues[j].start, expected[j].start);
        EXPECT_EQ(a.analysis.cues[j].score, expected[j].score);
        EXPECT_EQ(a.analysis.cues[j].label, expected[j].label);
        EXPECT_EQ(s.decks[0].cues[j].start, expected[j].start);
        EXPECT_EQ(s.decks[0].cues[j].label, expected[j].label);
    }
    EXPECT_EQ(s.decks[0].bpm, 100.0);
    EXPECT_EQ(s.decks[0].key, 5);
    EXPECT_TRUE(s.decks[0].minor);
    EXPECT_EQ(s.decks[0].gridOffset, 0.0);
    EXPECT_TRUE(s.decks[0].stemsReady);
    EXPECT_TRUE(s.decks[0].loaded);
    EXPECT_EQ(s.decks[1].title, "Load a track");
    EXPECT_EQ(tracks[2]->analysis.bpm, 90.0);
    EXPECT_EQ(s.decks[2].bpm, 90.0);
    EXPECT_EQ(s.decks[2].title, "drum source.wav");

    // The rebuild plays the restored cues as they are, without choosing them again.
    const Peer::RenderSet* set = Peer::current(engine);
    ASSERT_NE(set, nullptr);
    EXPECT_GT(set->loops[0][0].frames(), 0u);
    EXPECT_GT(set->loops[0][1].frames(), 0u);
    // Cues without a score get no loop, so their buffers stay empty although both starts lie
    // inside the source.
    EXPECT_EQ(set->loops[0][2].frames(), 0u);
    EXPECT_EQ(set->loops[0][3].frames(), 0u);
    EXPECT_EQ(a.analysis.cues[0].label, "Saved cue");

    // Saved again, the state restores to itself.
    const std::string saved = engine.saveState();
    const Lines lines = splitLines(saved);
    EXPECT_EQ(lines[3], quoted(path) + " " + quoted(link));
    // The offset is saved as the clamped 0, not the -1 first restored. From here on a save and a
    // restore no longer change the text.
    EXPECT_EQ(lines[4], "100 0 5 1");
    EXPECT_EQ(lines[6], quoted(stems[0]) + " " + quoted(stems[1]) + " " + quoted(stems[2]) + " ");
    EXPECT_EQ(lines[11], quoted(drumPath) + R"( "" 90)");
    engine.restoreState(saved);
    ASSERT_TRUE(ready());
    EXPECT_EQ(engine.saveState(), saved);

    // Stems are all or none; the saved paths stay, so the next save names them again.
    std::filesystem::remove(stems[1]);
    engine.restoreState(saved);
    ASSERT_TRUE(ready());
    const std::shared_ptr<Peer::Track> without = Peer::tracks(engine)[0];
    ASSERT_TRUE(without);
    for (const auto& stem : without->stems) EXPECT_FALSE(stem);
    // Keeping the paths of stems that could not be loaded means a file that is missing for a while
    // does not erase them from the saved state.
    EXPECT_EQ(without->stemPaths, stems);
    EXPECT_FALSE(engine.snapshot().decks[0].stemsReady);
    EXPECT_EQ(engine.saveState(), saved);
}

TEST_F(EngineState, OlderTextsAndMissingSourcesLeavePlainDecks) {
    const std::string path = clicks("a.wav", 6.0);
    // Different from 0.72, so the value expected after the restore must come from the rule for
    // older versions.
    engine.setParameter(kParamDrumLevel, 0.1f);
    // Deck B and the drum deck are filled first, so finding them empty later shows that the
    // restore cleared them.
    engine.loadFile(1, clicks("b.wav", 6.0));
    engine.loadFile(2, clicks("d.wav", 5.0));
    ASSERT_TRUE(ready());
    ASSERT_TRUE(Peer::tracks(engine)[2]);

    Lines v1 = splitLines(engine.saveState());
    v1[0] = "QRVTARNEL_STATE 1";
    v1[3] = quoted(path) + R"( "")";
    v1[4] = "120 0 0 0";
    v1[5] = "0 2 3 5";          // 1-bar loops at 120 BPM: the latest start is 4 s
    v1[7] = R"("" "")";
    v1[8] = "120 0 0 0";
    v1[9] = "0 0 0 0";
    const Lines kept = {v1[0], v1[1], v1[2], v1[3], v1[4], v1[5], v1[7], v1[8], v1[9]};
    engine.restoreState(joined(kept));
    EXPECT_EQ(engine.parameter(kParamDrumLevel), 0.72f);
    ASSERT_TRUE(ready());

    const std::array<std::shared_ptr<Peer::Track>, 3> tracks = Peer::tracks(engine);
    ASSERT_TRUE(tracks[0]);
    EXPECT_FALSE(tracks[1]);
    EXPECT_FALSE(tracks[2]);
    // One bar at 120 BPM lasts 2 s, so in 6 s the latest start is 4. The first three cues fit and
    // keep the full score version 1 gives them. The fourth, at 5, is a whole second too late, so
    // it is moved to 4 and becomes unavailable.
    const std::array<Cue, 4> expected = {Cue{0.0, 1.0, "Saved cue"}, Cue{2.0, 1.0, "Saved cue"},
                                         Cue{3.0, 1.0, "Saved cue"}, Cue{4.0, 0.0, "Unavailable"}};
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(tracks[0]->analysis.cues[j].start, expected[j].start);
        EXPECT_EQ(tracks[0]->analysis.cues[j].score, expected[j].score);
        EXPECT_EQ(tracks[0]->analysis.cues[j].label, expected[j].label);
    }
    const UiSnapshot s = engine.snapshot();
    for (int deck = 1; deck < 3; ++deck) {
        SCOPED_TRACE(deck);
        // The drum deck shows the general texts here too, not the "Load a drum source" of a new
        // engine, because the restore puts a plain deck view in its place.
        EXPECT_EQ(s.decks[deck].title, "Load a track");
        EXPECT_EQ(s.decks[deck].status, "Ready for audio");
        EXPECT_FALSE(s.decks[deck].loaded);
        EXPECT_EQ(s.decks[deck].path, "");
        EXPECT_EQ(s.decks[deck].bpm, 120.0);
    }
    // The drum loop rendered before the restore must not remain in the new set.
    EXPECT_EQ(Peer::current(engine)->drums.frames(), 0u);

    // A source that can no longer be read shows why and leaves its deck empty.
    std::filesystem::remove(path);
    engine.setParameter(kParamDrumLevel, 0.1f);
    // The track is still in memory, so the saved text goes on naming the file that has just been
    // deleted.
    Lines v2 = splitLines(engine.saveState());
    v2[0] = "QRVTARNEL_STATE 2";
    v2.resize(11);
    engine.restoreState(joined(v2));
    EXPECT_EQ(engine.parameter(kParamDrumLevel), 0.72f);
    ASSERT_TRUE(ready());
    EXPECT_FALSE(Peer::tracks(engine)[2]);
    EXPECT_FALSE(Peer::tracks(engine)[0]);
    // Searching backwards from position 0 can match at the very start alone, so this tests the
    // prefix and leaves the reason after it open.
    EXPECT_EQ(engine.snapshot().decks[0].status.rfind("Load failed: ", 0), 0u);
    EXPECT_FALSE(engine.snapshot().decks[0].loaded);
}

}  // namespace
}  // namespace qrv
