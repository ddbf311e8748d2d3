#!/usr/bin/env python3
"""QRVtarnel stem worker: splits a song into vocals, drums and instruments.

This is a simple signal-processing separator, not a trained model. It works on the short-time
Fourier transform of the song, one stretch at a time:

  drums        harmonic/percussive separation by median filtering of the magnitude: a median
               across time keeps steady partials, a median across frequency keeps broadband
               hits; their soft (Wiener-style) mask gives the percussive part.
  vocals       the harmonic part, weighted by how centred each bin is between the channels
               (mid against side) and by the vocal band (about 150 Hz to 8 kHz).
  instruments  everything else: the song minus the other two stems, so the three add up to the
               song.

Usage: orvimsplit.py --input SONG.wav --output FOLDER [--tools FOLDER]

Writes vocals.wav, drums.wav and instruments.wav into FOLDER as 32-bit float stereo WAV files at
the song's own sample rate and length. Progress goes to standard output, one line per step; bad
input ends the program with a message on standard error and a non-zero exit code.

Needs numpy, scipy and soundfile.
"""

import argparse
import math
import os
import sys

STEM_NAMES = ("vocals", "drums", "instruments")

# Frames in the time median (steady partials) and bins in the frequency median (hits).
HARMONIC_KERNEL_FRAMES = 17
PERCUSSIVE_KERNEL_BINS = 17

# Vocal band edges in Hz: the weight rises from 0 to 1 between the first two and falls back
# between the last two.
VOCAL_BAND = (100.0, 180.0, 6000.0, 11000.0)

# How sharply the vocal mask favours centred bins (1 = linear in the mid/side balance).
CENTRE_SHARPNESS = 3.0

# Seconds of song handled per stretch; keeps memory small whatever the song's length.
STRETCH_SECONDS = 15.0


class InputError(Exception):
    """Bad input or output: reported as one line, with a non-zero exit code."""


def progress(fraction, text):
    print(f"progress {fraction * 100:5.1f}% {text}", flush=True)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="orvimsplit.py",
        description="Split a song into vocals, drums and instruments (signal processing, no model).")
    parser.add_argument("--input", required=True, help="the song, any format libsndfile reads")
    parser.add_argument("--output", required=True, help="existing folder for the three stems")
    parser.add_argument("--tools", help="QRVtarnel's Tools folder (not needed by this separator)")
    return parser.parse_args(argv)


def load_libraries():
    try:
        import numpy
        import scipy.ndimage
        import scipy.signal
        import soundfile
    except ImportError as error:
        raise InputError(f"missing Python package: {error.name}. Run Orvimbrook.sh again.")
    return numpy, scipy, soundfile


class Layout:
    """Transform sizes for one sample rate: about 46 ms windows with a quarter-window hop."""

    def __init__(self, rate):
        self.window = max(256, 2 ** round(math.log2(rate * 0.046)))
        self.hop = self.window // 4
        # Context each side of a stretch, so that every frame of its core sees the same samples
        # and the same median neighbours as it would in one pass over the whole song.
        context_frames = HARMONIC_KERNEL_FRAMES // 2 + self.window // self.hop + 2
        self.margin = context_frames * self.hop
        self.core = max(self.hop, int(rate * STRETCH_SECONDS) // self.hop * self.hop)


def vocal_band_weights(np, frequencies):
    low0, low1, high1, high0 = VOCAL_BAND
    weights = np.zeros_like(frequencies)
    rising = (frequencies > low0) & (frequencies < low1)
    weights[rising] = 0.5 - 0.5 * np.cos(np.pi * (frequencies[rising] - low0) / (low1 - low0))
    weights[(frequencies >= low1) & (frequencies <= high1)] = 1.0
    falling = (frequencies > high1) & (frequencies < high0)
    weights[falling] = 0.5 + 0.5 * np.cos(np.pi * (frequencies[falling] - high1) / (high0 - high1))
    return weights.astype(np.float32)


def stem_masks(np, scipy, spectra, band):
    """Soft masks (drums, vocals) for a (2, bins, frames) spectrum of one stretch."""
    left, right = spectra[0], spectra[1]
    magnitude = 0.5 * (np.abs(left) + np.abs(right))
    steady = scipy.ndimage.median_filter(magnitude, size=(1, HARMONIC_KERNEL_FRAMES), mode="reflect")
    hits = scipy.ndimage.median_filter(magnitude, size=(PERCUSSIVE_KERNEL_BINS, 1), mode="reflect")
    tiny = np.float32(1e-12)
    steady2 = steady * steady
    hits2 = hits * hits
    drums = hits2 / (steady2 + hits2 + tiny)

    mid = np.abs(left + right)
    side = np.abs(left - right)
    centred = np.clip(1.0 - side / (mid + tiny), 0.0, 1.0) ** CENTRE_SHARPNESS
    vocals = (1.0 - drums) * centred * band[:, None]
    return drums.astype(np.float32), vocals.astype(np.float32)


def to_stereo(np, block, channels):
    if channels == 1:
        return np.repeat(block, 2, axis=1)
    return block


def separate_stretch(np, scipy, layout, rate, band, stretch):
    """Returns (vocals, drums) for a (frames, 2) float64 stretch of the song."""
    options = dict(fs=rate, window="hann", nperseg=layout.window, noverlap=layout.window - layout.hop)
    length = stretch.shape[0]
    if length < layout.window:  # a song shorter than one window still gets whole frames
        stretch = np.pad(stretch, ((0, layout.window - length), (0, 0)))
    _, _, spectra = scipy.signal.stft(stretch.T.astype(np.float32), boundary="zeros", padded=True, **options)
    drums_mask, vocals_mask = stem_masks(np, scipy, spectra, band)

    def resynthesise(mask):
        _, signal = scipy.signal.istft(spectra * mask[None, :, :], boundary=True, **options)
        signal = signal[:, :length].T.astype(np.float64)
        if signal.shape[0] < length:
            signal = np.pad(signal, ((0, length - signal.shape[0]), (0, 0)))
        return signal

    return resynthesise(vocals_mask), resynthesise(drums_mask)


def open_input(soundfile, path):
    try:
        song = soundfile.SoundFile(path, "r")
    except (RuntimeError, OSError, soundfile.LibsndfileError) as error:
        raise InputError(f"cannot read the input {path}: {error}")
    if song.frames <= 0:
        song.close()
        raise InputError(f"the input {path} holds no audio")
    if song.channels not in (1, 2):
        song.close()
        raise InputError(f"the input {path} has {song.channels} channels; mono or stereo is needed")
    return song


class StemWriters:
    """The three stem files, written under temporary names and moved into place at the end."""

    def __init__(self, soundfile, folder, rate):
        self.finals = [os.path.join(folder, name + ".wav") for name in STEM_NAMES]
        self.temporaries = [os.path.join(folder, f".{name}.{os.getpid()}.tmp.wav") for name in STEM_NAMES]
        self.files = []
        try:
            for path in self.temporaries:
                self.files.append(soundfile.SoundFile(path, "w", samplerate=rate, channels=2,
                                                      subtype="FLOAT", format="WAV"))
        except (RuntimeError, OSError, soundfile.LibsndfileError) as error:
            self.discard()
            raise InputError(f"cannot write the stems into {folder}: {error}")

    def write(self, stems):
        for file, stem in zip(self.files, stems):
            file.write(stem.astype("float32"))

    def finish(self):
        for file in self.files:
            file.close()
        for temporary, final in zip(self.temporaries, self.finals):
            os.replace(temporary, final)

    def discard(self):
        for file in self.files:
            try:
                file.close()
            except Exception:
                pass
        for path in self.temporaries:
            try:
                os.remove(path)
            except OSError:
                pass


def separate(input_path, output_folder):
    np, scipy, soundfile = load_libraries()
    if not os.path.isdir(output_folder):
        raise InputError(f"the output folder {output_folder} does not exist")

    progress(0.0, f"reading {input_path}")
    song = open_input(soundfile, input_path)
    with song:
        rate, channels, total = song.samplerate, song.channels, song.frames
        layout = Layout(rate)
        frequencies = np.fft.rfftfreq(layout.window, 1.0 / rate)
        band = vocal_band_weights(np, frequencies)
        progress(0.02, f"{total} frames at {rate} Hz, {channels} channel(s)")

        writers = StemWriters(soundfile, output_folder, rate)
        try:
            start = 0
            while start < total:
                end = min(total, start + layout.core)
                first = max(0, start - layout.margin)
                last = min(total, end + layout.margin)
                song.seek(first)
                stretch = to_stereo(np, song.read(last - first, dtype="float64", always_2d=True), channels)
                if stretch.shape[0] != last - first:
                    raise InputError(f"the input {input_path} ended early at frame {first + stretch.shape[0]}")

                vocals, drums = separate_stretch(np, scipy, layout, rate, band, stretch)
                core = slice(start - first, end - first)
                mix = stretch[core]
                vocals, drums = vocals[core], drums[core]
                writers.write((vocals, drums, mix - vocals - drums))

                start = end
                progress(0.02 + 0.96 * start / total, f"separated {start / rate:.1f} of {total / rate:.1f} s")
            writers.finish()
        except BaseException:
            writers.discard()
            raise
    progress(1.0, "wrote " + ", ".join(name + ".wav" for name in STEM_NAMES))


def main(argv):
    arguments = parse_arguments(argv)
    try:
        separate(arguments.input, arguments.output)
    except InputError as error:
        print(f"orvimsplit: {error}", file=sys.stderr, flush=True)
        return 2
    except MemoryError:
        print("orvimsplit: not enough memory to separate this song", file=sys.stderr, flush=True)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
