// Helpers for tests of the jobs that start external programs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shared/Types.h"
#include "tests/support/TestFiles.h"

namespace qrv::test {

// Points XDG_DATA_HOME at a fresh temporary folder for the object's lifetime, so the data folder
// (and its Tools) is the test's own; the earlier value comes back afterwards.
class ScopedDataHome {
public:
    ScopedDataHome();
    ~ScopedDataHome();
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

    const std::filesystem::path& home() const { return folder_.path(); }
    std::filesystem::path data() const { return home() / "QRVtarnel"; }
    std::filesystem::path cache() const { return data() / "Cache"; }
    std::filesystem::path tools() const { return data() / "Tools"; }

private:
    TempFolder folder_;
    std::optional<std::string> saved_;
};

// Writes an executable shell script (the text after "#!/bin/sh\n") at `path`, making its folder.
void writeScript(const std::filesystem::path& path, const std::string& body);

// Debian's Python when it can import numpy, scipy and soundfile; nothing otherwise.
std::optional<std::filesystem::path> pythonWithAudioPackages();

// The stem worker script shipped in the repository's tools folder, as the built programs find it.
std::optional<std::filesystem::path> shippedStemScript();

// A few seconds of a test song: noise-burst clicks every quarter second (centred), a 220 Hz tone
// panned to the left, and a "voice" (a 150 Hz saw with vibrato through three formant
// resonators, centred). The three parts are returned too, each as a stereo buffer.
struct TestMix {
    StereoBuffer mix, clicks, tone, voice;
};
TestMix drumsToneVoiceMix(double rate, double seconds);

}  // namespace qrv::test
