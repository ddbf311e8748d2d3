// Replaces the global allocation functions of the engine test programs (and only those, see
// tests/CMakeLists.txt) with ones that record a violation when called on the audio path.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/RealtimeGuard.h"

namespace {

// Shared by the allocating and freeing paths below. It only records, so the operation still goes
// ahead and the test can report the count later.
void checkAudioPath() noexcept {
    if (qrv::realtime::onAudioPath()) qrv::realtime::noteViolation();
}

// Backs the ordinary forms of new. The check comes first, so an attempt that then fails for lack
// of memory counts too.
void* allocate(std::size_t size) {
    checkAudioPath();
    // malloc(0) may return null, which would look like a failure here, so at least one byte is
    // requested.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// The C runtime of Windows has no aligned_alloc; its aligned blocks need their own free.
#ifdef _WIN32
void* alignedBlock(std::size_t alignment, std::size_t size) { return _aligned_malloc(size, alignment); }
void freeAlignedBlock(void* p) { _aligned_free(p); }
#else
// aligned_alloc takes the alignment first and traditionally requires the size to be a multiple of
// it.
void* alignedBlock(std::size_t alignment, std::size_t size) { return std::aligned_alloc(alignment, size); }
void freeAlignedBlock(void* p) { std::free(p); }
#endif

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    checkAudioPath();
    const auto a = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64 = 128,
    // and 0 bytes become 64.
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + a - 1) / a * a;
    if (void* p = alignedBlock(a, rounded)) return p;
    throw std::bad_alloc();
}

// Must receive only blocks from allocateAligned, because the Windows free for aligned blocks
// differs from the ordinary one.
void releaseAligned(void* p) noexcept {
    if (p == nullptr) return;
    checkAudioPath();
    freeAlignedBlock(p);
}

void release(void* p) noexcept {
    // Deleting null does nothing, so it is not counted as a free.
    if (p == nullptr) return;
    checkAudioPath();
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Turns the bad_alloc of allocate into the null result this form promises; a violation has been
// recorded by then.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size is not needed: malloc keeps track of its own blocks.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
// The alignment argument selects this overload, which keeps aligned blocks paired with
// freeAlignedBlock.
void operator delete(void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(p); }
