// Loops and resampled sources kept from one rebuild to the next, so that a rebuild renders only
// the loops whose inputs changed. Used by the worker thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/LoopRenderer.h"
#include "shared/Types.h"

namespace qrv {

// A source as a rebuild renders it: a deck's full mix or one of its stems, or the drum source,
// brought to the rate its loops are rendered at.
struct LoopSource {
    // The audio as loaded. Shares ownership with its track (full mix) or stem, which is also
    // what identifies it: a new load or a new separation is a new owner.
    std::shared_ptr<const StereoBuffer> audio;
    int stem = 0;  // 0 full mix, 1..3 as in kStemNames
    double rate = 48000.0;
};

// Everything one renderLoop call is given.
struct LoopRequest {
    LoopSource source;
    double cueStart = 0.0;
    double sourceTempo = 120.0;
    int sourceKey = 0;
    bool sourceMinor = false;
    double targetTempo = 120.0;
    int targetKey = 0;
    bool targetMinor = false;
    int bars = 4;
    bool chopAndScrew = false;
    bool splitChannels = false;
};

// The stretching engine the loop renderer picks for this request.
StretchEngine stretchEngineFor(const LoopRequest& request);

// Same render arguments, source aside. With the same source this gives the same loop.
bool sameRenderArguments(const LoopRequest& a, const LoopRequest& b);

// Resampled copies of the sources, one per source and rate.
class SourceCache {
public:
    // The source at its render rate: the loaded buffer itself when it already has that rate,
    // a cached copy, or nothing when it still has to be resampled.
    std::shared_ptr<const StereoBuffer> find(const LoopSource& source) const;
    // Keeps a resampled copy; copies of the same source at other rates are dropped.
    void store(const LoopSource& source, std::shared_ptr<const StereoBuffer> resampled);
    // Drops the copies of every source not in the list.
    void keepOnly(const std::vector<std::shared_ptr<const StereoBuffer>>& installed);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::weak_ptr<const StereoBuffer> owner;
        const StereoBuffer* audio;
        int stem;
        double rate;
        std::shared_ptr<const StereoBuffer> resampled;
    };
    std::vector<Entry> entries_;
};

// Rendered loops by everything they depend on, within a memory budget.
class LoopCache {
public:
    static constexpr std::size_t kDefaultBudgetBytes = std::size_t{256} << 20;

    explicit LoopCache(std::size_t budgetBytes = kDefaultBudgetBytes) : budget_(budgetBytes) {}

    // Starts a new rebuild: loops found or stored from now on are kept by the next trim.
    void beginRebuild() { ++rebuild_; }
    std::shared_ptr<const StereoBuffer> find(const LoopRequest& request);
    void store(const LoopRequest& request, std::shared_ptr<const StereoBuffer> loop);
    // Drops the loops of every source not in the list.
    void keepOnly(const std::vector<std::shared_ptr<const StereoBuffer>>& installed);
    // Drops the least recently used loops while over budget, never those of the current rebuild.
    void trim();

    std::size_t size() const { return entries_.size(); }
    std::size_t bytes() const;

private:
    struct Entry {
        LoopRequest request;  // without its audio, which must not be kept alive by the cache
        std::weak_ptr<const StereoBuffer> owner;
        const StereoBuffer* audio;
        std::shared_ptr<const StereoBuffer> loop;
        std::uint64_t lastUse;
    };
    std::vector<Entry> entries_;
    std::size_t budget_;
    std::uint64_t rebuild_ = 0;
};

}  // namespace qrv
