// Removing what an interrupted render made: Ctrl+C, SIGTERM or SIGHUP (on Windows Ctrl+C, Ctrl+Break
// or closing the console) removes the staging folder and the export's files in Cache before the
// tool ends the way the interruption would have ended it.
#pragma once

#include <filesystem>
#include <functional>

namespace qrv {

// Starts listening for the interruptions. On POSIX systems it must come before any other thread
// starts, so that every later thread inherits the blocked signals and only the listener takes them.
// A signal that was ignored when the tool started (nohup, a background job) stays ignored.
void removeLeftoversOnInterrupt();

// Has `path` (a file or a folder with all it holds) removed should an interruption come. Call it
// before the path is made; once an interruption has come, it does not return.
void removeOnInterrupt(const std::filesystem::path& path);

// Runs `make`, which makes something and returns its path, with an interruption waiting meanwhile,
// and has that path removed should one come. For names only known once made (a random folder name).
std::filesystem::path makeRemovedOnInterrupt(const std::function<std::filesystem::path()>& make);

// Returns at once, unless an interruption's cleanup has begun: then it waits for the tool to end
// by that signal, so that a render the cleanup cut short reports nothing of its own.
void holdWhileInterrupted();

// What the listener does: ends the child processes still running (their open files could not be
// removed on Windows), removes every path registered so far and holds off any further ones.
void removeRegisteredLeftovers();

}  // namespace qrv
