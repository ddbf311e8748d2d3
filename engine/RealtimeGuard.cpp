/*
 * Keeps one audio-path mark per thread and one violation count for all threads; a scope restores
 * the mark it found, so leaving an inner scope keeps the outer one's.
 */
#include "engine/RealtimeGuard.h"

#include <atomic>

namespace qrv::realtime {

namespace {

thread_local bool insideAudioPath = false;
std::atomic<std::uint64_t> violationCount{0};

}  // namespace

bool onAudioPath() noexcept { return insideAudioPath; }

void noteViolation() noexcept { violationCount.fetch_add(1); }

std::uint64_t violations() noexcept { return violationCount.load(); }

AudioPathScope::AudioPathScope() noexcept : outer_(insideAudioPath) { insideAudioPath = true; }

AudioPathScope::~AudioPathScope() { insideAudioPath = outer_; }

}  // namespace qrv::realtime
