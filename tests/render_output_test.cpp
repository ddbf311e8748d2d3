// Placing the render tool's take at the output path: never over anything already there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "render/OutputPlacement.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    fs::create_symlink("nowhere.wav", temp / "dangling.wav");
    for (const char* name : {"file.wav", "empty.wav", "folder.wav", "dangling.wav"}) {
        EXPECT_EQ(test::errorMessage([&] { moveWithoutReplacing(temp / "take.wav", temp / name); }),
                  kNewOutputMessage)
            << name;
        EXPECT_EQ(readFile(temp / "take.wav"), "take") << name;
    }
    EXPECT_EQ(readFile(temp / "file.wav"), "old");
    EXPECT_TRUE(fs::is_empty(temp / "folder.wav"));
    EXPECT_TRUE(fs::is_symlink(temp / "dangling.wav"));
}

TEST(OutputPlacement, MissingFolderGivesTheSystemsReason) {
    const test::TempFolder temp;
    writeFile(temp / "take.wav", "take");
    const std::string message =
        test::errorMessage([&] { moveWithoutReplacing(temp / "take.wav", temp / "no" / "out.wav"); });
    EXPECT_EQ(message.rfind("Could not move the take to ", 0), 0u) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

TEST(OutputPlacement, StagingFolderSitsBesideTheOutputAndGoesAway) {
    const test::TempFolder temp;
    fs::path staged;
    {
        StagingFolder staging;
        staged = staging.stage(temp / "out.wav");
        EXPECT_EQ(staged.filename(), "out.wav");
        EXPECT_EQ(staged.parent_path().parent_path(), temp.path());
        EXPECT_TRUE(fs::is_directory(staged.parent_path()));
        writeFile(staged, "take");
        writeFile(staged.parent_path() / "out.wav.123.tmp.wav", "partial");
    }
    EXPECT_FALSE(fs::exists(staged.parent_path()));
    EXPECT_TRUE(fs::is_empty(temp.path()));

    StagingFolder nowhere;
    EXPECT_EQ(test::errorMessage([&] { nowhere.stage(temp / "missing" / "out.wav"); }),
              "Could not create audio output file.");
}

}  // namespace
}  // namespace qrv
