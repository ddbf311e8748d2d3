// Checking the chunk sizes of RIFF, RIFX and RF64 files before they reach the decoder.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "audio/AudioFileParts.h"

namespace qrv::audiofile {
namespace {

// No real file comes near this many chunks and list items; a file that does is refused rather
// than walked for ever.
constexpr int kMaxSteps = 1 << 16;
constexpr std::uint64_t kChunkHeaderBytes = 8;
constexpr std::uint32_t kUseDs64Size = 0xFFFFFFFFu;

using FourCc = std::array<unsigned char, 4>;

bool isId(const unsigned char* at, const char (&id)[5]) { return std::memcmp(at, id, 4) == 0; }

// Chunk names are four printable characters. Anything else is not a chunk the decoder would
// parse either: it stops there (or resynchronises), so the walk stops too.
bool isPrintableId(const unsigned char* at) {
    for (int i = 0; i < 4; ++i) {
        if (at[i] < 0x20 || at[i] > 0x7E) return false;
    }
    return true;
}

class ChunkWalk {
public:
    ChunkWalk(const InputFile& file, bool bigEndian)
        : file_(file), fileSize_(file.size()), bigEndian_(bigEndian) {}

    bool readAt(std::uint64_t offset, unsigned char* out, std::size_t size) const {
        return file_.readAt(offset, out, size);
    }

    std::uint16_t number16(const unsigned char* at) const {
        return static_cast<std::uint16_t>(bigEndian_ ? (at[0] << 8) | at[1] : (at[1] << 8) | at[0]);
    }

    std::uint32_t number32(const unsigned char* at) const {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{at[bigEndian_ ? 3 - i : i]} << (8 * i);
        return value;
    }

    static std::uint64_t number64(const unsigned char* at) {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value |= std::uint64_t{at[i]} << (8 * i);
        return value;
    }

    // True when `size` bytes from `offset` stay inside the file; written so nothing overflows.
    bool fitsInFile(std::uint64_t offset, std::uint64_t size) const {
        return offset <= fileSize_ && size <= fileSize_ - offset;
    }

    bool step() { return ++steps_ <= kMaxSteps; }

    std::uint64_t fileSize() const { return fileSize_; }

private:
    const InputFile& file_;
    std::uint64_t fileSize_;
    bool bigEndian_;
    int steps_ = 0;
};

// WAVE_FORMAT_MPEG and WAVE_FORMAT_MPEGLAYER3, directly or as the sub-format of an extensible
// header.
bool holdsMpegSamples(const ChunkWalk& walk, std::uint64_t body, std::uint64_t size) {
    constexpr std::uint16_t kMpeg = 0x0050;
    constexpr std::uint16_t kMpegLayer3 = 0x0055;
    constexpr std::uint16_t kExtensible = 0xFFFE;
    constexpr std::uint64_t kSubFormatOffset = 24;
    unsigned char tag[2];
    if (size < 2 || !walk.readAt(body, tag, 2)) return false;
    std::uint16_t format = walk.number16(tag);
    if (format == kExtensible && size >= kSubFormatOffset + 2 && walk.readAt(body + kSubFormatOffset, tag, 2)) {
        format = walk.number16(tag);
    }
    return format == kMpeg || format == kMpegLayer3;
}

enum class ListOutcome { Fits, Refused, ResumeHere };

struct ListResult {
    ListOutcome outcome;
    std::uint64_t resumeAt = 0;
};

// The items of a LIST (or INFO) chunk whose body starts at `body` and holds `length` bytes, read
// as the decoder reads them: from the first four bytes on (the list type is just the first name),
// named items with a size each, where "INFO" and "adtl" stand alone without one. It reads on for
// as long as it has read fewer bytes than the list holds, so an item may start just before the
// list's end and take its size from past it.
ListResult walkList(ChunkWalk& walk, std::uint64_t body, std::uint64_t length) {
    constexpr std::uint64_t kShortestParsedList = 9;  // the decoder skips shorter lists unread
    if (length < kShortestParsedList) return {ListOutcome::Fits};
    const std::uint64_t end = body + length;
    std::uint64_t offset = body;
    while (offset < end && walk.fitsInFile(offset, 4)) {
        if (!walk.step()) return {ListOutcome::Refused};
        unsigned char header[kChunkHeaderBytes];
        if (!walk.readAt(offset, header, 4)) return {ListOutcome::Fits};
        if (isId(header, "\0\0\0\0")) return {ListOutcome::Fits};     // the rest of the list is padding
        if (isId(header, "exif")) return {ListOutcome::Fits};         // parsed to the list's end on its own terms
        if (isId(header, "data")) return {ListOutcome::ResumeHere, offset};  // the decoder backs out here
        if (isId(header, "INFO") || isId(header, "adtl")) {
            offset += 4;
            continue;
        }
        if (!walk.readAt(offset + 4, header + 4, 4)) return {ListOutcome::Fits};
        std::uint64_t size = walk.number32(header + 4);
        size += size & 1;
        const std::uint64_t itemBody = offset + kChunkHeaderBytes;
        if (!walk.fitsInFile(itemBody, size)) return {ListOutcome::Refused};
        if (size > end - std::min(end, itemBody)) return {ListOutcome::Fits};  // too big for its list: ignored
        offset = itemBody + size;
    }
    return {ListOutcome::Fits};
}

}  // namespace

bool wavHeadersSafe(const InputFile& file) {
    unsigned char head[12];
    if (!file.readAt(0, head, sizeof head)) return true;
    const bool rf64 = isId(head, "RF64");
    const bool bigEndian = isId(head, "RIFX");
    if (!rf64 && !bigEndian && !isId(head, "RIFF")) return true;

    ChunkWalk walk(file, bigEndian);
    std::optional<std::uint64_t> ds64DataSize;
    std::uint64_t offset = sizeof head;
    while (walk.fitsInFile(offset, kChunkHeaderBytes)) {
        if (!walk.step()) return false;
        unsigned char header[kChunkHeaderBytes];
        if (!walk.readAt(offset, header, sizeof header)) return true;
        if (!isPrintableId(header)) return true;
        const std::uint64_t body = offset + kChunkHeaderBytes;
        const std::uint32_t declared = walk.number32(header + 4);
        std::uint64_t size = declared;

        if (rf64 && isId(header, "ds64") && size >= 16 && walk.fitsInFile(body, 16)) {
            unsigned char sizes[16];
            if (walk.readAt(body, sizes, sizeof sizes)) ds64DataSize = ChunkWalk::number64(sizes + 8);
        }
        if (isId(header, "fmt ") && holdsMpegSamples(walk, body, size)) return false;
        const bool data = isId(header, "data");
        if (data && declared == kUseDs64Size && ds64DataSize) size = *ds64DataSize;

        if (!walk.fitsInFile(body, size)) {
            // Sample data cut short, or streamed without a final size, is read as far as it goes.
            return data;
        }
        if (isId(header, "LIST") || isId(header, "INFO")) {
            const ListResult list = walkList(walk, body, size);
            if (list.outcome == ListOutcome::Refused) return false;
            if (list.outcome == ListOutcome::ResumeHere) {
                offset = list.resumeAt;
                continue;
            }
        }
        offset = body + size + (size & 1);
    }
    return true;
}

}  // namespace qrv::audiofile
