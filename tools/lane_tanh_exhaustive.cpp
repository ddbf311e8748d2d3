// Compares qrv::tanhLanes with the C library's tanhf on every one of the 2^32 float bit patterns,
// with the default control word and again with flush-to-zero and denormals-are-zero (the effects
// run under both), and reports the largest distance of either from the exactly rounded tanh.
// Not part of the build or the test suite; run it by hand after touching audio/effects/LaneTanh.h:
//
//   g++ -std=c++20 -O2 -ffp-contract=off -pthread -I. tools/lane_tanh_exhaustive.cpp -o /tmp/lane_tanh_exhaustive
//   /tmp/lane_tanh_exhaustive [threads]
//
// A zero count of differences on glibc is the proof that the replica gives the library's bits.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <xmmintrin.h>

#include "audio/effects/LaneTanh.h"

namespace {

struct Tally {
    std::uint64_t differences = 0;
    std::uint32_t firstDifference = 0;
    std::uint32_t worstUlpsReplica = 0;
    std::uint32_t worstUlpsLibrary = 0;
};

// Distance in ulps between two finite floats of the same sign (tanh keeps the sign).
std::uint32_t ulps(float a, float b) {
    const auto ia = static_cast<std::int64_t>(std::bit_cast<std::int32_t>(a));
    const auto ib = static_cast<std::int64_t>(std::bit_cast<std::int32_t>(b));
    return static_cast<std::uint32_t>(std::min<std::int64_t>(std::abs(ia - ib), 0xFFFFFFFF));
}

bool sameResult(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

void check(std::uint64_t from, std::uint64_t to, bool flushDenormals, bool measureError, Tally& tally) {
    if (flushDenormals) _mm_setcsr(_mm_getcsr() | 0x8040u);
    for (std::uint64_t bits = from; bits < to; bits += 4) {
        alignas(16) float in[4], out[4];
        for (int i = 0; i < 4; ++i) in[i] = std::bit_cast<float>(static_cast<std::uint32_t>(bits + i));
        _mm_store_ps(out, qrv::tanhLanes(_mm_load_ps(in)));
        for (int i = 0; i < 4; ++i) {
            const float library = std::tanh(in[i]);
            if (!sameResult(out[i], library)) {
                if (tally.differences++ == 0) tally.firstDifference = static_cast<std::uint32_t>(bits + i);
            }
            if (measureError && std::isfinite(in[i])) {
                const auto exact = static_cast<float>(std::tanh(static_cast<double>(in[i])));
                tally.worstUlpsReplica = std::max(tally.worstUlpsReplica, ulps(out[i], exact));
                tally.worstUlpsLibrary = std::max(tally.worstUlpsLibrary, ulps(library, exact));
            }
        }
    }
}

Tally run(unsigned threads, bool flushDenormals, bool measureError) {
    constexpr std::uint64_t kAll = 1ull << 32;
    constexpr std::uint64_t kChunk = 1ull << 22;
    std::atomic<std::uint64_t> next{0};
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w)
        workers.emplace_back([&, w] {
            for (std::uint64_t from; (from = next.fetch_add(kChunk)) < kAll;) check(from, from + kChunk, flushDenormals, measureError, tallies[w]);
        });
    for (std::thread& t : workers) t.join();
    Tally total;
    for (const Tally& t : tallies) {
        if (t.differences > 0 && (total.differences == 0 || t.firstDifference < total.firstDifference))
            total.firstDifference = t.firstDifference;
        total.differences += t.differences;
        total.worstUlpsReplica = std::max(total.worstUlpsReplica, t.worstUlpsReplica);
        total.worstUlpsLibrary = std::max(total.worstUlpsLibrary, t.worstUlpsLibrary);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : std::max(1u, std::thread::hardware_concurrency());
    std::uint64_t failures = 0;
    for (const bool flush : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        const Tally t = run(threads, flush, !flush);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %llu differences from tanhf over all 2^32 floats (%.1f s, %u threads)", flush ? "flush-to-zero" : "default",
                    static_cast<unsigned long long>(t.differences), seconds, threads);
        if (t.differences > 0) {
            const float x = std::bit_cast<float>(t.firstDifference);
            alignas(16) float in[4] = {x, x, x, x}, out[4];
            _mm_store_ps(out, qrv::tanhLanes(_mm_load_ps(in)));
            std::printf("; first 0x%08x: replica 0x%08x, tanhf 0x%08x", t.firstDifference, std::bit_cast<std::uint32_t>(out[0]),
                        std::bit_cast<std::uint32_t>(std::tanh(x)));
        }
        if (!flush) std::printf("; worst ulps from the rounded exact: replica %u, tanhf %u", t.worstUlpsReplica, t.worstUlpsLibrary);
        std::printf("\n");
        failures += t.differences;
    }
    return failures == 0 ? 0 : 1;
}
