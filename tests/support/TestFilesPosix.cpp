/*
 * Runs an action in a forked child that sends its error text back through a pipe, while the parent
 * reads against a deadline and then reaps the child. TempFolder pairs mkdtemp with a recursive
 * removal.
 */
#include "tests/support/TestFiles.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <stdexcept>
#include <system_error>

namespace qrv::test {

std::string errorMessageWithin(int seconds, const std::function<void()>& action) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("Could not create a pipe.");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("Could not start a child process.");
    if (child == 0) {
        ::close(channel[0]);
        const std::string message = errorMessage(action);
        // The text must fit what the pipe accepts in this single write; the result is not looked
        // at.
        [[maybe_unused]] const ssize_t ignored = ::write(channel[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string message;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!finished) {
        // The remaining time is worked out anew each round, so signals and partial reads cannot
        // extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{channel[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char bytes[512];
        const ssize_t n = ::read(channel[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is end of file, which comes only once no write end is open; hence the parent
        // closes its own copy before this loop.
        if (n <= 0) finished = true;
        if (n > 0) message.append(bytes, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    // Without the kill, the wait below would last as long as the hanging action.
    if (!finished) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished) return "(timed out)";
    // An exception that errorMessage does not catch ends the child abnormally and is reported
    // here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(the child process failed)";
    return message;
}

TempFolder::TempFolder() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qrv-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("Could not create a temporary folder.");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The error-code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace qrv::test
