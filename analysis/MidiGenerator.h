// MIDI ideas from the decks' analyses, and their Standard MIDI File writer.
#pragma once

#include <cstdint>
#include <string>

#include "shared/Types.h"

namespace qrv {

// Generates a seeded bass, melody or chord idea in the target key, mode and tempo. Either analysis
// may be null (an empty deck). Throws std::invalid_argument for a category other than 0, 1 or 2;
// every other argument is clamped. Equal inputs and seed give an equal pattern.
MidiPattern generateMidi(const AnalysisResult* analysisA, const AnalysisResult* analysisB, MidiCategory category,
                         int key, bool minor, double tempo, int bars, std::uint32_t seed);

// Writes the pattern as a format-0 Standard MIDI File (480 ticks per quarter note), replacing any
// file at the path. The whole pattern is checked before the disk is touched, and an existing file
// is only replaced once the new one is completely written (see ReplacingFile for links, FIFOs
// and devices).
void writeMidi(const MidiPattern& pattern, const std::string& utf8Path);

}  // namespace qrv
