#include "engine/ExternalJobs.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "audio/AudioIO.h"
#include "engine/support/Support.h"
#include "shared/Paths.h"

namespace qrv {

namespace {

namespace fs = std::filesystem;

// Limits for runProcess: three minutes for encoding, fifteen for a download and an hour for stem
// separation.
constexpr int kEncoderTimeLimitSeconds = 180;
constexpr int kDownloaderTimeLimitSeconds = 900;
constexpr int kStemWorkerTimeLimitSeconds = 3600;
// How much of a log's end goes into an error message, which is shown as a status text and so has
// to stay short.
constexpr std::uint64_t kEncoderLogTail = 250;
constexpr std::uint64_t kDownloaderLogTail = 350;
constexpr std::uint64_t kStemWorkerLogTail = 300;

// The order fixes the stem index, and the worker has to write these names into its output folder.
constexpr std::string_view kStemFileNames[3] = {"vocals.wav", "drums.wav", "instruments.wav"};

// A file this job created under a fresh name; removed again unless it was moved away.
class TemporaryFile {
public:
    // If the exclusive creation throws, the object never comes to exist and its destructor does
    // not run, so a file that was already there is not removed.
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) { createExclusiveFile(path_); }
    ~TemporaryFile() {
        if (path_.empty()) return;
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    // A copy would remove the same file a second time, perhaps while the other object still needs
    // it.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }
    std::string utf8() const { return pathToUtf8(path_); }

    // Moves the file onto `target` (replacing what is there); it is no longer ours to remove.
    void moveOnto(const fs::path& target) {
        // A failed rename throws before the path is cleared, so the destructor still removes the
        // temporary file.
        fs::rename(path_, target);
        path_.clear();
    }

private:
    fs::path path_;
};

// The text after the file name's last dot, with the dot; empty when there is no dot.
std::string extensionOf(const fs::path& path) {
    // For "mix.v2.mp3" this gives ".mp3". Only the file name is searched, so a dot in a folder
    // name does not count.
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// `target`'s folder and file name + "." + stamp + suffix: a name beside the target. Of a name too
// long for that, only as much is kept as leaves room for the rest.
fs::path besideTarget(const fs::path& target, const std::string& stamp, std::string_view suffix) {
    return target.parent_path() / fittedFileName({}, target.filename(), "." + stamp + std::string(suffix));
}

// The encoder reads "proto:..." as a protocol and "-..." as an option; "file:" always means a file.
std::string encoderFile(const fs::path& path) { return "file:" + pathToUtf8(path); }

// A missing or unreadable file counts as holding no data.
bool holdsData(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return !error && size > 0;
}

void refuseEntryOthersCanChange(const std::optional<fs::path>& entry, std::string_view setupScript) {
    if (entry)
        throw std::runtime_error(pathToUtf8(*entry) + " can be changed by other users; make it yours alone, then run " +
                                 std::string(setupScript) + " again.");
}

// A program from Tools runs as the user, so nobody else may have been able to change it: not the
// data folder, not Tools, not the programs (or what their links point at), nor a folder above.
void refuseProgramsOthersCanChange(const fs::path& tools, const std::vector<fs::path>& programs,
                                   std::string_view setupScript) {
    std::vector<fs::path> paths = {tools.parent_path(), tools};
    paths.insert(paths.end(), programs.begin(), programs.end());
    for (const fs::path& path : paths) refuseEntryOthersCanChange(entryOthersCanChange(path), setupScript);
}

// The Python runtime's own folder in Tools: the first name of its program's path.
fs::path runtimeFolder(const fs::path& tools) { return tools / *fs::path(kPythonRuntime).begin(); }

using CreationReport = std::function<void(const fs::path&)>;

// The path, once told to whoever asked to hear of each file before it is made.
const fs::path& reported(const fs::path& path, const CreationReport& creating) {
    if (creating) creating(path);
    return path;
}

std::string saveWav(const StereoBuffer& take, const fs::path& target, const std::string& stamp,
                    const CreationReport& creating) {
    TemporaryFile wav(reported(besideTarget(target, stamp, ".tmp.wav"), creating));
    writeAudio(take, wav.utf8());
    wav.moveOnto(target);
    return "Saved WAV \u2022 " + pathToUtf8(target.filename());
}

std::string saveMp3(const StereoBuffer& take, const fs::path& target, const std::string& stamp,
                    const std::function<bool()>& cancel, const CreationReport& creating) {
    const fs::path data = dataDirectory();
    const fs::path encoder = data / kToolsFolder / kEncoderProgram;
    if (!fs::exists(encoder))
        throw std::runtime_error("Install FFmpeg with " + std::string(kDownloadSetupScript) + ", then retry MP3 export.");
    refuseProgramsOthersCanChange(data / kToolsFolder, {encoder}, kDownloadSetupScript);
    const fs::path cache = data / kCacheFolder;
    const fs::path log = reported(cache / ("take_" + stamp + ".log"), creating);
    TemporaryFile wav(reported(cache / ("take_" + stamp + ".wav"), creating));
    writeAudio(take, wav.utf8());

    // The encoder overwrites this reserved, empty file; it must hold data afterwards.
    TemporaryFile mp3(reported(besideTarget(target, stamp, ".tmp.mp3"), creating));
    const int code = runProcess(encoderArguments(encoder, wav.path(), mp3.path()), log, cancel, kEncoderTimeLimitSeconds);
    if (code != 0 || !holdsData(mp3.path()))
        throw std::runtime_error("MP3 encode failed. " + readLogTail(log, kEncoderLogTail));
    mp3.moveOnto(target);
    return "Saved MP3 \u2022 " + pathToUtf8(target.filename());
}

// The downloader's output template treats "%" as the start of a field.
std::string templateLiteral(const std::string& text) {
    // Doubling makes the sign literal, so a folder called "100%" is passed as "100%%".
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

}  // namespace

// The -y option is needed because the output file is already reserved and the encoder would
// otherwise refuse to overwrite it; -nostdin keeps it from reading console input.
std::vector<std::string> encoderArguments(const fs::path& encoder, const fs::path& wav, const fs::path& mp3) {
    return {pathToUtf8(encoder), "-nostdin", "-v", "error", "-y", "-i", encoderFile(wav),
            "-c:a", "libmp3lame", "-q:a", "2", encoderFile(mp3)};
}

std::string saveTake(const StereoBuffer& take, const std::string& utf8Target, const std::function<bool()>& cancel,
                     const std::function<void(const fs::path&)>& creating) {
    try {
        const fs::path target = fileSystemPath(utf8Target);
        const std::string stamp = clockStamp();
        const std::string extension = extensionOf(target);
        if (extension == ".wav") return saveWav(take, target, stamp, creating);
        if (extension == ".mp3") return saveMp3(take, target, stamp, cancel, creating);
        throw std::runtime_error("Choose an .mp3 or .wav filename.");
    } catch (const std::exception& error) {
        return error.what();
    }
}

fs::path longestTemporaryBeside(const fs::path& target) {
    const std::string longestStamp = formatClockStamp(std::numeric_limits<std::int64_t>::min());
    const fs::path wav = besideTarget(target, longestStamp, ".tmp.wav");
    const fs::path mp3 = besideTarget(target, longestStamp, ".tmp.mp3");
    return wav.native().size() >= mp3.native().size() ? wav : mp3;
}

std::string linkRefusalText() {
    return "Paste an https://" + std::string(kVideoMainHost) + " or https://" + std::string(kVideoShortHost) +
           " video link.";
}

// Each entry is one separate argument. The filter admits up to 720 seconds, twelve minutes. Only
// the output base is escaped, so that the %(ext)s added after it remains a field.
std::vector<std::string> downloaderArguments(const fs::path& tools, const fs::path& outputBase, const fs::path& deno,
                                             const std::string& link) {
    std::vector<std::string> arguments = {
        pathToUtf8(tools / kDownloaderProgram),
        "--ignore-config", "--no-playlist", "--no-progress", "--restrict-filenames",
        "--socket-timeout", "20",
        "--retries", "2",
        "--max-filesize", "300M",
        "--match-filter", "duration <= 720",
        "-f", "bestaudio/best",
        "-x",
        "--audio-format", "wav",
        "--ffmpeg-location", pathToUtf8(tools),
        "-o", templateLiteral(pathToUtf8(outputBase)) + ".%(ext)s",
    };
    // An empty path means no script runtime was found, and the option is left out.
    if (!deno.empty()) {
        arguments.push_back("--js-runtimes");
        arguments.push_back("deno:" + pathToUtf8(deno));
    }
    arguments.push_back("--");  // the link is never an option, whatever it begins with
    arguments.push_back(link);
    return arguments;
}

std::string downloadLinkedAudio(const std::string& link, const std::function<bool()>& cancel) {
    const fs::path data = dataDirectory();
    const fs::path tools = data / kToolsFolder;
    if (!fs::exists(tools / kEncoderProgram))
        throw std::runtime_error("Run " + std::string(kDownloadSetupScript) + " from the download package, then retry.");
    const std::string stamp = clockStamp();
    const fs::path base = data / kCacheFolder / ("youtube_" + stamp);
    const fs::path log = data / kCacheFolder / ("import_" + stamp + ".log");
    const fs::path deno = fs::exists(tools / kScriptRuntimeProgram) ? tools / kScriptRuntimeProgram : fs::path();
    // The downloader starts the encoder and the script runtime from Tools itself.
    std::vector<fs::path> programs = {tools / kDownloaderProgram, tools / kEncoderProgram};
    if (!deno.empty()) programs.push_back(deno);
    refuseProgramsOthersCanChange(tools, programs, kDownloadSetupScript);
    const int code = runProcess(downloaderArguments(tools, base, deno, link), log, cancel, kDownloaderTimeLimitSeconds);
    if (code != 0)
        throw std::runtime_error("Import failed. Check the import log in QRVtarnel/Cache: " +
                                 readLogTail(log, kDownloaderLogTail));
    return pathToUtf8(base) + ".wav";
}

StemWorker locateStemWorker(const fs::path& tools, const fs::path& resources) {
    StemWorker worker{tools / kPythonRuntime, resources / kStemScript};
    if (!fs::exists(worker.runtime))
        throw std::runtime_error("Run " + std::string(kStemSetupScript) + " from the download package first.");
    if (!fs::exists(worker.script)) throw std::runtime_error("Stem worker resource is missing; reinstall QRVtarnel.");
    refuseProgramsOthersCanChange(tools, {worker.runtime, worker.script}, kStemSetupScript);
    // Python reads its environment's settings and runs the .pth files of its packages folder at
    // start, so the runtime counts as a whole.
    refuseEntryOthersCanChange(entryInTreeOthersCanChange(runtimeFolder(tools)), kStemSetupScript);
    return worker;
}

// Writes the source into a fresh folder, runs the worker there and reads its three results. The
// folder is kept, because the returned paths go into the saved state and are read again on
// restore.
SeparatedStems separateStemFiles(const StereoBuffer& source, const std::function<bool()>& cancel,
                                 const std::function<void()>& separating) {
    const fs::path data = dataDirectory();
    const fs::path tools = data / kToolsFolder;
    const StemWorker worker = locateStemWorker(tools, resourceDirectory());

    const fs::path folder = data / kCacheFolder / ("stems_" + clockStamp());
    fs::create_directories(folder);
    const fs::path input = folder / "input.wav";
    createExclusiveFile(input);
    writeAudio(source, pathToUtf8(input));

    // Called once the input is written, just before the long run, so the caller can change its
    // status; it may be empty.
    if (separating) separating();
    const fs::path log = folder / "separation.log";
    const std::vector<std::string> arguments = {pathToUtf8(worker.runtime), pathToUtf8(worker.script), "--input", pathToUtf8(input),
                                                "--output", pathToUtf8(folder), "--tools", pathToUtf8(tools)};
    if (runProcess(arguments, log, cancel, kStemWorkerTimeLimitSeconds) != 0)
        throw std::runtime_error("Stem separation failed. See " + pathToUtf8(log) + ". " +
                                 readLogTail(log, kStemWorkerLogTail));

    SeparatedStems result;
    // An exception while reading one stem discards the whole result, so the caller never attaches
    // an incomplete set.
    for (std::size_t i = 0; i < result.stems.size(); ++i) {
        result.paths[i] = pathToUtf8(folder / kStemFileNames[i]);
        result.stems[i] = std::make_shared<StereoBuffer>(readAudio(result.paths[i]));
    }
    return result;
}

}  // namespace qrv
