// Synthesises demo song 0 and writes one 4-bar loop of it, matched to 100 BPM and G major.
#include <cstdio>
#include <exception>

#include "audio/AudioIO.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: QRVtarnel-demo-loop output.wav\n");
        return 2;
    }
    try {
        const qrv::StereoBuffer song = qrv::demoTrack(0, 48000.0);
        const qrv::Cue cue{0.0, 1.0, "Loop"};
        const qrv::StereoBuffer loop = qrv::renderLoop(song, cue, 120.0, 0, false, 100.0, 7, false, 4, false);
        qrv::writeAudio(loop, argv[1]);
        std::printf("OK 4 bars · %s\n", argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
