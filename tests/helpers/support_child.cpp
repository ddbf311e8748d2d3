// Child program for the process tests. Usage: support_child MODE [VALUES...]
//   args A B ...     writes each following argument to standard output, each ended by a NUL byte
//   exit N           exits with code N
//   sleep S          sleeps S seconds, then exits with 0
//   signal N         ends itself with signal N
//   streams          writes one line to standard output, then one to standard error
//   touch FILE       creates FILE, then exits with 0
//   family KIND S    starts a grandchild that sleeps 60 s, in the same process group (KIND
//                    "group") or in a session of its own (KIND "session"); once it is there the
//                    grandchild writes "CHILD GRANDCHILD" (the two process ids) and a newline;
//                    the child then sleeps S seconds and exits with 0
//   signals          writes "ignored" and "blocked", each followed by the numbers of the signals
//                    ignored or blocked, one line each
//   report           writes "pid N", "group N", "input EOF|DATA|ERROR" and "fd N TARGET" for
//                    every open descriptor, one per line
//   run LOG PROGRAM [ARGUMENTS...]
//                    calls runProcess on PROGRAM and its arguments with the log LOG and a 60 s
//                    limit, and writes the code it returned, or the error it raised, and a newline
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/support/Support.h"

namespace {

int number(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

void sleepSeconds(int seconds) {
    for (int i = 0; i < seconds * 10; ++i) ::usleep(100000);
}

int family(const std::string& kind, int seconds) {
    int ready[2];
    if ((kind != "group" && kind != "session") || ::pipe(ready) != 0) return 2;
    const pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        if (kind == "session" && ::setsid() < 0) ::_exit(2);
        std::printf("%d %d\n", static_cast<int>(::getppid()), static_cast<int>(::getpid()));
        std::fflush(stdout);
        [[maybe_unused]] const ssize_t written = ::write(ready[1], "x", 1);
        sleepSeconds(60);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) return 2;
    sleepSeconds(seconds);
    return 0;
}

int signals() {
    sigset_t blocked;
    if (::sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0) return 2;
    std::string ignoredList = "ignored", blockedList = "blocked";
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            ignoredList += " " + std::to_string(signal);
        if (sigismember(&blocked, signal) == 1) blockedList += " " + std::to_string(signal);
    }
    std::printf("%s\n%s\n", ignoredList.c_str(), blockedList.c_str());
    return 0;
}

int report() {
    std::printf("pid %d\ngroup %d\n", static_cast<int>(::getpid()), static_cast<int>(::getpgrp()));
    char byte = 0;
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    std::printf("input %s\n", n == 0 ? "EOF" : n > 0 ? "DATA" : "ERROR");
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 2;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = number(entry->d_name);
        if (fd == ::dirfd(dir)) continue;
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        std::printf("fd %d %s\n", fd, length > 0 ? target : "?");
    }
    ::closedir(dir);
    return 0;
}

int run(const char* log, char** arguments, char** end) {
    try {
        std::printf("%d\n", qrv::runProcess(std::vector<std::string>(arguments, end), log, {}, 60));
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
        return 0;
    }
    if (mode == "exit" && argc == 3) return number(argv[2]);
    if (mode == "sleep" && argc == 3) {
        sleepSeconds(number(argv[2]));
        return 0;
    }
    if (mode == "signal" && argc == 3) {
        ::signal(number(argv[2]), SIG_DFL);
        ::raise(number(argv[2]));
        return 2;
    }
    if (mode == "streams") {
        std::fputs("to standard output\n", stdout);
        std::fflush(stdout);
        std::fputs("to standard error\n", stderr);
        return 0;
    }
    if (mode == "touch" && argc == 3) {
        const int fd = ::open(argv[2], O_WRONLY | O_CREAT, 0644);
        return fd >= 0 ? 0 : 2;
    }
    if (mode == "family" && argc == 4) return family(argv[2], number(argv[3]));
    if (mode == "signals") return signals();
    if (mode == "report") return report();
    if (mode == "run" && argc >= 4) return run(argv[2], argv + 3, argv + argc);
    return 2;
}
