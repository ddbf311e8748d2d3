// Compares laneCos with the C library's cosf for every float from 0 to 2 pi (and -0), on as many
// threads as asked. Not part of the build; run it after touching audio/effects/LaneCos.h or moving to
// another C library:
//   g++ -std=c++20 -O2 -ffp-contract=off -pthread -I. tools/lane_cos_check.cpp -o /tmp/lane_cos_check
//   /tmp/lane_cos_check [threads]
// It prints the number of differing floats (0 is the aim) and the first few of them.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/effects/LaneCos.h"

namespace {

constexpr std::uint32_t kLast = 0x40c90fdbu;  // 2 pi rounded to float, the largest angle a phase in [0, 1] gives
constexpr std::uint32_t kChunk = 1u << 16;

std::mutex printing;
int printed = 0;

void report(std::uint32_t bits, float expected, float got, const char* how) {
    const std::lock_guard lock(printing);
    if (printed++ < 10)
        std::printf("%s: cos(%a) [0x%08x]: library %a, lanes %a\n", how, std::bit_cast<float>(bits), bits, expected, got);
}

// Every float whose bits lie in [first, last], through the four-at-a-time path and the one-lane one.
std::uint64_t check(std::uint32_t first, std::uint32_t last) {
    std::uint64_t differing = 0;
    float angles[kChunk], lanes[kChunk];
    const std::uint32_t count = last - first + 1;
    for (std::uint32_t k = 0; k < count; ++k) angles[k] = std::bit_cast<float>(first + k);
    qrv::laneCosines(angles, lanes, count);
    for (std::uint32_t k = 0; k < count; ++k) {
        const float expected = std::cos(angles[k]);
        const float single = qrv::laneCos(angles[k]);
        if (std::bit_cast<std::uint32_t>(lanes[k]) != std::bit_cast<std::uint32_t>(expected)) {
            ++differing;
            report(first + k, expected, lanes[k], "four lanes");
        } else if (std::bit_cast<std::uint32_t>(single) != std::bit_cast<std::uint32_t>(expected)) {
            ++differing;
            report(first + k, expected, single, "one lane");
        }
    }
    return differing;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> next{0}, differing{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (;;) {
                const std::uint64_t first = next.fetch_add(kChunk);
                if (first > kLast) return;
                const auto last = static_cast<std::uint32_t>(std::min<std::uint64_t>(first + kChunk - 1, kLast));
                differing += check(static_cast<std::uint32_t>(first), last);
            }
        });
    for (auto& thread : pool) thread.join();
    differing += check(0x80000000u, 0x80000000u);  // -0
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu floats checked on %d threads in %.1f s: %llu differ\n",
                static_cast<unsigned long long>(kLast) + 2, threads, seconds, static_cast<unsigned long long>(differing.load()));
    return differing == 0 ? 0 : 1;
}
