#!/usr/bin/env python3
"""compare-wav.py A.wav B.wav TOLERANCE: exits 0 when both WAV files have the same format and
length and no sample differs by more than TOLERANCE (samples scaled to -1..1)."""
import array
import struct
import sys


def chunks(data):
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF WAVE file")
    offset = 12
    while offset + 8 <= len(data):
        name, size = struct.unpack_from("<4sI", data, offset)
        yield name, data[offset + 8 : offset + 8 + size]
        offset += 8 + size + (size & 1)


def samples(path):
    with open(path, "rb") as f:
        found = dict(chunks(f.read()))
    tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", found[b"fmt "])
    body = found[b"data"]
    if tag == 3 and bits == 32:
        values = array.array("f", body)
    elif tag == 1 and bits == 16:
        values = [v / 32768.0 for v in array.array("h", body)]
    else:
        raise ValueError(f"{path}: format {tag} with {bits} bits is not compared here")
    return (tag, channels, rate, bits), values


def main():
    a_path, b_path, tolerance = sys.argv[1], sys.argv[2], float(sys.argv[3])
    a_format, a = samples(a_path)
    b_format, b = samples(b_path)
    if a_format != b_format or len(a) != len(b):
        print(f"formats or lengths differ: {a_format} {len(a)} against {b_format} {len(b)}")
        return 1
    worst = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
    differing = sum(1 for x, y in zip(a, b) if x != y)
    print(f"{len(a)} samples, {differing} differ, largest difference {worst:.3g} (tolerance {tolerance:g})")
    return 0 if worst <= tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
