// What starting a child costs a large caller with a real-time thread, by hand (not run by CI):
//   bench_child_start [STARTS (default 20)]
// For a caller holding 64 MB, 1 GB and 2 GB of written memory, starts /bin/true with runProcess
// and with plain posix_spawn, side by side, while a thread writes its static buffers (384 KB
// every 10.7 ms, as an engine's audio thread does). Prints the start-to-return median and the
// writer's rounds over 2 ms and 5 ms, then the resident size of runProcess's supervisor while a
// child runs.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/support/Support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWriterBytes = 384 * 1024;
alignas(4096) unsigned char writerBuffer[kWriterBytes];  // static, as an engine's, set up before the thread

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes its buffer every 10.7 ms and counts the rounds that took long, from reset() on.
class Writer {
public:
    Writer() {
        std::memset(writerBuffer, 1, sizeof writerBuffer);
        thread_ = std::thread([this] { run(); });
    }
    ~Writer() {
        stop_ = true;
        thread_.join();
    }
    void reset() {
        over2_ = 0;
        over5_ = 0;
    }
    int over2() const { return over2_; }
    int over5() const { return over5_; }

private:
    void run() {
        const auto period = std::chrono::microseconds(10700);
        auto next = Clock::now();
        unsigned char value = 0;
        while (!stop_) {
            const Clock::time_point start = Clock::now();
            ++value;
            for (std::size_t i = 0; i < kWriterBytes; i += 64) writerBuffer[i] = value;
            const double took = millisecondsSince(start);
            if (took > 2.0) ++over2_;
            if (took > 5.0) ++over5_;
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> over2_{0};
    std::atomic<int> over5_{0};
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    double medianMs = 0;
    int over2 = 0;
    int over5 = 0;
};

Figures measure(Writer& writer, int starts, const std::function<void()>& start) {
    std::vector<double> times;
    writer.reset();
    for (int i = 0; i < starts; ++i) {
        const Clock::time_point begin = Clock::now();
        start();
        times.push_back(millisecondsSince(begin));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));  // let the writer run between starts
    }
    return {median(times), writer.over2(), writer.over5()};
}

void spawnTrue() {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) std::abort();
    int status = 0;
    ::waitpid(pid, &status, 0);
}

long residentKilobytes(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The children of this process that every thread has, as the kernel lists them.
std::vector<long> ourChildren() {
    std::vector<long> children;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        long pid = 0;
        while (list >> pid) children.push_back(pid);
    }
    return children;
}

// The supervisor's resident size while `sleep 1` runs under it.
long supervisorResidentKilobytes(const fs::path& log) {
    std::thread call([&] { qrv::runProcess({"/bin/sleep", "1"}, log, {}, 60); });
    long resident = -1;
    for (int i = 0; i < 50 && resident < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (long pid : ourChildren()) resident = std::max(resident, residentKilobytes(pid));
    }
    call.join();
    return resident;
}

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::atoi(argv[1]) : 20;
    const fs::path log = fs::temp_directory_path() / ("bench_child_start." + std::to_string(::getpid()) + ".log");
    Writer writer;
    std::vector<unsigned char> held;
    std::printf("| caller's memory | runProcess median | posix_spawn median | runProcess rounds >2 ms / >5 ms | "
                "posix_spawn rounds >2 ms / >5 ms | supervisor VmRSS |\n|---|---|---|---|---|---|\n");
    for (const std::size_t megabytes : {64u, 1024u, 2048u}) {
        held.resize(megabytes << 20);
        std::memset(held.data(), 7, held.size());
        const Figures run = measure(writer, starts, [&] { qrv::runProcess({"/bin/true"}, log, {}, 60); });
        const Figures spawn = measure(writer, starts, spawnTrue);
        const long resident = supervisorResidentKilobytes(log);
        std::printf("| %zu MB | %.2f ms | %.2f ms | %d / %d | %d / %d | %ld kB |\n", megabytes, run.medianMs,
                    spawn.medianMs, run.over2, run.over5, spawn.over2, spawn.over5, resident);
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove(log, ignored);
    return 0;
}
