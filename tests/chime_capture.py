"""Checks the DH lamp's warning chime in a capture of Wine's DirectSound mix.

  chime_capture.py CAPTURE TRACE

CAPTURE is the mix as ALSA's file device wrote it: 32-bit float samples at
48 kHz, two channels interleaved. TRACE is the WINEDEBUG=+dsound log of the
same run. The mixer does not keep to the wall clock when its device is a
file, so the lamp's events are placed in the capture by the trace: the frames
Wine's mixer reports before a buffer call are the capture position at which
that call takes effect. A Play starts a lighting; the first volume set to
silence after it starts the next dark span.

Checks: exactly two chimes, one per lighting, each starting at its Play and
lasting 1.0 to 1.4 s; in each, the first half's pitch 820 to 940 Hz and the
second half's 600 to 720 Hz; every sample of the dark spans below 0.01.
Prints what it measured; exits 1 at any failed check, 2 on unusable input.
"""
import array
import re
import sys

RATE = 48000
CHANNELS = 2
THRESHOLD = 0.01
# Quieter stretches shorter than this belong to the same chime.
GAP_FRAMES = RATE // 20
# A chime must start this close to the Play that started it.
START_SLACK_FRAMES = RATE // 10
# ... and may seem to start a little before it: the mixer's thread and the
# thread that calls Play write their trace lines apart, and under load a mix
# line can reach the log before the Play line that came first.
EARLY_SLACK_FRAMES = RATE // 20
CHIMES = 2
LENGTH_S = (1.0, 1.4)
FIRST_HALF_HZ = (820.0, 940.0)
SECOND_HALF_HZ = (600.0, 720.0)

MIX = re.compile(r":DSOUND_MixToPrimary \(frames (\d+)\)")
PLAY = re.compile(r":IDirectSoundBufferImpl_Play \(")
SILENCE = re.compile(r":IDirectSoundBufferImpl_SetVolume \([0-9A-Fa-f]+,-10000\)")


def fail_input(message):
    print(f"chime_capture: {message}")
    sys.exit(2)


def read_capture(path):
    samples = array.array("f")
    with open(path, "rb") as f:
        data = f.read()
    usable = len(data) - len(data) % (4 * CHANNELS)
    samples.frombytes(data[:usable])
    if sys.byteorder != "little":
        samples.byteswap()
    # One channel is enough: the chime is mono, mixed to the centre.
    return samples[0::CHANNELS]


def lamp_events(path):
    """Capture frames of each lighting and of each dark span that follows one."""
    frames = 0
    lightings, darkenings = [], []
    with open(path, errors="replace") as f:
        for line in f:
            mix = MIX.search(line)
            if mix:
                frames += int(mix.group(1))
            elif PLAY.search(line):
                lightings.append(frames)
            elif SILENCE.search(line) and len(darkenings) < len(lightings):
                darkenings.append(frames)
    return lightings, darkenings, frames


def sounding_spans(samples):
    """(first, last) frame of every stretch above THRESHOLD, small gaps bridged."""
    spans = []
    for i, value in enumerate(samples):
        if abs(value) < THRESHOLD:
            continue
        if spans and i - spans[-1][1] <= GAP_FRAMES:
            spans[-1][1] = i
        else:
            spans.append([i, i])
    return spans


def pitch(samples, first, last):
    """Frequency from the spacing of upward zero crossings between two frames.

    Spacings far from the typical one are left out: a mixer that falls
    behind under load can leave a short gap in the capture, which must not
    pass for a lower tone.
    """
    crossings = [i for i in range(first + 1, last) if samples[i - 1] < 0.0 <= samples[i]]
    periods = sorted(b - a for a, b in zip(crossings, crossings[1:]))
    if not periods:
        return 0.0
    typical = periods[len(periods) // 2]
    kept = [p for p in periods if 0.5 * typical <= p <= 1.5 * typical]
    return RATE * len(kept) / sum(kept)


def main():
    if len(sys.argv) != 3:
        fail_input("usage: chime_capture.py CAPTURE TRACE")
    samples = read_capture(sys.argv[1])
    lightings, darkenings, mixed = lamp_events(sys.argv[2])
    if not samples:
        fail_input(f"{sys.argv[1]} holds no samples")
    if mixed == 0:
        fail_input(f"{sys.argv[2]} reports no mixed frames; was it run with WINEDEBUG=+dsound?")
    print(f"capture: {len(samples) / RATE:.2f} s, lamp lit at "
          + ", ".join(f"{f / RATE:.2f} s" for f in lightings))

    ok = True

    def check(good, message):
        nonlocal ok
        if not good:
            print(f"chime_capture: {message}")
            ok = False

    check(len(lightings) == CHIMES, f"the lamp lit {len(lightings)} times, want {CHIMES}")
    spans = sounding_spans(samples)
    check(len(spans) == CHIMES, f"{len(spans)} chimes in the capture, want {CHIMES}")
    for n, (first, last) in enumerate(spans, 1):
        length = (last - first + 1) / RATE
        middle = (first + last) // 2
        high, low = pitch(samples, first, middle), pitch(samples, middle, last)
        print(f"chime {n}: {length:.3f} s from {first / RATE:.3f} s, {high:.0f} Hz then {low:.0f} Hz")
        check(LENGTH_S[0] <= length <= LENGTH_S[1], f"chime {n} lasts {length:.3f} s, want {LENGTH_S[0]} to {LENGTH_S[1]}")
        check(FIRST_HALF_HZ[0] <= high <= FIRST_HALF_HZ[1],
              f"chime {n} first half at {high:.0f} Hz, want {FIRST_HALF_HZ[0]:.0f} to {FIRST_HALF_HZ[1]:.0f}")
        check(SECOND_HALF_HZ[0] <= low <= SECOND_HALF_HZ[1],
              f"chime {n} second half at {low:.0f} Hz, want {SECOND_HALF_HZ[0]:.0f} to {SECOND_HALF_HZ[1]:.0f}")
        if n <= len(lightings):
            delay = first - lightings[n - 1]
            check(-EARLY_SLACK_FRAMES <= delay <= START_SLACK_FRAMES,
                  f"chime {n} starts {delay / RATE * 1000:.0f} ms after the lamp lit")

    # Dark: before the first lighting, and from each darkening to the next lighting or the end.
    starts = [0] + darkenings
    ends = lightings[:len(starts)] + [len(samples)] * (len(starts) - len(lightings))
    dark_frames, dark_peak = 0, 0.0
    for start, end in zip(starts, ends):
        dark_frames += max(0, end - start)
        dark_peak = max([dark_peak] + [abs(v) for v in samples[start:end]])
    print(f"dark: {dark_frames / RATE:.2f} s in {len(starts)} spans, peak {dark_peak:.4f}")
    check(len(darkenings) == len(lightings), "the lamp did not go dark after every lighting")
    check(dark_peak < THRESHOLD, f"sound of {dark_peak:.4f} while the lamp is dark, want below {THRESHOLD}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
