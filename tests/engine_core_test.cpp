/*
 * Checks that a new engine is not ready at once, builds its first set unasked within a second, and
 * then shows the third deck's placeholder texts and the idle take status.
 */
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "tests/support/EngineTestPeer.h"

namespace qrv {
namespace {

TEST(EngineCore, FreshEngineBuildsItsFirstEmptySet) {
    Engine engine;
    EXPECT_FALSE(engine.waitUntilReady(0));
    EXPECT_TRUE(engine.waitUntilReady(1000));
    EXPECT_EQ(EngineTestPeer::builtGeneration(engine), EngineTestPeer::generation(engine));
    const UiSnapshot s = engine.snapshot();
    EXPECT_EQ(s.decks[2].title, "Load a drum source");
    EXPECT_EQ(s.decks[2].status, "16 bars • 4/4");
    EXPECT_EQ(s.takeStatus, "Record a 4/4 take");
}

}  // namespace
}  // namespace qrv
