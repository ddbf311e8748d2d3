// Renders the loops of one rebuild: loops the cache holds are reused, the others are rendered at
// the same time, one thread per loop. Used by the worker thread only.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "engine/LoopCache.h"
#include "shared/Types.h"

namespace qrv {

// Runs every task to its end, each on a thread of its own, and returns what each one raised
// (null for a task that finished normally), in task order.
std::vector<std::exception_ptr> runConcurrently(const std::vector<std::function<void()>>& tasks);

class LoopBuilder {
public:
    struct Result {
        std::vector<std::shared_ptr<const StereoBuffer>> loops;  // in request order
        std::size_t rendered = 0;   // loops rendered by this call
        std::size_t reused = 0;     // loops taken from the cache or from an equal request
        std::size_t resampled = 0;  // sources resampled by this call
    };

    // Returns every requested loop. Raises LoopRenderCancelled once `cancel` answers true (the
    // loops finished by then stay cached for the next rebuild), else the error of the first
    // request, in request order, whose source could not be resampled or whose loop failed.
    Result build(const std::vector<LoopRequest>& requests, const std::function<bool()>& cancel);

    // Every source at its render rate, resampling (all at the same time) those not yet kept.
    // Raises LoopRenderCancelled once `cancel` answers true, else the first resampling error.
    std::vector<std::shared_ptr<const StereoBuffer>> prepareSources(const std::vector<LoopSource>& sources,
                                                                    const std::function<bool()>& cancel,
                                                                    std::size_t* resampledCount = nullptr);

    // Forgets the loops and resampled copies of every source not in the list.
    void keepOnly(const std::vector<std::shared_ptr<const StereoBuffer>>& installed);

    // Tests: run on the rendering thread before each loop is rendered; what it raises fails that loop.
    std::function<void()> beforeRender;

    const LoopCache& loopCache() const { return loops_; }
    // Loops rendered since the builder was made.
    std::size_t renderedTotal() const { return renderedTotal_; }
    const SourceCache& sourceCache() const { return sources_; }

private:
    struct Rendering;
    void renderMissing(Rendering& rendering, const std::vector<LoopRequest>& requests,
                       const std::function<bool()>& cancel, Result& result);

    SourceCache sources_;
    LoopCache loops_;
    std::size_t renderedTotal_ = 0;
};

}  // namespace qrv
