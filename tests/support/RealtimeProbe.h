// Catches the audio path allocating, freeing or locking. The engine test programs link
// realtime/RealtimeProbe.cpp, which replaces the global allocation functions with ones that record a
// violation while the calling thread is inside the audio path; the engine mutex records its own.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "engine/RealtimeGuard.h"

namespace qrv::test {

// Allocations, frees and locks made on the audio path so far.
inline std::uint64_t realtimeViolations() { return realtime::violations(); }

// A fixture that fails every test in which the audio path allocated, freed or locked.
class RealtimeCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { violationsAtStart_ = realtimeViolations(); }
    void TearDown() override {
        EXPECT_EQ(realtimeViolations(), violationsAtStart_)
            << "The audio path allocated, freed or took a lock during this test.";
    }

private:
    std::uint64_t violationsAtStart_ = 0;
};

}  // namespace qrv::test
