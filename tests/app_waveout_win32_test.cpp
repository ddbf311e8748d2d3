// The wave-out audio output on a real device (under Wine: ALSA's null device, see
// tests/CMakeLists.txt): blocks are queued, played and handed back, and a wake ends a wait.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/windows/WaveOutOutput.h"

namespace qrv {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WaveOutOutput, QueuesPlaysAndHandsBlocksBack) {
    WaveOutOutput output;
    ASSERT_TRUE(output.createWakeup());
    ASSERT_TRUE(output.open()) << "no default wave-out device";
    ASSERT_TRUE(output.prepare());
    EXPECT_EQ(output.room(), AudioOutput::kBlocks);
    const std::vector<std::int16_t> block(AudioOutput::kBlockFrames * AudioOutput::kChannels, 100);
    for (int i = 0; i < AudioOutput::kBlocks; ++i) ASSERT_TRUE(output.write(block.data())) << i;
    EXPECT_FALSE(output.write(block.data())) << "a fifth block has no buffer";

    // Twelve more blocks, each as soon as one is handed back: 16 blocks are about 171 ms of sound.
    int written = AudioOutput::kBlocks;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (written < 16 && Clock::now() < deadline) {
        if (output.room() > 0) {
            ASSERT_TRUE(output.write(block.data()));
            ++written;
        } else {
            output.wait(100);
        }
    }
    EXPECT_EQ(written, 16);
    output.close();
    EXPECT_EQ(output.room(), -1);
    EXPECT_FALSE(output.write(block.data()));
}

TEST(WaveOutOutput, WakeEndsAWaitAtOnce) {
    WaveOutOutput output;
    ASSERT_TRUE(output.createWakeup());
    output.wake();
    const Clock::time_point start = Clock::now();
    output.wait(5000);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
}  // namespace qrv
