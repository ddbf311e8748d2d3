// The QRVtarnel program's start-up failures, without a display: each shows its message (on
// standard error when no message box can be shown) and ends with exit code 1 after shutting
// down what it had started.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TestFiles.h"
#include "tests/support/ToolRun.h"

namespace qrv {
namespace {

class ProgramWithoutDisplay : public ::testing::Test {
protected:
    test::ToolResult start(const std::string& alsaConfig) {
        std::ofstream(home / ".asoundrc") << alsaConfig;
        return test::runTool(QRV_APP_PATH, {}, home.path(),
                             {{"HOME", home.path().string()}, {"DISPLAY", ""}, {"GDK_BACKEND", "x11"},
                              {"NO_AT_BRIDGE", "1"}});
    }

    test::TempFolder home;
};

TEST_F(ProgramWithoutDisplay, FailsToOpenItsWindow) {
    const auto result = start("pcm.!default { type null }\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not create the QRVtarnel window.\n"), std::string::npos) << result.err;
}

TEST_F(ProgramWithoutDisplay, ReportsTheMissingSoundDeviceFirst) {
    // The sound device is opened before the window system is asked for anything.
    const auto result = start("pcm.!default { type hw card 99 device 0 }\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not open the default stereo audio output.\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("QRVtarnel window"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace qrv
