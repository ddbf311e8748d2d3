/*
 * The tests enqueue jobs or change settings from the test thread, block in waitUntilReady, and
 * then read the generations, the current render set and the snapshot. A change to a loop setting
 * moves the generation, and the worker then rebuilds until the built generation catches up.
 * Readiness means both that the queue has drained and that the two generations agree. A wait right
 * after construction settles the first build, so that later counts and status texts start from a
 * known state.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "tests/support/EngineTestPeer.h"
#include "tests/support/RealtimeProbe.h"

namespace qrv {
namespace {

using Peer = EngineTestPeer;
using EngineJobs = test::RealtimeCheckedTest;

TEST_F(EngineJobs, FreshEngineBuildsItsFirstEmptySetAtOnce) {
    const auto constructed = std::chrono::steady_clock::now();
    Engine e;
    EXPECT_EQ(Peer::generation(e), 1u);
    // This is read before the clock is checked, so a short elapsed time proves that the read
    // itself came early. Reversing the two would let a delay between them fail the test.
    const auto built = Peer::builtGeneration(e);
    // The first set comes at the worker's first 25 ms poll, unless this thread was held up longer.
    if (std::chrono::steady_clock::now() - constructed < std::chrono::milliseconds(20)) {
        EXPECT_EQ(built, 0u);
    }
    EXPECT_FALSE(e.waitUntilReady(0));
    EXPECT_TRUE(e.waitUntilReady(1000));
    EXPECT_EQ(Peer::builtGeneration(e), 1u);
    const Engine::RenderSet* set = Peer::current(e);
    ASSERT_NE(set, nullptr);
    // With nothing loaded the set still exists, and emptiness shows as zero frames in its loops
    // and drums.
    for (const auto& deck : set->loops)
        for (const auto& loop : deck) EXPECT_EQ(loop.frames(), 0u);
    EXPECT_EQ(set->drums.frames(), 0u);
    EXPECT_EQ(set->id, 1u);
    EXPECT_EQ(e.snapshot().status, "Ready — both decks share 120 BPM / C major");
    // A negative timeout gives false even though the engine is ready by now.
    EXPECT_FALSE(e.waitUntilReady(-5));
}

TEST_F(EngineJobs, JobsRunInOrderOneAtATime) {
    Engine e;
    std::mutex m;
    std::vector<int> order;
    // fetch_add returns the count before the increment, so anything but 0 means another job is
    // still inside its body.
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int i = 0; i < 20; ++i) {
        // i is captured by value because the loop moves on before the job runs; the other captures
        // are references to locals that the wait below keeps alive long enough.
        Peer::enqueue(e, [&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            running.fetch_sub(1);
        });
    }
    // This must succeed before order and overlapped are read without the mutex, since unfinished
    // jobs could still be writing to them.
    ASSERT_TRUE(e.waitUntilReady(5000));
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped);
}

TEST_F(EngineJobs, RebuildFollowsOnlyAJobThatMovedTheGeneration) {
    Engine e;
    ASSERT_TRUE(e.waitUntilReady(1000));
    const auto built = Peer::builtGeneration(e);
    Peer::enqueue(e, [] {});
    ASSERT_TRUE(e.waitUntilReady(1000));
    EXPECT_EQ(Peer::builtGeneration(e), built);
    // The setter runs on the worker here, inside a job. It moves the generation once, so exactly
    // one rebuild follows, while the empty job above caused none.
    Peer::enqueue(e, [&e] { e.setParameter(kParamTargetTempo, 0.5f); });
    ASSERT_TRUE(e.waitUntilReady(1000));
    EXPECT_EQ(Peer::builtGeneration(e), built + 1);
    EXPECT_DOUBLE_EQ(Peer::current(e)->bpm, 130.0);
    EXPECT_EQ(e.snapshot().status, "Ready — both decks share 130 BPM / C major");
}

TEST_F(EngineJobs, EscapingFailuresBecomeTheGlobalStatus) {
    struct Case {
        std::function<void()> job;
        std::string status;
    };
    // The first two types derive from std::exception and supply the text after the prefix. An int
    // carries no message, so it gets a fixed text.
    const Case cases[] = {
        {[] { throw std::runtime_error("The disk is full."); }, "Error: The disk is full."},
        {[] { throw std::invalid_argument("Bad bars."); }, "Error: Bad bars."},
        {[] { throw 7; }, "Unexpected worker error."},
    };
    Engine e;
    ASSERT_TRUE(e.waitUntilReady(1000));
    for (const Case& c : cases) {
        bool nextRan = false;
        Peer::enqueue(e, c.job);
        // The second job shows that the worker survives the throw. Neither job moves the
        // generation, so no rebuild follows to replace the error with a ready text.
        Peer::enqueue(e, [&] { nextRan = true; });
        ASSERT_TRUE(e.waitUntilReady(2000));
        const UiSnapshot s = e.snapshot();
        EXPECT_EQ(s.status, c.status);
        EXPECT_FALSE(s.workerBusy);
        EXPECT_TRUE(nextRan);
    }
}

TEST_F(EngineJobs, StatusWritesOneDeckOrTheGlobalText) {
    Engine e;
    ASSERT_TRUE(e.waitUntilReady(1000));
    Peer::status(e, 2, "x", true, 0.5f);
    UiSnapshot s = e.snapshot();
    EXPECT_EQ(s.decks[2].status, "x");
    EXPECT_TRUE(s.decks[2].busy);
    EXPECT_EQ(s.decks[2].progress, 0.5f);
    EXPECT_EQ(s.decks[0].status, "Ready for audio");
    EXPECT_EQ(s.decks[1].status, "Ready for audio");
    const std::string global = s.status;
    // Indexes outside the deck entries select the global text, and the busy and progress arguments
    // then leave decks 0 and 1 untouched.
    for (int deck : {3, -1}) {
        Peer::status(e, deck, "global " + std::to_string(deck), true, 0.5f);
        s = e.snapshot();
        EXPECT_EQ(s.status, "global " + std::to_string(deck));
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(s.decks[d].status, "Ready for audio");
            EXPECT_FALSE(s.decks[d].busy);
            EXPECT_EQ(s.decks[d].progress, 0.0f);
        }
    }
}

TEST_F(EngineJobs, ReadinessWaitsForJobsAndRebuilds) {
    Engine e;
    ASSERT_TRUE(e.waitUntilReady(1000));
    std::atomic<bool> release{false};
    Peer::enqueue(e, [&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // EXPECT matters here: an ASSERT that failed would leave before the release, and the engine's
    // destructor would wait forever for the spinning job.
    EXPECT_FALSE(e.waitUntilReady(60));
    EXPECT_TRUE(e.snapshot().workerBusy);
    release.store(true);
    EXPECT_TRUE(e.waitUntilReady(2000));

    e.setParameter(kParamTargetKey, 1.0f);
    EXPECT_NE(Peer::builtGeneration(e), Peer::generation(e));
    EXPECT_TRUE(e.waitUntilReady(2000));
    EXPECT_EQ(Peer::builtGeneration(e), Peer::generation(e));
    EXPECT_EQ(e.snapshot().status, "Ready — both decks share 120 BPM / B major");

    e.stopAll();
    EXPECT_TRUE(e.waitUntilReady(1));  // nothing pending: true at the first test
}

TEST_F(EngineJobs, DestructionRunsNoQueuedJobAndWaitsForTheRunningOne) {
    // These live outside the inner block because the running job still writes to them while the
    // engine is being destroyed.
    std::atomic<bool> started{false}, finished{false};
    std::atomic<int> queuedRuns{0};
    {
        Engine e;
        ASSERT_TRUE(e.waitUntilReady(1000));
        Peer::enqueue(e, [&] {
            started.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished.store(true);
        });
        // These sit behind the sleeping job. The loop below waits until that job has started, as
        // otherwise it could still be queued at destruction and be dropped too.
        for (int i = 0; i < 5; ++i) Peer::enqueue(e, [&] { queuedRuns.fetch_add(1); });
        while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(queuedRuns.load(), 0);
}

TEST_F(EngineJobs, PrepareRejectsUnusableSetupsAndSchedulesARebuild) {
    Engine e;
    ASSERT_TRUE(e.waitUntilReady(1000));
    const auto g = Peer::generation(e);
    // NaN needs its own case: ordered comparisons with it are false, so a plain too-low or
    // too-high test would let it through.
    for (double rate : {7999.0, 192001.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        // The inner catch checks the text and rethrows, so that EXPECT_THROW still sees the
        // exception.
        EXPECT_THROW(
            {
                try {
                    e.prepare(rate, 512);
                } catch (const std::runtime_error& error) {
                    EXPECT_STREQ(error.what(), "Unsupported audio setup.");
                    throw;
                }
            },
            std::runtime_error)
            << rate;
    }
    EXPECT_THROW(e.prepare(44100.0, -1), std::runtime_error);
    EXPECT_EQ(Peer::generation(e), g);
    // A block size of 0 is accepted, unlike -1, and the whole call moves the generation by one.
    e.prepare(44100.0, 0);
    EXPECT_EQ(Peer::generation(e), g + 1);
    ASSERT_TRUE(e.waitUntilReady(1000));
    EXPECT_EQ(Peer::current(e)->sampleRate, 44100.0);
}

}  // namespace
}  // namespace qrv
