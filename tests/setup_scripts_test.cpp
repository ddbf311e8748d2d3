// The Linux setup scripts that put the external programs into the user's Tools folder. They run
// here only where their Debian packages are installed already, so no test installs anything.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/ExternalJobs.h"
#include "engine/support/Support.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestAudio.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

// Any doubt counts as not installed: a query that throws, a non-zero exit code or another status
// makes the calling test skip instead of fail.
bool debianPackagesInstalled(std::initializer_list<const char*> packages) {
    test::TempFolder temp;
    for (const char* package : packages) {
        const fs::path log = temp / "dpkg.log";
        try {
            if (runProcess({"/usr/bin/dpkg-query", "-W", "-f=${Status}", package}, log, {}, 60) != 0) return false;
        } catch (const std::exception&) {
            return false;
        }
        // The exit code is not enough, since a removed package whose configuration remains is
        // still known to dpkg. The format asks for no newline, so the text can be compared whole.
        if (readLogTail(log, 1000) != "install ok installed") return false;
    }
    return true;
}

class SetupScript : public ::testing::Test {
protected:
    // Runs the script (under `umask` when one is given) and returns its exit code; its output is
    // in `output`.
    int run(const char* name, const char* umask = nullptr) {
        const fs::path script = test::sourceFolder() / "scripts" / name;
        const fs::path log = data.home() / "setup.log";
        const std::vector<std::string> command =
            umask ? std::vector<std::string>{"/bin/bash", "-c", std::string("umask ") + umask + " && exec /bin/bash \"$0\"",
                                             script.string()}
                  : std::vector<std::string>{"/bin/bash", script.string()};
        const int code = runProcess(command, log, {}, 240);
        output = readLogTail(log, 100000);
        return code;
    }
    bool says(const std::string& text) const { return output.find(text) != std::string::npos; }

    test::ScopedDataHome data;
    std::string output;
};

TEST_F(SetupScript, FetchLinksTheEncoderAndDownloaderIntoTools) {
    if (!debianPackagesInstalled({"ffmpeg", "yt-dlp"})) GTEST_SKIP() << "Debian's ffmpeg and yt-dlp are not installed";

    ASSERT_EQ(run("Orvimfetch.sh"), 0) << output;
    for (const char* tool : {"ffmpeg", "yt-dlp"}) {
        EXPECT_EQ(fs::read_symlink(data.tools() / tool), fs::path("/usr/bin") / tool);
        EXPECT_TRUE(says(std::string("Linked ") + (data.tools() / tool).string())) << output;
    }
    EXPECT_TRUE(fs::is_directory(data.cache()));

    // The jobs start Debian's programs through these links.
    const test::TempFolder out;
    EXPECT_EQ(saveTake(test::constantBuffer(44100.0, 4410, 0.25f), (out / "take.mp3").string(), {}),
              "Saved MP3 \u2022 take.mp3");
    EXPECT_EQ(entryOthersCanChange(data.tools() / "yt-dlp"), std::nullopt);

    // Again: nothing changes. A stale link is mended and a user's own program is kept.
    fs::remove(data.tools() / "yt-dlp");
    fs::create_symlink("/nowhere/yt-dlp", data.tools() / "yt-dlp");
    fs::remove(data.tools() / "ffmpeg");
    std::ofstream(data.tools() / "ffmpeg") << "mine";
    ASSERT_EQ(run("Orvimfetch.sh"), 0) << output;
    EXPECT_TRUE(says("Keeping your own " + (data.tools() / "ffmpeg").string())) << output;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data.tools() / "ffmpeg")));
    EXPECT_EQ(fs::read_symlink(data.tools() / "yt-dlp"), fs::path("/usr/bin/yt-dlp"));

    ASSERT_EQ(run("Orvimfetch.sh"), 0) << output;
    EXPECT_TRUE(says("yt-dlp already linked")) << output;
    EXPECT_FALSE(says("Linked")) << output;
}

TEST_F(SetupScript, BrookMakesAPythonRuntimeThatRunsTheStemWorker) {
    if (!debianPackagesInstalled({"python3", "python3-venv", "python3-numpy", "python3-scipy", "python3-soundfile"}))
        GTEST_SKIP() << "Debian's python3 with venv, numpy, scipy and soundfile is not installed";

    ASSERT_EQ(run("Orvimbrook.sh"), 0) << output;
    const fs::path python = data.tools() / kPythonRuntime;
    ASSERT_TRUE(fs::exists(python)) << output;
    EXPECT_TRUE(fs::is_regular_file(data.tools() / kStemScript));
    const fs::path probe = data.home() / "probe.log";
    EXPECT_EQ(runProcess({python.string(), (data.tools() / kStemScript).string(), "--help"}, probe, {}, 60), 0)
        << readLogTail(probe, 2000);
    // The stem job starts the runtime, a link to Debian's python3, and the copied worker.
    EXPECT_EQ(test::errorMessage([&] { locateStemWorker(data.tools(), data.tools()); }), "(no error)");
    const SeparatedStems stems = separateStemFiles(test::drumsToneVoiceMix(44100.0, 1.0).mix, {}, {});
    EXPECT_EQ(stems.stems[0]->sampleRate, 44100.0);

    ASSERT_EQ(run("Orvimbrook.sh"), 0) << output;
    EXPECT_TRUE(says("Python runtime already set up")) << output;
    EXPECT_TRUE(says("Stem worker already in")) << output;
}

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777u : 0u;
}

// Every entry at or below `root` (links are not walked into) that a group or others may write.
std::vector<std::string> writableByOthers(const fs::path& root) {
    std::vector<std::string> found;
    if ((modeOf(root) & 022u) != 0) found.push_back(root.string());
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_symlink() && (modeOf(entry.path()) & 022u) != 0) found.push_back(entry.path().string());
    return found;
}

// Debian users often have umask 002 with a private group: what the scripts make stays theirs
// alone all the same, and running them again mends what a looser umask left behind.
TEST_F(SetupScript, WhatTheScriptsMakeIsTheUsersAloneWhateverTheUmask) {
    if (!debianPackagesInstalled({"ffmpeg", "yt-dlp", "python3", "python3-venv", "python3-numpy", "python3-scipy",
                                  "python3-soundfile"}))
        GTEST_SKIP() << "Debian's ffmpeg, yt-dlp and python3 with venv, numpy, scipy and soundfile are not installed";
    const fs::path local = data.home() / ".local";
    const test::ScopedDataHome share(local / "share");  // made by the scripts, as ~/.local/share is
    const fs::path tools = share.tools(), runtime = tools / "python";
    for (const char* script : {"Orvimfetch.sh", "Orvimbrook.sh"}) ASSERT_EQ(run(script, "002"), 0) << output;
    ASSERT_TRUE(fs::is_directory(runtime / "lib"));
    EXPECT_EQ(writableByOthers(local), std::vector<std::string>{});

    // Loosened as an older run under umask 002 left them: the next runs mend them.
    std::vector<fs::path> loosened = {share.data(), share.cache(), share.data() / "Exports", tools, tools / kStemScript,
                                      runtime / "pyvenv.cfg"};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(runtime))
        if (!entry.is_symlink() && entry.is_directory()) loosened.push_back(entry.path());
    for (const fs::path& path : loosened)
        fs::permissions(path, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    EXPECT_NE(writableByOthers(share.data()).size(), 0u);
    ASSERT_EQ(run("Orvimfetch.sh", "002"), 0) << output;
    EXPECT_TRUE(says("Made " + share.data().string() + " yours alone")) << output;
    ASSERT_EQ(run("Orvimbrook.sh", "002"), 0) << output;
    EXPECT_TRUE(says("Python runtime already set up")) << output;
    EXPECT_TRUE(says("Made everything in " + runtime.string() + " yours alone")) << output;
    EXPECT_EQ(writableByOthers(local), std::vector<std::string>{});
    EXPECT_EQ(test::errorMessage([&] { locateStemWorker(tools, tools); }), "(no error)");

    // A folder above the data folder is not theirs to mend: the job names it.
    fs::permissions(local, static_cast<fs::perms>(0777));
    ASSERT_EQ(run("Orvimbrook.sh", "002"), 0) << output;
    EXPECT_EQ(modeOf(local), 0777u);
    EXPECT_EQ(test::errorMessage([&] { locateStemWorker(tools, tools); }),
              local.string() + " can be changed by other users; make it yours alone, then run Orvimbrook.sh again.");
}

TEST_F(SetupScript, DataFolderThatCannotBeMadeFailsWithAMessage) {
    // A plain file in the way stops the folder from being made even for the superuser, whom
    // permissions would not stop.
    std::ofstream(data.home() / "QRVtarnel") << "a file where the folder should be";
    for (const char* script : {"Orvimfetch.sh", "Orvimbrook.sh"}) {
        EXPECT_NE(run(script), 0) << script;
        EXPECT_TRUE(says("Cannot create " + data.data().string())) << script << ": " << output;
    }
}

}  // namespace
}  // namespace qrv
