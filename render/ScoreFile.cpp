/*
 * Parses a score from start to end through one stream: header, clock, the three tracks, then cues
 * until the text runs out. Each section checks its own values and throws on the first fault, so a
 * Score is returned only when complete. The order of the read calls is the order the text must
 * have. A failed extraction leaves the stream failed, which the next keyword check or the
 * section's own test turns into a refusal.
 */
#include "render/ScoreFile.h"

#include <cerrno>
#include <cmath>
#include <istream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "shared/ParameterValues.h"
#include "shared/Paths.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(std::string_view message) { throw std::runtime_error(std::string(message)); }

// ---- Tokens -------------------------------------------------------------------------------------

// Reads the next word and checks that it is exactly `name`.
void field(std::istream& stream, const char* name) {
    std::string word;
    if (!(stream >> word) || word != name) refuse(kScoreFieldMessage);
}

// A double-quoted path (a backslash takes the next character as it is) or a plain word.
void readPath(std::istream& stream, std::string& path) {
    char first = 0;
    // Skips the white space before the path. At the end of the text the stream stays failed, which
    // the caller tests.
    if (!(stream >> first)) return;
    if (first != '"') {
        stream.unget();
        stream >> path;
        return;
    }
    path.clear();
    const std::ios::fmtflags flags = stream.flags();
    // Spaces inside the quotes belong to the path, so skipping is off until the closing quote. For
    // example, "my \"x\" mix.wav" in the score gives my "x" mix.wav. Without a closing quote the
    // loop ends on a failed stream, and readTrack refuses the track.
    stream >> std::noskipws;
    char c = 0;
    while (stream >> c) {
        if (c == '\\') {
            if (!(stream >> c)) break;
        } else if (c == '"') {
            break;
        }
        path.push_back(c);
    }
    // The numbers after the path need white space skipped again.
    stream.flags(flags);
}

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

bool isTempo(double bpm) { return std::isfinite(bpm) && bpm >= kTempoLow && bpm <= kTempoHigh; }

// ---- Sections of the score ----------------------------------------------------------------------

void readHeader(std::istream& stream) {
    field(stream, "QRV_KELDA_SCORE");
    int version = 0;
    stream >> version;
    if (!stream || version != 1) refuse(kScoreVersionMessage);
}

void readClock(std::istream& stream, Score& score) {
    field(stream, "bpm");
    stream >> score.bpm;
    field(stream, "key");
    stream >> score.key >> score.minor;
    field(stream, "bars");
    stream >> score.bars;
    field(stream, "quantize");
    stream >> score.quantize;
    field(stream, "gains");
    stream >> score.gains[0] >> score.gains[1] >> score.gains[2];

    const bool barsValid = score.bars == 16 || score.bars == 32 || score.bars == 64;
    // By now a failed stream can only come from the gains: a bad number before them makes the next
    // field call refuse with its own message.
    if (!stream || !isTempo(score.bpm) || !inRange(score.key, 0, 11) || !inRange(score.minor, 0, 1) || !barsValid ||
        !inRange(score.quantize, 0, 1))
        refuse(kScoreClockMessage);
    for (const int gain : score.gains)
        if (!inRange(gain, 0, 100)) refuse(kScoreGainMessage);
}

// The resolved path must name a regular file (links followed).
void requireSourceFile(const fs::path& resolved) {
    std::error_code error;
    const fs::file_status status = fs::status(resolved, error);
    // Tested before error, because a missing file may set error too and should get the plain
    // sentence.
    if (status.type() == fs::file_type::not_found) refuse(kScoreSourceMissingMessage);
    if (error)
        throw std::runtime_error("Could not check the score source " + resolved.string() + ": " + error.message() + ".");
    if (status.type() != fs::file_type::regular) refuse(kScoreSourceMissingMessage);
}

void readTrack(std::istream& stream, const char* keyword, bool hasKey, const fs::path& scoreFolder,
               ScoreTrack& track) {
    field(stream, keyword);
    readPath(stream, track.path);
    stream >> track.bpm;
    if (hasKey) stream >> track.key >> track.minor;
    // The drums read no key or mode, so theirs keep the default 0 and pass these ranges.
    if (!stream || !isTempo(track.bpm) || !inRange(track.key, 0, 11) || !inRange(track.minor, 0, 1) ||
        track.path.empty())
        refuse(kScoreTrackMessage);

    // A relative path is taken from the score's folder; an absolute right-hand side replaces that
    // folder.
    const fs::path resolved = scoreFolder / fileSystemPath(track.path);
    requireSourceFile(resolved);
    track.path = pathToUtf8(resolved);
}

void readCues(std::istream& stream, Score& score) {
    // Beats count from 0, four to a bar: 16 bars allow cues at beats 0 to 63.
    const int beatCount = 4 * score.bars;
    std::string word;
    while (stream >> word) {
        ScoreCue cue;
        if (word != "cue") refuse(kScoreCueMessage);
        stream >> cue.beat >> cue.deckA >> cue.deckB;
        if (!stream || cue.beat < 0 || cue.beat >= beatCount) refuse(kScoreCueMessage);
        // Beats must strictly rise, so a repeated beat is refused as well. playCues relies on this
        // for a positive length between cues.
        if (!score.cues.empty() && cue.beat <= score.cues.back().beat) refuse(kScoreCueMessage);
        if (!inRange(cue.deckA, -1, 3) || !inRange(cue.deckB, -1, 3)) refuse(kScoreCueMessage);
        score.cues.push_back(cue);
    }
    // With the order already checked, the first cue alone shows whether the take has a cue from
    // its start.
    if (score.cues.empty() || score.cues.front().beat != 0) refuse(kScoreFirstCueMessage);
}

}  // namespace

Score parseScore(std::string_view text, const fs::path& scoreFolder) {
    std::istringstream stream{std::string(text)};
    // Numbers read with a decimal point whatever the program's global locale is.
    stream.imbue(std::locale::classic());

    Score score;
    readHeader(stream);
    readClock(stream, score);
    readTrack(stream, "deck_a", true, scoreFolder, score.tracks[0]);
    readTrack(stream, "deck_b", true, scoreFolder, score.tracks[1]);
    readTrack(stream, "drums", false, scoreFolder, score.tracks[2]);
    readCues(stream, score);
    return score;
}

Score readScore(const fs::path& scorePath) { return parseScore(readScoreText(scorePath), scorePath.parent_path()); }

}  // namespace qrv
