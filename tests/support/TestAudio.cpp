#include "tests/support/TestAudio.h"

namespace qrv::test {

StereoBuffer constantBuffer(double rate, std::size_t frames, float value) {
    StereoBuffer b;
    b.sampleRate = rate;
    b.channels[0].assign(frames, value);
    b.channels[1].assign(frames, value);
    return b;
}

}  // namespace qrv::test
