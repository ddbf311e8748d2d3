// The shipped stem worker script, run by a real Python as the stem job runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/AudioIO.h"
#include "engine/support/Support.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

// The order is relied on below: the sum test reads the stems in this order and then takes index 0
// as vocals, 1 as drums and 2 as instruments.
const char* const kStems[] = {"vocals.wav", "drums.wav", "instruments.wav"};

class StemWorker : public ::testing::Test {
protected:
    // A machine without a suitable Python skips, since GTEST_SKIP returns from here, while a
    // missing script fails. Either way the test body does not run, so the bodies and run() may
    // dereference both optionals unchecked.
    void SetUp() override {
        python = test::pythonWithAudioPackages();
        script = test::shippedStemScript();
        if (!python) GTEST_SKIP() << "no Python with numpy, scipy and soundfile is installed";
        ASSERT_TRUE(script) << "orvimsplit.py not found in " << test::sourceFolder();
    }

    // Returns the process's exit code. The temporary folder is also passed as the tools folder.
    int run(const fs::path& input, const fs::path& output) {
        return runProcess({python->string(), script->string(), "--input", input.string(), "--output",
                           output.string(), "--tools", temp.path().string()},
                          log(), {}, 600);
    }
    fs::path log() const { return temp / "separation.log"; }

    // GoogleTest builds a new fixture for each test, so each test gets its own folder, but the
    // cases looped over inside one test share it.
    std::optional<fs::path> python, script;
    test::TempFolder temp;
};

// sum(a * b) over both channels.
double dot(const StereoBuffer& a, const StereoBuffer& b) {
    // Summed in double, because adding hundreds of thousands of float products in float would lose
    // the small ones. The length comes from a, so b must have at least as many frames.
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < a.frames(); ++i) sum += double(a.channels[c][i]) * b.channels[c][i];
    return sum;
}

// The share of a part of the mix that went into a stem: its projection onto the part.
double share(const StereoBuffer& stem, const StereoBuffer& part) { return dot(stem, part) / dot(part, part); }

TEST_F(StemWorker, SplitsTheMixIntoThreeStemsThatAddUpToIt) {
    const double rate = 44100.0;
    const test::TestMix song = test::drumsToneVoiceMix(rate, 3.0);
    writeAudio(song.mix, (temp / "input.wav").string());

    ASSERT_EQ(run(temp / "input.wav", temp.path()), 0) << readLogTail(log(), 2000);

    std::vector<StereoBuffer> stems;
    for (const char* name : kStems) {
        stems.push_back(readAudio((temp / name).string()));
        EXPECT_EQ(stems.back().sampleRate, rate) << name;
        EXPECT_EQ(stems.back().frames(), song.mix.frames()) << name;
    }
    // The largest deviation of any sample, not an average, so a single bad frame at a window edge
    // or at the end is enough to fail.
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < song.mix.frames(); ++i) {
            const float sum = stems[0].channels[c][i] + stems[1].channels[c][i] + stems[2].channels[c][i];
            worst = std::max(worst, std::abs(sum - song.mix.channels[c][i]));
        }
    // Tight on purpose: one step of 16-bit audio is about 3e-5, three times this limit.
    EXPECT_LT(worst, 1e-5f);

    const StereoBuffer& vocals = stems[0];
    const StereoBuffer& drums = stems[1];
    const StereoBuffer& instruments = stems[2];
    // A stem holding 0.9 of a part and nothing related to the others gives 0.9 here, and a stem
    // without the part gives about 0. The part must not be silent, as its own energy is the
    // divisor.
    EXPECT_GT(share(drums, song.clicks), 0.8);
    EXPECT_GT(share(vocals, song.voice), 0.6);
    EXPECT_GT(share(instruments, song.tone), 0.6);
    // The local string hides the method of the same name even in its own initialiser, hence
    // this->.
    const std::string log = readLogTail(this->log(), 100000);
    EXPECT_NE(log.find("progress 100.0%"), std::string::npos) << log;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << "left behind: " << entry.path();
}

TEST_F(StemWorker, StemsKeepTheInputsRateAndLengthWhateverItsShape) {
    struct Case {
        const char* name;
        double rate;
        double seconds;
        bool mono;
    };
    // The cases make 22050, 16 and 48000 frames. As they share one folder, a stem left over from
    // the case before would fail the length check.
    const Case cases[] = {
        {"mono", 22050.0, 1.0, true},
        {"shorter than one window", 8000.0, 0.002, false},
        {"high rate", 96000.0, 0.5, false},
    };
    for (const Case& c : cases) {
        const StereoBuffer song = test::drumsToneVoiceMix(c.rate, c.seconds).mix;
        const fs::path input = temp / "input.wav";
        writeAudio(song, input.string());
        // Keeps the left channel and rewrites the same file at its own rate, so the frame count
        // expected below stays that of the stereo song. With -c, sys.argv[1] is the first argument
        // after the code.
        if (c.mono) {
            // The engine's writer makes only stereo files: fold this one with the worker's own library.
            ASSERT_EQ(runProcess({python->string(), "-c",
                                  "import soundfile as f, sys; d, r = f.read(sys.argv[1]); f.write(sys.argv[1], d[:, 0], r)",
                                  input.string()},
                                 temp / "convert.log", {}, 60),
                      0);
        }
        ASSERT_EQ(run(input, temp.path()), 0) << c.name << ": " << readLogTail(log(), 2000);
        for (const char* name : kStems) {
            const StereoBuffer stem = readAudio((temp / name).string());
            EXPECT_EQ(stem.sampleRate, c.rate) << c.name << ": " << name;
            EXPECT_EQ(stem.frames(), song.frames()) << c.name << ": " << name;
        }
    }
}

TEST_F(StemWorker, BadInputFailsWithAMessageAndWritesNoStem) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // worker starts.
    std::ofstream(temp / "text.wav") << "not audio at all";
    // A valid input, which leaves the absent output folder as the only reason for the third case
    // to fail.
    writeAudio(test::drumsToneVoiceMix(8000.0, 0.5).mix, (temp / "good.wav").string());
    struct Case {
        const char* name;
        fs::path input, output;
        const char* message;
    };
    const Case cases[] = {
        {"missing input", temp / "absent.wav", temp.path(), "cannot read the input"},
        {"not audio", temp / "text.wav", temp.path(), "cannot read the input"},
        {"missing output folder", temp / "good.wav", temp / "absent", "output folder"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(run(c.input, c.output), 0) << c.name;
        EXPECT_NE(readLogTail(log(), 2000).find(c.message), std::string::npos) << c.name << ": " << readLogTail(log(), 2000);
        for (const char* stem : kStems) EXPECT_FALSE(fs::exists(temp / stem)) << c.name << ": " << stem;
    }
    // An option without its value must fail too. run() always passes complete pairs, so the
    // process is started directly.
    EXPECT_NE(runProcess({python->string(), script->string(), "--input"}, log(), {}, 60), 0);
}

}  // namespace
}  // namespace qrv
