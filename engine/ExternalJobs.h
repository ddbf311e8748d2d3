// The work of the three jobs that hand audio to external programs: saving a take (WAV directly,
// MP3 through the encoder), downloading a linked video's audio, and splitting a source into
// stems. Each runs on the engine's worker thread and takes no engine lock; the engine's jobs add
// the take state, the deck status and the track hand-over around them.
//
// A program from `Tools` runs as the user, so none is started when someone other than this user
// or root could have changed it, the folders it lies in (`Tools`, the data folder and every one
// above) or what its links point at (see entryOthersCanChange); for the Python runtime, anything
// in its folder `Tools/python` either (see entryInTreeOthersCanChange). The job then fails with
// "<entry> can be changed by other users; make it yours alone, then run <setup script> again.",
// naming the first such entry and the setup script that installs the program.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/Types.h"

namespace qrv {

// ---- Take export ------------------------------------------------------------------------------

// Saves the take at the UTF-8 target path, in the format its extension names (".wav" or ".mp3",
// exactly in lower case), and returns the take text: "Saved WAV • " or "Saved MP3 • " with the
// target's file name, or the sentence saying why it failed. The file is written (or encoded)
// under a temporary name beside the target and moved onto it only once complete, so the target
// is either replaced whole or left as it was; no temporary file is left behind. `cancel` ends a
// running encoder, which is checked as above (Orvimfetch.sh). `creating`, when given, is called
// with the path of each file the job is about to make (the temporary file beside the target and,
// for MP3, the WAV and the encoder's log in Cache), before it makes it.
std::string saveTake(const StereoBuffer& take, const std::string& utf8Target, const std::function<bool()>& cancel,
                     const std::function<void(const std::filesystem::path&)>& creating = {});

// The longest temporary file path saveTake may write beside `target`, whatever its clock stamp.
std::filesystem::path longestTemporaryBeside(const std::filesystem::path& target);

// The encoder's argument list for the Cache WAV and the temporary MP3. Both paths reach the
// encoder in its explicit file form, so a name beginning with "-" or holding ":" stays a file.
std::vector<std::string> encoderArguments(const std::filesystem::path& encoder, const std::filesystem::path& wav,
                                          const std::filesystem::path& mp3);

// ---- Link import ------------------------------------------------------------------------------

// The deck status for a link that validYouTubeUrl refuses.
std::string linkRefusalText();

// The downloader's argument list: the audio of `link` as a WAV file at `outputBase` + ".wav".
// `deno` is the script runtime's path, or empty when there is none.
std::vector<std::string> downloaderArguments(const std::filesystem::path& tools, const std::filesystem::path& outputBase,
                                             const std::filesystem::path& deno, const std::string& link);

// Downloads the link's audio into the data folder's Cache and returns the UTF-8 path of the WAV
// file the downloader made. Raises the failure sentences of the import (missing encoder, launch
// failure, downloader failure with its log tail). The downloader, the encoder and the script
// runtime, which the downloader starts from `Tools` itself, are checked as above (Orvimfetch.sh).
std::string downloadLinkedAudio(const std::string& link, const std::function<bool()>& cancel);

// ---- Stem separation --------------------------------------------------------------------------

// The Python runtime in `tools` and the worker script in the resource folder. Raises "Run
// Orvimbrook.sh from the download package first." without the runtime, "Stem worker resource
// is missing; reinstall QRVtarnel." without the script; the runtime (its whole folder) and the
// script are checked as above (Orvimbrook.sh).
struct StemWorker {
    std::filesystem::path runtime, script;
};
StemWorker locateStemWorker(const std::filesystem::path& tools, const std::filesystem::path& resources);

// Vocals, drums and instruments, in that order, with the paths of their files.
struct SeparatedStems {
    std::array<std::shared_ptr<StereoBuffer>, 3> stems;
    std::array<std::string, 3> paths;
};

// Writes the source into a new stem folder in Cache, runs the stem worker on it and reads back
// its three stems. `separating` is called once the worker is about to start. Raises the failure
// sentences of the separation (missing runtime or script, the writer's, the launch failure, the
// worker's failure with the log path and tail, the reader's for a missing or bad stem).
SeparatedStems separateStemFiles(const StereoBuffer& source, const std::function<bool()>& cancel,
                                 const std::function<void()>& separating);

}  // namespace qrv
