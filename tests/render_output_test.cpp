// Placing the render tool's take at the output path: never over anything already there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#endif

#include "engine/ExternalJobs.h"
#include "render/OutputPlacement.h"
#include "shared/Paths.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

// What the platform says of a folder that is not there, and whether it may refuse symbolic links
// (Wine has none; Windows grants them only with a privilege).
#ifdef _WIN32
const std::string kMissingFolderReason = std::system_category().message(ERROR_PATH_NOT_FOUND);
constexpr bool kLinksMayBeRefused = true;
#else
const std::string kMissingFolderReason = "No such file or directory";
constexpr bool kLinksMayBeRefused = false;
#endif

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next step looks at it.
void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A move, not a copy: the source name must be gone afterwards.
TEST(OutputPlacement, MovesOntoAFreeName) {
    const test::TempFolder temp;
    writeFile(temp / "take.wav", "take");
    moveWithoutReplacing(temp / "take.wav", temp / "out.wav");
    EXPECT_EQ(readFile(temp / "out.wav"), "take");
    EXPECT_FALSE(fs::exists(temp / "take.wav"));
}

TEST(OutputPlacement, RefusesAnythingAlreadyThere) {
    const test::TempFolder temp;
    writeFile(temp / "take.wav", "take");
    writeFile(temp / "file.wav", "old");
    writeFile(temp / "empty.wav", "");
    fs::create_directory(temp / "folder.wav");
    std::vector<std::string> names = {"file.wav", "empty.wav", "folder.wav"};
    std::error_code linkError;
    fs::create_symlink("nowhere.wav", temp / "dangling.wav", linkError);
    if (!linkError) names.push_back("dangling.wav");
    else EXPECT_TRUE(kLinksMayBeRefused) << linkError.message();
    for (const std::string& name : names) {
        EXPECT_EQ(test::errorMessage([&] { moveWithoutReplacing(temp / "take.wav", temp / name); }),
                  kNewOutputMessage)
            << name;
        EXPECT_EQ(readFile(temp / "take.wav"), "take") << name;
    }
    EXPECT_EQ(readFile(temp / "file.wav"), "old");
    EXPECT_TRUE(fs::is_empty(temp / "folder.wav"));
    if (!linkError) {
        EXPECT_TRUE(fs::is_symlink(temp / "dangling.wav"));
    }
}

TEST(OutputPlacement, MissingFolderGivesTheSystemsReason) {
    const test::TempFolder temp;
    writeFile(temp / "take.wav", "take");
    const std::string message =
        test::errorMessage([&] { moveWithoutReplacing(temp / "take.wav", temp / "no" / "out.wav"); });
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(message.rfind("Could not move the take to ", 0), 0u) << message;
    EXPECT_NE(message.find(kMissingFolderReason), std::string::npos) << message;
}

// The staged file keeps the output's own name inside a new folder next to the output, so the take
// is one move away from its final place.
TEST(OutputPlacement, StagingFolderSitsBesideTheOutputAndGoesAway) {
    const test::TempFolder temp;
    // Declared outside the block so the path can still be checked after the staging object is
    // destroyed.
    fs::path staged;
    {
        StagingFolder staging;
        staged = staging.stage(temp / "out.wav");
        EXPECT_EQ(staged.filename(), "out.wav");
        EXPECT_EQ(staged.parent_path().parent_path(), temp.path());
        EXPECT_TRUE(fs::is_directory(staged.parent_path()));
        writeFile(staged, "take");
        // A leftover under another name: the clean-up must remove the folder with everything in
        // it, not just the staged file.
        writeFile(staged.parent_path() / "out.wav.123.tmp.wav", "partial");
    }
    EXPECT_FALSE(fs::exists(staged.parent_path()));
    EXPECT_TRUE(fs::is_empty(temp.path()));

    // The staging folder is made beside the output, so a missing parent folder already fails at
    // this step.
    StagingFolder nowhere;
    EXPECT_EQ(test::errorMessage([&] { nowhere.stage(temp / "missing" / "out.wav"); }),
              "Could not create audio output file.");
}

TEST(OutputPlacement, StagingFolderFitsBesideTheLongestNames) {
    const test::TempFolder temp;
    for (const std::string& name : test::longestFileNames(".wav")) {
        const fs::path output = temp.path() / fileSystemPath(name);
        StagingFolder staging;
        fs::path staged;
        ASSERT_EQ(test::errorMessage([&] { staged = staging.stage(output); }), "(no error)") << name;
        EXPECT_EQ(pathToUtf8(staged.filename()), name);
        // The folder's name is "." and the start of the output's name, cut between characters.
        const fs::path folder = staged.parent_path().filename();
        EXPECT_LE(folder.u8string().size(), kMaxFileNameBytes) << name;
        EXPECT_TRUE(pathToUtf8(folder).starts_with("." + name.substr(0, 200))) << pathToUtf8(folder);
        writeFile(staged, "take");
        moveWithoutReplacing(staged, output);
        EXPECT_EQ(readFile(output), "take") << name;
    }
}

// A path is taken while it has fewer than PATH_MAX bytes (on Windows, where a long staging path
// goes to the system in the extended form, 32,767 units): staging the output is refused where the
// longest file the export writes in the staging folder would reach that limit.
TEST(OutputPlacement, StagingRoomEndsWhereTheSystemsPathLimitDoes) {
#ifdef _WIN32
    // Only counted, never made: the limit under Wine is the host's.
    fs::path deep = "C:\\";
    for (int i = 0; i < 120; ++i) deep /= std::wstring(250, L'd');  // 30,123 units
    const fs::path name = std::wstring(200, L'n') + L".wav";
    EXPECT_EQ(test::errorMessage([&] { requireStagingRoom(deep / name); }), "(no error)");
    for (int i = 0; i < 10; ++i) deep /= std::wstring(250, L'd');
    EXPECT_EQ(test::errorMessage([&] { requireStagingRoom(deep / name); }),
              "The output path is too long; choose a shorter folder or file name.");
#else
    const test::TempFolder temp;
    const fs::path name = std::string(96, 'n') + ".wav";
    // The staging folder ".NAME.render-XXXXXX" and, inside it, the longest temporary file name.
    const std::size_t inside = 1 + (1 + 100 + 14) + 1 + longestTemporaryBeside(name).native().size();
    fs::path deep = temp.path();
    while (deep.native().size() + 201 + inside < PATH_MAX - 100) deep /= std::string(200, 'd');
    deep /= std::string(PATH_MAX - 1 - inside - deep.native().size() - 1, 'e');
    fs::create_directories(deep);
    const fs::path fits = deep / name;
    const fs::path over = deep / ("m" + name.string());

    EXPECT_EQ(test::errorMessage([&] { requireStagingRoom(fits); }), "(no error)");
    StagingFolder staging;
    const fs::path staged = staging.stage(fits);
    const fs::path longest = longestTemporaryBeside(staged);
    EXPECT_EQ(longest.native().size(), PATH_MAX - 1u);
    writeFile(longest, "take");
    EXPECT_EQ(readFile(longest), "take") << "the longest file the check allows cannot be made";

    // One byte more in the name is two in the longest path, which the system refuses.
    EXPECT_EQ(test::errorMessage([&] { requireStagingRoom(over); }),
              "The output path is too long; choose a shorter folder or file name.");
    StagingFolder overStaging;
    const fs::path overLongest = longestTemporaryBeside(overStaging.stage(over));
    EXPECT_EQ(overLongest.native().size(), PATH_MAX + 1u);
    EXPECT_FALSE(std::ofstream(overLongest).is_open());
#endif
}

}  // namespace
}  // namespace qrv
