// The audio output against ALSA's null device, pointed at through an .asoundrc in a temporary
// HOME: sample conversion, pacing at real speed, recovery from underruns and suspends, a refused
// block, shutdown, and a missing device.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <thread>

#include "app/linux/AlsaOutput.h"
#include "app/shell/Sound.h"
#include "app/shell/SoundStatusModel.h"
#include "tests/support/FakeUiModel.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Writes a constant 0.25 to both channels and counts the frames it was asked for. The counter is
// atomic because the tests read it while the sound is running.
class CountingRenderer final : public BlockRenderer {
public:
    void render(float* left, float* right, int frames) override {
        for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.25f;
        rendered.fetch_add(frames);
    }
    std::atomic<long long> rendered{0};
};

// A block writer that fails on purpose: from call `failAt` on, `failCount` calls return `error`.
std::atomic<int> gWrites{0};
// A `gFailAt` of -1 switches the failures off, which is why resetting the fixture can leave
// `gError` as it was.
std::atomic<int> gFailAt{-1};
std::atomic<int> gFailCount{0};
std::atomic<int> gError{0};

snd_pcm_sframes_t faultyWrite(snd_pcm_t* pcm, const void* data, snd_pcm_uframes_t frames) {
    // `fetch_add` returns the count before this call, so calls are numbered from 0. With `gFailAt`
    // 12 and `gFailCount` 1, only call 12 fails and call 13 reaches the device again.
    const int call = gWrites.fetch_add(1);
    const int failAt = gFailAt.load();
    // A failing call hands nothing to the device and returns the negated errno value, the way ALSA
    // reports errors.
    if (failAt >= 0 && call >= failAt && call < failAt + gFailCount.load()) return -gError.load();
    return snd_pcm_writei(pcm, data, frames);
}

class SoundOnNullDevice : public ::testing::Test {
protected:
    void SetUp() override { useAlsaConfig("pcm.!default { type null }\n"); }

    void useAlsaConfig(const std::string& config) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before ALSA reads it.
        std::ofstream(home / ".asoundrc") << config;
        ::setenv("HOME", home.path().c_str(), 1);
        snd_config_update_free_global();  // read the configuration again
        gWrites = 0;
        gFailAt = -1;
        gFailCount = 0;
    }

    // Takes the start-up steps in the order they depend on each other: the device must be open
    // before blocks are queued. Tests of a failing start call the steps singly instead, to catch
    // the one that throws.
    void startSound(Sound& sound) {
        sound.createEvent();
        sound.openDevice();
        sound.queueFirstBlocks();
        sound.start();
    }

    // Waits until `predicate` holds or five seconds have passed.
    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        const auto deadline = Clock::now() + 5s;
        // The condition is tested before the deadline, so one that already holds succeeds without
        // sleeping.
        while (!predicate()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    test::TempFolder home;
    // Each test's Sound is a local that refers to this renderer; it is destroyed before the
    // fixture's members, so the renderer outlives it.
    CountingRenderer renderer;
};

TEST(SoundConversion, ClampsScalesAndTruncatesTowardZero) {
    struct Case {
        float in;
        int out;
    };
    // The scale is 32767 on both sides, so -32768 never appears here. 0.5 gives 16383.5 and is cut
    // to 16383, -0.5 to -16383; rounding would give 16384. NaN has to become silence.
    const Case cases[] = {
        {0.0f, 0},        {1.0f, 32767},      {-1.0f, -32767}, {0.5f, 16383},  {-0.5f, -16383},
        {1.5f, 32767},    {-2.0f, -32767},    {0.99999f, 32766}, {1e-6f, 0},   {-1e-6f, 0},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32767},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(toPcm16(c.in), c.out) << c.in;
}

TEST(SoundPacer, LetsBlocksRunOnlyABufferAheadOfTheClock) {
    WallClockPacer pacer(48000.0, 2048);
    // The pacer is handed the time by its caller, so an invented starting point will do and the
    // test never sleeps.
    const auto t0 = Clock::time_point{} + 10s;
    pacer.restart(t0, 2048);  // four blocks already queued
    // Rounded up to a whole clock tick: 512 / 48000 s is no whole number of ticks, and rounding
    // down would land just before the block is due.
    const auto oneBlock = std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(512.0 / 48000.0));
    EXPECT_NEAR(std::chrono::duration<double>(pacer.delayFor(t0, 512)).count(), 512.0 / 48000.0, 1e-6);
    EXPECT_EQ(pacer.delayFor(t0 + oneBlock, 512), Clock::duration::zero());
    pacer.wrote(512);
    EXPECT_GT(pacer.delayFor(t0 + oneBlock, 512), Clock::duration::zero());
    // Behind the clock, blocks may go at once until the buffer is full again.
    const auto late = t0 + 1s;
    // The limit of 1000 ends the loop if the pacer never asks for a wait.
    int written = 0;
    while (pacer.delayFor(late, 512) == Clock::duration::zero() && written < 1000) {
        pacer.wrote(512);
        ++written;
    }
    // After one second 48000 + 2048 = 50048 frames may have been written, which is 97 whole
    // blocks. Four were queued at the restart and one was written above, leaving 92.
    EXPECT_EQ(written, (48000 + 2048) / 512 - 5);
}

TEST_F(SoundOnNullDevice, RendersAtRealSpeed) {
    AlsaOutput output;
    Sound sound(renderer, output);
    startSound(sound);
    EXPECT_EQ(output.capacity(), 4);

    // Frames rendered against the monotonic clock over two seconds, after the first four blocks.
    const auto start = Clock::now();
    // Counting from here leaves out the blocks rendered in advance, which would inflate the rate.
    const long long startFrames = renderer.rendered.load();
    std::this_thread::sleep_for(2s);
    // Divides by the time measured, as a sleep may last longer than asked.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long long frames = renderer.rendered.load() - startFrames;
    const double rate = static_cast<double>(frames) / seconds;
    std::cout << "audio pacing: " << frames << " frames in " << seconds << " s = " << rate << " frames/s\n";
    RecordProperty("frames_per_second", std::to_string(rate));
    // ALSA's null device takes data without waiting, so this rate comes from the output's own
    // pacing. The tolerance is ten percent, for a busy machine.
    EXPECT_NEAR(rate, 48000.0, 4800.0);
    EXPECT_TRUE(sound.running());
}

TEST_F(SoundOnNullDevice, RecoversFromAnUnderrunOrASuspend) {
    for (const int error : {EPIPE, ESTRPIPE}) {
        SCOPED_TRACE(error);
        gWrites = 0;
        gError = error;
        gFailCount = 1;
        // Call 12 comes after the four blocks queued at the start, so the error strikes while the
        // sound is running.
        gFailAt = 12;
        AlsaOutput output(faultyWrite);
        Sound sound(renderer, output);
        startSound(sound);
        ASSERT_TRUE(waitFor([&] { return gWrites.load() > 30; }));
        EXPECT_EQ(output.recoveries(), 1);
        EXPECT_TRUE(sound.running());
        sound.shutdown();
    }
}

TEST_F(SoundOnNullDevice, ABlockTheDeviceRefusesEndsTheSoundAndSaysSo) {
    gError = EIO;
    // Large enough that repeated attempts fail too, so recovery cannot succeed.
    gFailCount = 1000000;
    gFailAt = 10;
    AlsaOutput output(faultyWrite);
    std::atomic<bool> stopped{false};
    Sound sound(renderer, output, &stopped);
    startSound(sound);
    ASSERT_TRUE(waitFor([&] { return !sound.running(); }));
    // Checked without waiting, so the flag must be set before `running()` turns false.
    EXPECT_TRUE(stopped.load());
    const long long frames = renderer.rendered.load();
    // A block lasts about 10.7 ms, so a thread still rendering would add several in this time.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(renderer.rendered.load(), frames);
    sound.shutdown();  // still a normal shutdown
}

TEST_F(SoundOnNullDevice, AShutdownIsNotAFailure) {
    AlsaOutput output;
    std::atomic<bool> stopped{false};
    Sound sound(renderer, output, &stopped);
    startSound(sound);
    // More than eight blocks, twice what is queued at the start, so the running sound must have
    // rendered some itself.
    ASSERT_TRUE(waitFor([&] { return renderer.rendered.load() > 8 * 512; }));
    sound.shutdown();
    EXPECT_FALSE(stopped.load());
}

// The editor's view of the engine: the status line tells of a stopped sound, and nothing else
// of the engine's state or of the user's requests changes on the way.
TEST(SoundStatusModel, TheStatusLineSaysTheSoundStoppedOnlyAfterAFailure) {
    test::FakeUiModel engine;
    engine.state.status = "Deck A ready";
    engine.state.takeStatus = "Record a 4/4 take";
    std::atomic<bool> stopped{false};
    SoundStatusModel model(engine, stopped, soundStoppedText("The sound system rejected an audio buffer."));
    EXPECT_EQ(model.snapshot().status, "Deck A ready");
    // Set after the model was built: the model has to look at the flag on each snapshot, not once.
    stopped = true;
    const UiSnapshot shown = model.snapshot();
    EXPECT_EQ(shown.status,
              "The sound system rejected an audio buffer. The sound has stopped; restart QRVtarnel to hear it again.");
    EXPECT_EQ(shown.takeStatus, "Record a 4/4 take");
    model.loadDemo();
    model.setParameter(3, 0.5f);
    model.moveCue(1, 2, 4.0, true);
    EXPECT_EQ(engine.calls.size(), 3u);
    EXPECT_EQ(engine.calls.front(), "loadDemo");
}

TEST_F(SoundOnNullDevice, ARefusedFirstBlockFailsTheStart) {
    gError = EIO;
    gFailCount = 1000000;
    // Calls 0 and 1 succeed and the third of the four first blocks is refused, before `start` is
    // reached.
    gFailAt = 2;
    AlsaOutput output(faultyWrite);
    Sound sound(renderer, output);
    sound.createEvent();
    sound.openDevice();
    EXPECT_EQ(test::errorMessage([&] { sound.queueFirstBlocks(); }), "The sound system rejected an audio buffer.");
}

TEST_F(SoundOnNullDevice, ShutdownStopsTheThreadAndClosesTheDevice) {
    {
        AlsaOutput output;
        Sound sound(renderer, output);
        startSound(sound);
        ASSERT_TRUE(waitFor([&] { return renderer.rendered.load() > 8 * 512; }));
        sound.shutdown();
        EXPECT_FALSE(sound.running());
        const long long frames = renderer.rendered.load();
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(renderer.rendered.load(), frames);
        sound.shutdown();  // a second shutdown does nothing
    }
    // Destroying a running Sound shuts it down as well, and the device opens again afterwards.
    AlsaOutput output;
    {
        Sound sound(renderer, output);
        startSound(sound);
    }
    // Opens the same `output` a second time, so a shutdown must leave it fit for reuse.
    Sound again(renderer, output);
    startSound(again);
    EXPECT_TRUE(again.running());
}

TEST_F(SoundOnNullDevice, WithoutADefaultDeviceOpeningFails) {
    // Replaces the null device that `SetUp` configured; this must come before `openDevice`, which
    // looks the default device up.
    useAlsaConfig("pcm.!default { type hw card 99 device 0 }\n");
    AlsaOutput output;
    Sound sound(renderer, output);
    sound.createEvent();
    EXPECT_EQ(test::errorMessage([&] { sound.openDevice(); }), "Could not open the default stereo audio output.");
}

}  // namespace
}  // namespace qrv
