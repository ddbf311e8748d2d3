// The loop renderer's refusal of a source too short to loop, whatever else it is asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "audio/AudioIO.h"
#include "tests/support/TestAudio.h"

namespace qrv {
namespace {

// Compared as a whole string, so a change to the renderer's wording has to be made here too.
constexpr const char* kTooLittle = "The source contains too little audio to loop.";

// The rows below fill this by position, so the order of the fields matters.
struct Request {
    std::string what;
    StereoBuffer source;
    Cue cue;
    double sourceTempo = 120.0, targetTempo = 120.0;
    int bars = 1;
    bool chopAndScrew = false;
    LoopRenderControl control;
};

// The keys are fixed at 0 major to 7 minor, whose relative major is 10, so every request also asks
// for a transposition of two semitones down.
StereoBuffer render(const Request& r) {
    return renderLoop(r.source, r.cue, r.sourceTempo, 0, false, r.targetTempo, 7, true, r.bars, r.chopAndScrew, r.control);
}

// The check comes before the others: no other argument, however odd, changes the error.
TEST(LoopRendererErrors, FewerThanEightFramesIsRefusedFirst) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    StereoBuffer uneven = test::constantBuffer(48000, 5000, 0.5f);
    // The right channel keeps its 5000 frames; the shorter channel decides.
    uneven.channels[0].resize(7);
    LoopRenderControl watched;
    // Never cancels, so the refusal must come out the same with a check installed.
    watched.cancel = [] { return false; };
    LoopRenderControl split;
    split.splitChannels = true;

    std::vector<Request> requests;
    requests.push_back({"seven frames", test::constantBuffer(48000, 7, 0.5f), {}, 120, 120, 1, false, {}});
    requests.push_back({"no frames", test::constantBuffer(44100, 0, 0.0f), {}, 120, 120, 4, false, {}});
    requests.push_back({"one frame, chop and screw", test::constantBuffer(48000, 1, 0.9f), {}, 90, 140, 4, true, {}});
    requests.push_back({"the left channel has seven", uneven, {}, 120, 120, 1, false, {}});
    requests.push_back({"absurd tempi, bars and cue", test::constantBuffer(48000, 3, 0.1f), Cue{nan, 1.0, "x"}, nan, -5, 0,
                        false, {}});
    // With enough frames, 1000 Hz would be refused for its rate; here the frame count has to win.
    requests.push_back({"a rate the stretcher refuses", test::constantBuffer(1000, 7, 0.1f), {}, 120, 120, 1, false, {}});
    requests.push_back({"with a cancel check", test::constantBuffer(48000, 7, 0.1f), {}, 120, 120, 1, false, watched});
    requests.push_back({"channels split", test::constantBuffer(48000, 6, 0.1f), {}, 120, 120, 2, false, split});
    for (const Request& r : requests) {
        try {
            render(r);
            // Records the failure without leaving the loop, so the remaining requests are still
            // tried.
            ADD_FAILURE() << r.what << ": rendered";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), kTooLittle) << r.what;
        }
    }
}

TEST(LoopRendererErrors, EightFramesAreEnough) {
    // One bar at 120 BPM and 8000 Hz: 2 s, 16000 frames, built from the eight frames repeated.
    Request r{"eight frames", test::constantBuffer(8000, 8, 0.25f), {}, 120, 120, 1, false, {}};
    // 8000 Hz is also the lowest rate the renderer accepts, so this request sits on both limits at
    // once.
    const StereoBuffer loop = render(r);
    EXPECT_EQ(loop.sampleRate, 8000);
    EXPECT_EQ(loop.channels[0].size(), 16000u);
    EXPECT_EQ(loop.channels[1].size(), 16000u);
}

}  // namespace
}  // namespace qrv
