// The two demo songs, synthesised as the demo job makes them and analysed end to end: the analysis
// must find the tempo, key and mode the songs are written in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "audio/AudioIO.h"

namespace qrv {
namespace {

struct Song {
    int which;
    double bpm;  // a beat of 0.5 s and 0.6 s
    int key;
    const char* summaryStart;
    const char* keyName;
};

void expectAnalysedAsWritten(const Song& song) {
    const StereoBuffer audio = demoTrack(song.which, 48000);
    const AnalysisResult a = analyze(audio, {}, {});
    EXPECT_NEAR(a.bpm, song.bpm, 0.05);
    EXPECT_EQ(a.key, song.key);
    EXPECT_FALSE(a.minor);
    EXPECT_EQ(a.summary.rfind(song.summaryStart, 0), 0u) << a.summary;
    EXPECT_NE(a.summary.find(song.keyName), std::string::npos) << a.summary;

    // 24 bars of 4/4: the downbeats lie a bar (four beats) apart.
    ASSERT_GE(a.downbeats.size(), 20u);
    const double bar = 4.0 * 60.0 / song.bpm;
    for (std::size_t i = 1; i < a.downbeats.size(); ++i)
        EXPECT_NEAR(a.downbeats[i] - a.downbeats[i - 1], bar, 0.03) << "downbeat " << i;
}

// Song 0's key confidence lies close to the threshold below which the summary calls the tonal
// centre ambiguous, so only the key itself is checked, not the wording that depends on it.
TEST(DemoSongsAnalysed, SongZeroIsCMajorAt120Bpm) { expectAnalysedAsWritten({0, 120.0, 0, "120.0 BPM", "C major"}); }

TEST(DemoSongsAnalysed, SongOneIsGMajorAt100Bpm) { expectAnalysedAsWritten({1, 100.0, 7, "100.0 BPM", "G major"}); }

}  // namespace
}  // namespace qrv
