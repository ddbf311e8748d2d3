// The score of the render tool: a small hand-written text that fixes the take's clock, the three
// levels and sources, and the timed pad changes. Read and checked completely before rendering.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qrv {

struct ScoreTrack {
    std::string path;  // as written; after its checks, the path resolved against the score's folder
    double bpm = 0.0;
    int key = 0;       // decks only; stays 0 for the drums
    int minor = 0;     // decks only; stays 0 for the drums
};

struct ScoreCue {
    int beat = 0;    // beat of the take at which the cue takes effect
    int deckA = -1;  // deck A's loop 0..3 from this beat, -1 for none
    int deckB = -1;
};

struct Score {
    double bpm = 0.0;
    int key = 0;
    int minor = 0;
    int bars = 0;
    int quantize = 0;
    std::array<int, 3> gains{};         // percent: deck A, deck B, drums
    std::array<ScoreTrack, 3> tracks{}; // deck A, deck B, drums
    std::vector<ScoreCue> cues;
};

// The largest score the tool reads.
inline constexpr std::size_t kMaxScoreBytes = 16384;

// The sentences a faulty score is refused with (besides the file system's own errors).
inline constexpr std::string_view kScoreSizeMessage = "Choose a local score under 16 KB.";
inline constexpr std::string_view kScoreFieldMessage = "Missing score field or fields out of order.";
inline constexpr std::string_view kScoreVersionMessage = "Unsupported score version.";
inline constexpr std::string_view kScoreClockMessage = "Invalid score clock, key or take length.";
inline constexpr std::string_view kScoreGainMessage = "Gain must be 0 to 100.";
inline constexpr std::string_view kScoreTrackMessage = "Invalid source path, BPM or key.";
inline constexpr std::string_view kScoreSourceMissingMessage = "A score source audio file is missing.";
inline constexpr std::string_view kScoreCueMessage = "Invalid or unordered cue.";
inline constexpr std::string_view kScoreFirstCueMessage = "The first cue must start at beat 0.";

// Reads and checks a score's text in file order; the first fault raises its sentence. Source
// paths are resolved against `scoreFolder` (empty: the current folder) and must name existing
// regular files.
Score parseScore(std::string_view text, const std::filesystem::path& scoreFolder);

// Opens the score once, without blocking, and returns at most kMaxScoreBytes of its text. Anything
// but a regular file of at most kMaxScoreBytes raises kScoreSizeMessage. A file that exists but
// cannot be opened or read gives an empty text, so that its first keyword is reported missing.
std::string readScoreText(const std::filesystem::path& scorePath);

// readScoreText, then parseScore against the score's folder as the path names it.
Score readScore(const std::filesystem::path& scorePath);

}  // namespace qrv
