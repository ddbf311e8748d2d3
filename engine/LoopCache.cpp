// The caches of the loop rebuild.
#include "engine/LoopCache.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qrv {
namespace {

// One owner, whether or not it is still alive: weak pointers keep their owner's identity.
template <typename A, typename B>
bool sameOwner(const A& a, const B& b) {
    // owner_before orders pointers by their control block, so two that don't precede each other
    // share one. This works between weak and shared pointers, which have no common equality
    // operator.
    return !a.owner_before(b) && !b.owner_before(a);
}

template <typename Entry>
bool isSource(const Entry& entry, const std::shared_ptr<const StereoBuffer>& audio) {
    // Both tests are needed. The address of a freed buffer can be given to a new one, and one
    // owner can stand behind several buffers, as when a pointer shares ownership with a larger
    // object.
    return entry.audio == audio.get() && sameOwner(entry.owner, audio);
}

template <typename Entry>
bool isSource(const Entry& entry, const LoopSource& source) {
    return isSource(entry, source.audio) && entry.stem == source.stem && entry.rate == source.rate;
}

template <typename Entry>
bool isAnyOf(const Entry& entry, const std::vector<std::shared_ptr<const StereoBuffer>>& installed) {
    // Once the owner is gone, no live pointer in the list can match, so the entry is dropped
    // without a search.
    if (entry.owner.expired()) return false;
    return std::any_of(installed.begin(), installed.end(),
                       [&](const std::shared_ptr<const StereoBuffer>& audio) { return isSource(entry, audio); });
}

std::size_t bufferBytes(const StereoBuffer& buffer) {
    // Counts samples only, not spare capacity: ten seconds at 48 kHz are 2 x 480000 floats of 4
    // bytes, or 3.84 MB.
    return (buffer.channels[0].size() + buffer.channels[1].size()) * sizeof(float);
}

}  // namespace

StretchEngine stretchEngineFor(const LoopRequest& request) {
    const int semitones = loopTransposition(request.sourceKey, request.sourceMinor, request.targetKey,
                                            request.targetMinor, request.chopAndScrew);
    return loopStretchEngineFor(request.sourceTempo, request.targetTempo, semitones);
}

bool sameRenderArguments(const LoopRequest& a, const LoopRequest& b) {
    // The numbers are compared exactly, so the smallest change of tempo or cue start is a miss and
    // leads to a new render.
    return a.cueStart == b.cueStart && a.sourceTempo == b.sourceTempo && a.sourceKey == b.sourceKey &&
           a.sourceMinor == b.sourceMinor && a.targetTempo == b.targetTempo && a.targetKey == b.targetKey &&
           a.targetMinor == b.targetMinor && a.bars == b.bars && a.chopAndScrew == b.chopAndScrew &&
           a.splitChannels == b.splitChannels && stretchEngineFor(a) == stretchEngineFor(b);
}

// ---- SourceCache --------------------------------------------------------------------------------

std::shared_ptr<const StereoBuffer> SourceCache::find(const LoopSource& source) const {
    if (!source.audio) return nullptr;
    // resampleAudio would return an exact copy; the buffer itself serves without one.
    if (std::abs(source.audio->sampleRate - source.rate) < 0.001) return source.audio;
    for (const Entry& entry : entries_)
        if (isSource(entry, source)) return entry.resampled;
    return nullptr;
}

void SourceCache::store(const LoopSource& source, std::shared_ptr<const StereoBuffer> resampled) {
    // Matches on the audio alone, so an entry for the same rate goes too and a source has one
    // entry at most.
    std::erase_if(entries_, [&](const Entry& entry) { return isSource(entry, source.audio); });
    // The source is held through a weak pointer and its bare address; only the resampled copy is
    // owned here.
    entries_.push_back({source.audio, source.audio.get(), source.stem, source.rate, std::move(resampled)});
}

void SourceCache::keepOnly(const std::vector<std::shared_ptr<const StereoBuffer>>& installed) {
    std::erase_if(entries_, [&](const Entry& entry) { return !isAnyOf(entry, installed); });
}

// ---- LoopCache ----------------------------------------------------------------------------------

std::shared_ptr<const StereoBuffer> LoopCache::find(const LoopRequest& request) {
    for (Entry& entry : entries_) {
        // The stored request has lost its audio pointer, so the source is matched through the
        // entry's owner and address instead.
        if (entry.request.source.stem == request.source.stem && entry.request.source.rate == request.source.rate &&
            isSource(entry, request.source.audio) && sameRenderArguments(entry.request, request)) {
            // Marks the loop as used by the current rebuild, which protects it from trim.
            entry.lastUse = rebuild_;
            return entry.loop;
        }
    }
    return nullptr;
}

void LoopCache::store(const LoopRequest& request, std::shared_ptr<const StereoBuffer> loop) {
    // Keeps the loop already held, and the lookup renews its stamp as a side effect.
    if (find(request)) return;
    Entry entry{request, request.source.audio, request.source.audio.get(), std::move(loop), rebuild_};
    // The entry was made with a full copy of the request, including a shared pointer to the audio.
    // It is released here, after owner and address were taken from it.
    entry.request.source.audio.reset();
    entries_.push_back(std::move(entry));
}

void LoopCache::keepOnly(const std::vector<std::shared_ptr<const StereoBuffer>>& installed) {
    std::erase_if(entries_, [&](const Entry& entry) { return !isAnyOf(entry, installed); });
}

// With a budget of 256 MiB and four loops of 100 MiB last used in rebuilds 1, 2, 3 and 3, the
// current one being 3, the total goes from 400 to 300 to 200 and the two oldest are dropped.
void LoopCache::trim() {
    std::size_t total = bytes();
    if (total <= budget_) return;
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
    auto keepFrom = entries_.begin();
    // After the sort the current rebuild's loops stand last, so meeting one ends the search. The
    // cache may then stay over budget, if that rebuild alone needs more.
    while (total > budget_ && keepFrom != entries_.end() && keepFrom->lastUse != rebuild_) {
        total -= bufferBytes(*keepFrom->loop);
        ++keepFrom;
    }
    entries_.erase(entries_.begin(), keepFrom);
}

std::size_t LoopCache::bytes() const {
    std::size_t total = 0;
    for (const Entry& entry : entries_) total += bufferBytes(*entry.loop);
    return total;
}

}  // namespace qrv
