// The POSIX listener: a thread that waits for the signals with sigwait, blocked in every other
// thread, so the cleanup runs as ordinary code rather than in a signal handler.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "render/InterruptCleanup.h"

namespace qrv {
namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

// Ends the process by `signal` as if nothing had caught it, so the caller sees that signal.
[[noreturn]] void endBy(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action of these signals ends the process
}

}  // namespace

void removeLeftoversOnInterrupt() {
    sigset_t caught;
    sigemptyset(&caught);
    for (const int signal : kInterruptions) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&caught, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &caught, nullptr);
    try {
        std::thread([caught] {
            int signal = 0;
            while (::sigwait(&caught, &signal) != 0) {
            }
            removeRegisteredLeftovers();
            endBy(signal);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to listen: the signals end the tool at once, as they would without us.
        ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
    }
}

}  // namespace qrv
