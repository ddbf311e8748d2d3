// Operating-system services of the engine, behind one small platform layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/Paths.h"

namespace qrv {

// ---- Data and resource folders --------------------------------------------------------------

// Names inside the per-user data folder.
inline constexpr std::string_view kDataFolderName = "QRVtarnel";
inline constexpr std::string_view kCacheFolder = "Cache";
inline constexpr std::string_view kExportsFolder = "Exports";
inline constexpr std::string_view kToolsFolder = "Tools";
inline constexpr std::string_view kStemScript = "orvimsplit.py";

// The external programs in `Tools`, as this platform names them (kPythonRuntime is a relative
// path inside `Tools`), and the setup scripts that install them, for the texts that name them.
extern const std::string_view kDownloaderProgram;    // yt-dlp
extern const std::string_view kEncoderProgram;       // ffmpeg
extern const std::string_view kScriptRuntimeProgram; // deno (optional)
extern const std::string_view kPythonRuntime;        // python/bin/python3
extern const std::string_view kDownloadSetupScript;  // installs the downloader and the encoder
extern const std::string_view kStemSetupScript;      // installs the Python runtime
extern const std::string_view kProgramExtension;     // what a program file's name ends in: ".exe" or nothing

// The per-user data folder `QRVtarnel`. Creates it with `Cache`, `Exports` and `Tools` (and any
// missing parent, private to the user) on every call; existing folders are left as they are.
// Raises "Cannot locate Local AppData." when the user has no data folder, and the file-system
// error when a folder cannot be created.
std::filesystem::path dataDirectory();

// The folder that holds the running program's file; empty when the system cannot tell.
std::filesystem::path programDirectory();

// The first entry on the way to `path` that someone other than this user or root could change,
// or nothing. `path` itself must be owned by this user or root and not be writable by group or
// others; so must every folder from the root down to it, except that a folder with the sticky
// bit (as /tmp has) may be writable by others, who cannot rename or remove there what they do
// not own. An entry's group may write it when the entry's owner is the group's only member (no
// other user has it as primary group, and its member list is empty or names only the owner), as
// the private group Debian gives each user is. A link counts by its owner and is followed, and
// the folders of what it points at are checked as well; a path that leads to nothing is checked
// only as far as it goes. Raises the file-system error when an entry cannot be looked at for a
// reason other than "not found".
// On Windows, whose access lists are not looked at, always nothing.
std::optional<std::filesystem::path> entryOthersCanChange(const std::filesystem::path& path);

// The same for a whole tree: `root` as entryOthersCanChange checks it, then everything below it,
// each folder before what it holds and names in byte order. Each entry there must pass as the
// end of a path does (a sticky folder too: others could add files to it), and each link is
// checked as entryOthersCanChange checks it but not walked into. Raises the file-system error
// also when a folder cannot be read. On Windows always nothing.
std::optional<std::filesystem::path> entryInTreeOthersCanChange(const std::filesystem::path& root);

// Searches `programFolder` and up to three folders above it, nearest first, for
// "Resources"/orvimsplit.py, then "tools"/orvimsplit.py. The script may be anything (file,
// folder or link), but a candidate that someone else could change or swap (see
// entryOthersCanChange, for the folder and for the script) is passed over. Returns the folder
// holding the script, or nothing (also for an empty folder). Raises the file-system error when a
// probe fails for a reason other than "not found".
std::optional<std::filesystem::path> findResourceDirectory(const std::filesystem::path& programFolder);

// The folder from which the stem job takes orvimsplit.py: the search above from the program's
// own folder, else the data folder's `Tools` (which creates the data folders).
std::filesystem::path resourceDirectory();

// ---- Video links ----------------------------------------------------------------------------

// The video service's main host and its short-link host, as the link refusal text names them.
inline constexpr std::string_view kVideoMainHost = "youtube.com";
inline constexpr std::string_view kVideoShortHost = "youtu.be";

// Whether a link may be handed to the downloader: at most 2048 bytes, "https://" exactly, no
// control character, space, double quote, backslash or DEL, and a host (up to the first "/", "?"
// or "#", which must exist) that is one of the service's five host names, in any letter case.
// A port or a user name refuses the link.
bool validYouTubeUrl(std::string_view link);

// ---- Files ------------------------------------------------------------------------------------

// Creates an empty regular file at `path` for this user, only if nothing at all (not even a
// dangling link) has that name, so a link planted there is never followed. Raises the writer's
// "Could not create audio output file." otherwise.
void createExclusiveFile(const std::filesystem::path& path);

// ---- Clock stamps -----------------------------------------------------------------------------

// The system time as nanoseconds since 1970-01-01 00:00 UTC in decimal, as used in the names a
// job creates in `Cache`. Successive stamps of one process are strictly increasing, so two jobs
// never share a name even when the clock stands still or steps back.
std::string clockStamp();

// A count of nanoseconds written as a clock stamp: decimal, no leading zeros, '-' when negative.
std::string formatClockStamp(std::int64_t nanoseconds);

// ---- Child processes and logs -----------------------------------------------------------------

// Exit code returned for a child killed on cancellation or time-out.
inline constexpr int kKilledExitCode = 124;

// Starts arguments[0] (the program's full path) with the given arguments, unchanged and without
// any shell, with standard output and error going to a log created anew at `logPath`, and waits
// for it. Every 100 ms (or as soon as it ends) the cancel predicate (may be empty) and the time
// limit are checked; on cancellation or when more than `timeLimitSeconds` have passed, the child
// and everything it started are killed and 124 is returned. Otherwise returns the child's exit
// code, 128 + the signal that ended it, or 1 when none can be read. Nothing the child started
// outlives the call, and the child and everything it started also end when the calling process
// dies. Starting it copies nothing of the calling process (its memory or its locks), and the
// exit code is read also when the calling process ignores SIGCHLD.
// Raises "Empty external process request." for no arguments, "Invalid path encoding." for an
// empty or non-UTF-8 argument (before the log is made), "Cannot create helper log." when the log
// cannot be created (no child is started), "Could not launch helper. Run the included setup
// script first." when the program cannot be started (the log is then left empty), and on Linux
// "Could not start the process supervisor." when the small program that watches the child's
// process tree cannot be started (running it refused; without /proc, also when its copy in
// `Cache` cannot be made or others could change it).
int runProcess(const std::vector<std::string>& arguments, const std::filesystem::path& logPath,
               std::function<bool()> cancel, int timeLimitSeconds);

// For a program about to end on an interruption: from now on every runProcess call of this
// process counts as cancelled (its child and everything it started are killed at the next poll,
// and 124 returned), and this waits up to `wait` for the calls still running to return, so the
// files their children hold open are free to remove. True when none is left running.
bool endChildProcesses(std::chrono::milliseconds wait);

// The argument list as one Windows command line: every argument in double quotes, with a run of
// n backslashes before a double quote doubled plus one, a run at the end doubled, and every other
// character unchanged, so the standard command-line parsing gives back each argument exactly.
// Arguments are separated by one space.
std::string quotedCommandLine(const std::vector<std::string>& arguments);

// The last `byteCount` bytes of a log (all of it when shorter), exactly as they are, or
// "No process log available." when the log cannot be opened.
std::string readLogTail(const std::filesystem::path& logPath, std::uint64_t byteCount);

}  // namespace qrv
