// The rebuild's loop rendering: reuse of unchanged loops, parallel rendering, errors and abandonment.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "audio/AudioIO.h"
#include "audio/LoopRenderer.h"
#include "engine/LoopBuilder.h"
#include "tests/support/TestAudio.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

// A low rate and one-bar loops keep each render short; the behaviour does not depend on length.
constexpr double kRate = 8000.0;

// Each call makes a new buffer object, so two calls give equal samples under different identities.
// At 120 BPM a bar lasts 2 s, so the default 3 s holds a whole bar from a cue as late as 1.0 s.
std::shared_ptr<const StereoBuffer> clicks(double rate = kRate, double seconds = 3.0) {
    return std::make_shared<const StereoBuffer>(test::clickTrack(rate, 120.0, seconds));
}

// The base request the tests vary: 120 to 110 BPM, so a render really stretches (ratio 120 / 110,
// about 1.09), with stem 0 and render rate kRate. Fields not set here keep LoopRequest's defaults.
LoopRequest request(const std::shared_ptr<const StereoBuffer>& audio, double cueStart, int targetKey = 0) {
    LoopRequest r;
    r.source = {audio, 0, kRate};
    r.cueStart = cueStart;
    r.sourceTempo = 120.0;
    r.targetTempo = 110.0;
    r.targetKey = targetKey;
    r.bars = 1;
    return r;
}

// The reference the builder's loops are measured against: it goes past the builder and its caches
// straight to renderLoop. splitChannels has to be copied over, because the request carries it
// while renderLoop reads it from the control. Nothing is resampled here, so the source must
// already be at the request's rate.
StereoBuffer renderDirectly(const StereoBuffer& source, const LoopRequest& r) {
    LoopRenderControl control;
    control.splitChannels = r.splitChannels;
    return renderLoop(source, Cue{r.cueStart, 1.0, "Loop"}, r.sourceTempo, r.sourceKey, r.sourceMinor,
                      r.targetTempo, r.targetKey, r.targetMinor, r.bars, r.chopAndScrew, control);
}

// Compares the samples exactly, with no tolerance, so it also demands that equal renders repeat
// bit for bit. EXPECT_EQ on the loop pointers themselves asks something stricter: that both are
// the same buffer.
void expectSameAudio(const StereoBuffer& a, const StereoBuffer& b) {
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.channels[0], b.channels[0]);
    EXPECT_EQ(a.channels[1], b.channels[1]);
}

TEST(LoopBuilder, CachedLoopsAreTheLoopsAFreshRenderGives) {
    const auto source = clicks();
    LoopRequest drum = request(source, 0.25);
    // Splitting the channels is part of the request, so a cached split loop has to match a direct
    // render made with the same setting.
    drum.splitChannels = true;
    const std::vector<LoopRequest> requests = {request(source, 0.0), request(source, 0.5, 7), drum};

    LoopBuilder builder;
    const LoopBuilder::Result first = builder.build(requests, {});
    EXPECT_EQ(first.rendered, 3u);
    const LoopBuilder::Result second = builder.build(requests, {});
    EXPECT_EQ(second.rendered, 0u);
    EXPECT_EQ(second.reused, 3u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        // Pointer equality shows that the cached buffer itself came back; the comparison after it
        // shows that its content is what a render outside the builder gives.
        EXPECT_EQ(second.loops[i], first.loops[i]);
        expectSameAudio(*second.loops[i], renderDirectly(*source, requests[i]));
    }
}

// The cache keys on the engine the renderer picks, which for loops sped up below 0.87 depends on
// whether they are transposed; each case's two engines give different loops.
TEST(LoopCache, KeysOnTheEngineTheRendererPicks) {
    const auto source = clicks();
    struct Case {
        const char* what;
        int targetKey;
        bool chopAndScrew;
        StretchEngine engine;
    };
    const Case cases[] = {
        {"untransposed, like the drum loop", 0, false, StretchEngine::FinerShortWindow},
        {"two semitones down", 10, false, StretchEngine::FinerStandard},
        {"chop and screw", 0, true, StretchEngine::FinerStandard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopRequest r = request(source, 0.25, c.targetKey);
        // 100 / 120 is 0.83. Two semitones down multiply that by 2^(-2/12), giving about 0.74, and
        // chop and screw's octave halves it to about 0.42. All three cases thus lie below 0.87,
        // where transposition decides the engine.
        r.sourceTempo = 100.0;
        r.targetTempo = 120.0;  // r 0.83 untransposed
        r.chopAndScrew = c.chopAndScrew;
        // The engine computed from the request and the one renderLoop picks for itself must agree;
        // otherwise a loop would be cached under an engine it was not rendered with. This line
        // checks the first, the comparison with render(c.engine) the second.
        EXPECT_EQ(stretchEngineFor(r), c.engine);
        const auto render = [&](StretchEngine engine) {
            return renderLoopWithEngine(engine, *source, Cue{r.cueStart, 1.0, "Loop"}, r.sourceTempo, r.sourceKey,
                                        r.sourceMinor, r.targetTempo, r.targetKey, r.targetMinor, r.bars,
                                        r.chopAndScrew);
        };
        const StereoBuffer picked = renderDirectly(*source, r);
        expectSameAudio(picked, render(c.engine));
        const StretchEngine other = c.engine == StretchEngine::FinerShortWindow ? StretchEngine::FinerStandard
                                                                                : StretchEngine::FinerShortWindow;
        // Without this the equality above would prove little: if both engines gave the same
        // samples, it would hold whichever one was picked.
        EXPECT_NE(picked.channels[0], render(other).channels[0]);
    }
}

TEST(LoopCache, TellsLoopsApartByEverythingTheyDependOn) {
    const auto source = clicks();
    // Ten silent frames are enough, since the test looks only at which requests find the entry,
    // never at the audio.
    const auto loop = std::make_shared<const StereoBuffer>(test::silence(kRate, 10));
    LoopCache cache;
    cache.store(request(source, 0.5), loop);
    // The unchanged request must hit first; a cache that found nothing at all would otherwise pass
    // every check below.
    EXPECT_EQ(cache.find(request(source, 0.5)), loop);

    struct Change {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything. The
        // last one calls clicks() again, so its source differs in identity only, not in samples.
        void (*apply)(LoopRequest&);
    };
    const Change changes[] = {
        {"cue start", [](LoopRequest& r) { r.cueStart += 0.125; }},
        {"source tempo", [](LoopRequest& r) { r.sourceTempo = 121.0; }},
        {"source key", [](LoopRequest& r) { r.sourceKey = 2; }},
        {"source mode", [](LoopRequest& r) { r.sourceMinor = true; }},
        {"target tempo", [](LoopRequest& r) { r.targetTempo = 111.0; }},
        {"target key", [](LoopRequest& r) { r.targetKey = 5; }},
        {"target mode", [](LoopRequest& r) { r.targetMinor = true; }},
        {"bars", [](LoopRequest& r) { r.bars = 2; }},
        {"chop and screw", [](LoopRequest& r) { r.chopAndScrew = true; }},
        {"split channels", [](LoopRequest& r) { r.splitChannels = true; }},
        {"stem", [](LoopRequest& r) { r.source.stem = 1; }},
        {"rate", [](LoopRequest& r) { r.source.rate = 16000.0; }},
        {"source", [](LoopRequest& r) { r.source.audio = clicks(); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Starts from the stored request each time, so exactly one field differs and a false hit
        // names the field the key ignores.
        LoopRequest changed = request(source, 0.5);
        change.apply(changed);
        EXPECT_FALSE(cache.find(changed));
    }
}

TEST(LoopBuilder, RendersOnlyTheLoopsWhoseInputsChanged) {
    const auto source = clicks();
    LoopBuilder builder;
    const std::vector<LoopRequest> before = {request(source, 0.0), request(source, 0.5), request(source, 1.0)};
    const LoopBuilder::Result first = builder.build(before, {});
    std::vector<LoopRequest> after = before;
    // Only the middle loop's key changes. Its neighbours must come back as the same buffers, in
    // their old positions in the result.
    after[1].targetKey = 3;
    const LoopBuilder::Result next = builder.build(after, {});
    EXPECT_EQ(next.rendered, 1u);
    EXPECT_EQ(next.reused, 2u);
    EXPECT_EQ(next.loops[0], first.loops[0]);
    EXPECT_NE(next.loops[1], first.loops[1]);
    EXPECT_EQ(next.loops[2], first.loops[2]);
}

// The second of two equal requests counts as reused although the cache was empty when the build
// began, and both results share one buffer.
TEST(LoopBuilder, EqualRequestsInOneBuildRenderOnce) {
    const auto source = clicks();
    LoopBuilder builder;
    const LoopBuilder::Result result = builder.build({request(source, 0.5), request(source, 0.5)}, {});
    EXPECT_EQ(result.rendered, 1u);
    EXPECT_EQ(result.reused, 1u);
    EXPECT_EQ(result.loops[0], result.loops[1]);
}

TEST(LoopBuilder, ANewSourceWithTheSameAudioIsRenderedAgain) {
    // A reloaded file is a new track, even when its samples are the same.
    LoopBuilder builder;
    // This source stays alive to the end of the test, so the reloaded one cannot be allocated at
    // the same address and be taken for it.
    const auto first = clicks();
    builder.build({request(first, 0.0)}, {});
    const auto reloaded = clicks();
    EXPECT_EQ(builder.build({request(reloaded, 0.0)}, {}).rendered, 1u);
}

TEST(LoopBuilder, ResamplesEachSourceOnceAndKeepsTheCopy) {
    // 11025 Hz differs from the 8000 Hz the requests ask for, so the source must be converted; two
    // loops from it still count as one resampling.
    const auto source = clicks(11025.0);
    LoopBuilder builder;
    const LoopBuilder::Result first = builder.build({request(source, 0.0), request(source, 0.5)}, {});
    EXPECT_EQ(first.resampled, 1u);
    EXPECT_EQ(first.loops[0]->sampleRate, kRate);
    // A new target tempo renders every loop again from the kept copy.
    std::vector<LoopRequest> faster = {request(source, 0.0), request(source, 0.5)};
    for (LoopRequest& r : faster) r.targetTempo = 130.0;
    const LoopBuilder::Result second = builder.build(faster, {});
    EXPECT_EQ(second.rendered, 2u);
    EXPECT_EQ(second.resampled, 0u);
    expectSameAudio(*second.loops[1], renderDirectly(resampleAudio(*source, kRate), faster[1]));
    // A source already at the render rate is used as it is.
    EXPECT_EQ(builder.build({request(clicks(), 0.0)}, {}).resampled, 0u);
    // Still one entry: the 8000 Hz source just built added none.
    EXPECT_EQ(builder.sourceCache().size(), 1u);
}

TEST(LoopBuilder, ForgetsTheSourcesNoLongerInstalled) {
    const auto kept = clicks(11025.0);
    const auto dropped = clicks(11025.0);
    LoopBuilder builder;
    builder.build({request(kept, 0.0), request(dropped, 0.0)}, {});
    ASSERT_EQ(builder.loopCache().size(), 2u);
    ASSERT_EQ(builder.sourceCache().size(), 2u);
    // The local variable still holds the dropped source, so it is the list passed here, not the
    // source's lifetime, that decides what goes.
    builder.keepOnly({kept});
    EXPECT_EQ(builder.loopCache().size(), 1u);
    EXPECT_EQ(builder.sourceCache().size(), 1u);
    EXPECT_EQ(builder.build({request(kept, 0.0)}, {}).rendered, 0u);
}

TEST(LoopBuilder, TheCacheDoesNotKeepItsSourcesAlive) {
    LoopBuilder builder;
    auto source = clicks();
    const std::weak_ptr<const StereoBuffer> watch = source;
    // The temporary request dies with this statement. After the reset below, the watch can expire
    // only if the builder holds no owning pointer to the source.
    builder.build({request(source, 0.0)}, {});
    source.reset();
    EXPECT_TRUE(watch.expired());
    builder.keepOnly({});
    EXPECT_EQ(builder.loopCache().size(), 0u);
}

TEST(LoopCache, DropsTheLeastRecentlyUsedLoopsOverBudgetButNotTheCurrentOnes) {
    const auto source = clicks();
    const auto loop = std::make_shared<const StereoBuffer>(test::silence(kRate, 1000));  // 8000 bytes
    // The budget holds two loops of 8000 bytes, not three.
    LoopCache cache(20000);
    cache.beginRebuild();
    cache.store(request(source, 0.0), loop);
    cache.store(request(source, 1.0), loop);
    cache.beginRebuild();
    // Finding this loop counts as using it in the second rebuild. The loops at 0, 2 and 3 s are
    // then current and stay, although their 24000 bytes exceed the budget; only the one at 1 s may
    // go.
    EXPECT_TRUE(cache.find(request(source, 0.0)));
    cache.store(request(source, 2.0), loop);
    cache.store(request(source, 3.0), loop);
    cache.trim();
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.find(request(source, 1.0)));
    EXPECT_TRUE(cache.find(request(source, 0.0)));
}

TEST(LoopBuilder, ReportsTheFirstFailingLoopInRequestOrder) {
    const auto tooShort = std::make_shared<const StereoBuffer>(test::silence(kRate, 5));
    const auto fine = clicks();
    LoopBuilder builder;
    EXPECT_EQ(test::errorMessage([&] { builder.build({request(fine, 0.0), request(tooShort, 0.0)}, {}); }),
              "The source contains too little audio to loop.");
    // Both requests in the next build fail, each with its own message, so the text shows whose
    // error was reported. It must be the first request's, whichever render fails first.
    LoopRequest badRate = request(fine, 0.0);
    badRate.source.rate = 500.0;
    EXPECT_EQ(test::errorMessage([&] { builder.build({badRate, request(tooShort, 0.0)}, {}); }),
              "Unsupported render sample rate.");
}

TEST(LoopBuilder, AnAbandonedBuildRaisesCancellationAndRendersNothing) {
    // At 22050 Hz the source would need resampling, so the empty source cache below shows that an
    // abandoned build keeps no converted copy either.
    const auto source = clicks(22050.0);
    LoopBuilder builder;
    EXPECT_THROW(builder.build({request(source, 0.0)}, [] { return true; }), LoopRenderCancelled);
    EXPECT_EQ(builder.loopCache().size(), 0u);
    EXPECT_EQ(builder.sourceCache().size(), 0u);
}

TEST(LoopBuilder, ALongRenderEndsAtTheCancelCheckAfterItTurnedTrue) {
    // The check is polled while the loop renders, not only before: turning true at its third
    // call ends the render there, and the check is not asked again.
    const auto source = clicks(kRate, 40.0);
    // Sixteen bars at 120 BPM take 32 s of the 40 s source, long enough for the check to be polled
    // several times during the render.
    LoopRequest longLoop = request(source, 0.0);
    longLoop.bars = 16;
    // Atomic, so the count holds on whichever thread the builder polls.
    std::atomic<int> polls{0};
    LoopBuilder builder;
    EXPECT_THROW(builder.build({longLoop}, [&] { return ++polls >= 3; }), LoopRenderCancelled);
    EXPECT_EQ(polls.load(), 3);
    EXPECT_EQ(builder.loopCache().size(), 0u);
}

TEST(RunConcurrently, RunsEveryTaskAndReturnsEachTasksError) {
    std::atomic<int> ran{0};
    const std::vector<std::function<void()>> tasks = {
        [&] { ++ran; },
        [&] {
            ++ran;
            throw std::runtime_error("second");
        },
        [&] { ++ran; },
    };
    // A throwing task neither stops the others nor throws out of this call. Its exception lands at
    // the task's own index, and a null pointer marks success. The tasks refer to a local counter,
    // so all must have finished on return.
    const std::vector<std::exception_ptr> errors = runConcurrently(tasks);
    EXPECT_EQ(ran.load(), 3);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_FALSE(errors[0]);
    EXPECT_TRUE(errors[1]);
    EXPECT_FALSE(errors[2]);
    EXPECT_TRUE(runConcurrently({}).empty());
}

}  // namespace
}  // namespace qrv
