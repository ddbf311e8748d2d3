// Parallel, cached rendering of a rebuild's loops.
#include "engine/LoopBuilder.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/AudioIO.h"

namespace qrv {
namespace {

// Audio is compared by pointer, not by samples, so the same file loaded twice counts as two
// sources. The rate must match exactly.
bool sameSource(const LoopSource& a, const LoopSource& b) {
    return a.audio == b.audio && a.stem == b.stem && a.rate == b.rate;
}

bool sameLoop(const LoopRequest& a, const LoopRequest& b) {
    return sameSource(a.source, b.source) && sameRenderArguments(a, b);
}

// Sorts a stored exception by throwing it again and seeing which handler takes it. The pointer
// must not be null, since rethrowing a null one is undefined; rethrowFirst skips those first.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LoopRenderCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The first real error in task order; a cancellation counts only when nothing else failed.
void rethrowFirst(const std::vector<std::exception_ptr>& errors) {
    std::exception_ptr cancelled;
    for (const std::exception_ptr& error : errors) {
        if (!error) continue;
        // One failed render makes its neighbours cancel, so a cancellation can stand before the
        // failure that caused it. With {cancelled, null, bad_alloc} the loop passes index 0 and
        // raises the bad_alloc from index 2.
        if (!isCancellation(error)) std::rethrow_exception(error);
        cancelled = error;
    }
    if (cancelled) std::rethrow_exception(cancelled);
}

}  // namespace

std::vector<std::exception_ptr> runConcurrently(const std::vector<std::function<void()>>& tasks) {
    std::vector<std::exception_ptr> errors(tasks.size());
    // Each call writes only its own slot of a vector that is already full size, so no lock is
    // needed. An exception must be caught here, because one leaving a thread's function ends the
    // program.
    auto run = [&](std::size_t i) {
        try {
            tasks[i]();
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(tasks.size());
    // Of 4 tasks, 0 to 2 get threads and 3 runs here; if the thread for 1 can't be made, 1, 2 and
    // 3 run here one after another. An empty list skips both loops: the test adds to next because
    // subtracting 1 from an unsigned size of 0 would wrap.
    std::size_t next = 0;
    // The last task runs on the calling thread; so does any task no thread could be made for.
    for (; next + 1 < tasks.size(); ++next) {
        try {
            threads.emplace_back(run, next);
        } catch (...) {  // no thread (or no memory for one): the rest run here, and every started thread is still joined
            break;
        }
    }
    for (; next < tasks.size(); ++next) run(next);
    // The threads use tasks and errors by reference, so they must finish before this returns;
    // joining also makes what they wrote visible here.
    for (std::thread& thread : threads) thread.join();
    return errors;
}

// The work of one build call: which requests must be rendered, and from what.
struct LoopBuilder::Rendering {
    std::vector<std::size_t> missing;                        // requests to render, one per distinct loop
    std::vector<std::optional<std::size_t>> copyOf;          // per request: the earlier equal request
    std::vector<std::shared_ptr<const StereoBuffer>> input;  // per missing request: its resampled source
};

LoopBuilder::Result LoopBuilder::build(const std::vector<LoopRequest>& requests,
                                       const std::function<bool()>& cancel) {
    loops_.beginRebuild();
    Result result;
    result.loops.resize(requests.size());
    Rendering rendering;
    rendering.copyOf.resize(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if ((result.loops[i] = loops_.find(requests[i]))) {
            ++result.reused;
            continue;
        }
        // Only requests that will be rendered are compared, so a copy never points to another
        // copy. For A, B, A with nothing cached, missing is {0, 1}, copyOf[2] is 0 and reused is
        // 1.
        for (std::size_t earlier : rendering.missing)
            if (sameLoop(requests[earlier], requests[i])) rendering.copyOf[i] = earlier;
        if (rendering.copyOf[i]) {
            ++result.reused;
        } else {
            rendering.missing.push_back(i);
        }
    }
    if (!rendering.missing.empty()) {
        try {
            std::vector<LoopSource> sources;
            for (std::size_t i : rendering.missing) sources.push_back(requests[i].source);
            rendering.input = prepareSources(sources, cancel, &result.resampled);
            renderMissing(rendering, requests, cancel, result);
        } catch (...) {
            // Loops finished before the error are stored already, so the budget has to be applied
            // on this way out too.
            loops_.trim();
            throw;
        }
    }
    // Copies wait until now because the loop they share didn't exist before renderMissing filled
    // it in.
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (rendering.copyOf[i]) result.loops[i] = result.loops[*rendering.copyOf[i]];
    loops_.trim();
    return result;
}

std::vector<std::shared_ptr<const StereoBuffer>> LoopBuilder::prepareSources(const std::vector<LoopSource>& sources,
                                                                           const std::function<bool()>& cancel,
                                                                           std::size_t* resampledCount) {
    std::vector<std::shared_ptr<const StereoBuffer>> prepared;
    std::vector<LoopSource> toResample;
    for (const LoopSource& source : sources) {
        if (!source.audio) throw std::invalid_argument("A loop was requested without a source.");
        prepared.push_back(sources_.find(source));
        bool listed = false;
        for (const LoopSource& other : toResample) listed = listed || sameSource(other, source);
        if (!prepared.back() && !listed) toResample.push_back(source);
    }
    if (toResample.empty()) return prepared;

    std::vector<std::shared_ptr<const StereoBuffer>> resampled(toResample.size());
    std::vector<std::function<void()>> tasks;
    for (std::size_t k = 0; k < toResample.size(); ++k) {
        tasks.emplace_back([&, k] {
            // Asked once, before the work: a resampling that has begun runs to its end. Tasks on
            // several threads may call cancel at the same time, so it must allow that.
            if (cancel && cancel()) throw LoopRenderCancelled();
            resampled[k] = std::make_shared<const StereoBuffer>(resampleAudio(*toResample[k].audio, toResample[k].rate));
        });
    }
    const std::vector<std::exception_ptr> errors = runConcurrently(tasks);
    // Stored on the calling thread after the tasks have ended, and before rethrowFirst, so that
    // one failure doesn't throw away the copies that succeeded.
    for (std::size_t k = 0; k < toResample.size(); ++k) {
        if (!resampled[k]) continue;
        sources_.store(toResample[k], resampled[k]);
        if (resampledCount) ++*resampledCount;
    }
    rethrowFirst(errors);
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (!prepared[i]) prepared[i] = sources_.find(sources[i]);
    return prepared;
}

void LoopBuilder::renderMissing(Rendering& rendering, const std::vector<LoopRequest>& requests,
                                const std::function<bool()>& cancel, Result& result) {
    // One failing loop ends the others early: the rebuild is lost either way.
    std::atomic<bool> failed{false};
    LoopRenderControl base;
    base.cancel = [&] { return failed.load() || (cancel && cancel()); };

    std::vector<std::shared_ptr<const StereoBuffer>> rendered(rendering.missing.size());
    std::vector<std::function<void()>> tasks;
    for (std::size_t m = 0; m < rendering.missing.size(); ++m) {
        tasks.emplace_back([&, m] {
            const LoopRequest& r = requests[rendering.missing[m]];
            LoopRenderControl control = base;
            control.splitChannels = r.splitChannels;
            try {
                if (beforeRender) beforeRender();
                const Cue cue{r.cueStart, 1.0, "Loop"};
                rendered[m] = std::make_shared<const StereoBuffer>(
                    renderLoop(*rendering.input[m], cue, r.sourceTempo, r.sourceKey, r.sourceMinor, r.targetTempo,
                               r.targetKey, r.targetMinor, r.bars, r.chopAndScrew, control));
            } catch (const LoopRenderCancelled&) {
                throw;
            } catch (...) {
                // Covers beforeRender too, as it is called inside the try. The other renders see
                // the flag the next time they ask control.cancel.
                failed = true;
                throw;
            }
        });
    }
    const std::vector<std::exception_ptr> errors = runConcurrently(tasks);
    // The caches and counters are touched only here, after the join, so they need no lock.
    // Finished loops are stored and counted in renderedTotal_ even if rethrowFirst then raises.
    for (std::size_t m = 0; m < rendering.missing.size(); ++m) {
        if (!rendered[m]) continue;
        const std::size_t i = rendering.missing[m];
        loops_.store(requests[i], rendered[m]);
        result.loops[i] = rendered[m];
        ++result.rendered;
        ++renderedTotal_;
    }
    rethrowFirst(errors);
}

void LoopBuilder::keepOnly(const std::vector<std::shared_ptr<const StereoBuffer>>& installed) {
    sources_.keepOnly(installed);
    loops_.keepOnly(installed);
}

}  // namespace qrv
