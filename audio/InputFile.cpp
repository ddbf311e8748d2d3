// Probing the start of an audio file.
#include <cstring>
#include <vector>

#include "audio/AudioFileParts.h"

namespace qrv::audiofile {

// Recognises the start of a file from a few bytes fetched through readAt, either stepping over
// leading ID3v2 tags or matching WAV-family signatures at offset 0. A failed read counts as no
// match, not as an error.
bool InputFile::holdsAt(std::uint64_t offset, const char* text, std::size_t size) const {
    unsigned char bytes[16];
    // The size test comes first to keep the read inside the buffer, so a text over 16 bytes never
    // matches.
    if (size > sizeof bytes || !readAt(offset, bytes, size)) return false;
    return std::memcmp(bytes, text, size) == 0;
}

namespace {
constexpr int kMaxId3Tags = 4;
constexpr std::uint64_t kId3HeaderBytes = 10;
}  // namespace

std::uint64_t contentStart(const InputFile& file) {
    std::uint64_t offset = 0;
    for (int tag = 0; tag < kMaxId3Tags; ++tag) {
        unsigned char head[kId3HeaderBytes];
        // Too few bytes left for a header ends the search, keeping the offset reached so far.
        if (!file.readAt(offset, head, sizeof head)) break;
        if (head[0] != 'I' || head[1] != 'D' || head[2] != '3' || head[3] < 2 || head[3] > 4) break;
        std::uint64_t size = 0;
        // Each byte carries seven bits, high group first: 0, 0, 2, 1 gives 2 * 128 + 1 = 257.
        for (int i = 6; i < 10; ++i) size = (size << 7) | (head[i] & 0x7Fu);
        const bool footer = (head[5] & 0x10) != 0;
        // The stored size excludes header and footer, so 257 advances 267 bytes, or 277 with a
        // footer.
        offset += kId3HeaderBytes + size + (footer ? kId3HeaderBytes : 0);
    }
    return offset;
}

bool looksLikeWav(const InputFile& file) {
    return file.holdsAt(0, "RIFF", 4) || file.holdsAt(0, "RIFX", 4) || file.holdsAt(0, "RF64", 4) ||
           file.holdsAt(0, "riff\x2E\x91\xCF\x11", 8);
}

}  // namespace qrv::audiofile
