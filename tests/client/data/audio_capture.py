"""Reads what OpenAL Soft's wave-file backend recorded and measures it with python3's wave module.

  audio_capture.py bursts FILE
      one line per burst of sound (separated by at least 150 ms of silence):
      "start_ms peak_left peak_right", peaks as fractions of full scale
  audio_capture.py crossfade FILE F_OLD F_NEW
      the envelope of the two tones in 50 ms windows, then one line of figures:
      "slope_out r_out slope_in r_in silence_ms half_gap_ms end_level holes", slopes per second of
      the old tone's starting level, the silence the longest run where both are below 3 % of it, the
      gap between the old tone's fall through one half and the new tone's rise through it, and the
      5 ms stretches of silence while a tone still sounds above 15 % (an audio thread that fell
      behind on a busy machine leaves them).

The backend writes a WAVE_FORMAT_EXTENSIBLE header even for plain 16-bit PCM; python3's wave
module before 3.12 reads only the plain tag, so the tag is set to PCM when the sub-format is PCM."""
import array
import io
import math
import struct
import sys
import wave

PCM_GUID_TAIL = b'\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'


def read(path):
    raw = bytearray(open(path, 'rb').read())
    pos = 12
    while pos + 8 <= len(raw):
        kind, size = raw[pos:pos + 4], struct.unpack('<I', raw[pos + 4:pos + 8])[0]
        if kind == b'fmt ':
            tag = struct.unpack('<H', raw[pos + 8:pos + 10])[0]
            if tag == 0xFFFE:
                sub = raw[pos + 8 + 24:pos + 8 + 40]
                assert struct.unpack('<H', sub[:2])[0] == 1 and sub[2:] == PCM_GUID_TAIL, 'not integer PCM'
                raw[pos + 8:pos + 10] = struct.pack('<H', 1)
            break
        pos += 8 + size + (size & 1)
    with wave.open(io.BytesIO(bytes(raw))) as w:
        assert w.getsampwidth() == 2, w.getsampwidth()
        ch, rate = w.getnchannels(), w.getframerate()
        data = array.array('h', w.readframes(w.getnframes()))
    left = [v / 32768.0 for v in data[0::ch]]
    right = [v / 32768.0 for v in data[1::ch]] if ch > 1 else left
    return rate, left, right


def bursts(path):
    rate, left, right = read(path)
    step = rate // 100  # 10 ms
    loud = []
    for i in range(0, len(left) - step + 1, step):
        peak = max(max(abs(v) for v in left[i:i + step]), max(abs(v) for v in right[i:i + step]))
        loud.append(peak > 0.002)
    runs, start, quiet = [], None, 0
    for k, on in enumerate(loud + [False] * 20):
        if on:
            if start is None:
                start = k
            quiet, end = 0, k
        elif start is not None:
            quiet += 1
            if quiet >= 15:
                runs.append((start, end))
                start = None
    for a, b in runs:
        s, e = a * step, (b + 1) * step
        print('%d %.6f %.6f' % (a * 10, max(abs(v) for v in left[s:e]), max(abs(v) for v in right[s:e])))


def tone_level(samples, freq, rate):
    c = s = 0.0
    w = 2 * math.pi * freq / rate
    for i, v in enumerate(samples):
        c += v * math.cos(w * i)
        s += v * math.sin(w * i)
    return 2.0 * math.hypot(c, s) / len(samples)


def fit(points):
    n = len(points)
    if n < 3:
        return 0.0, 0.0
    mx = sum(t for t, _ in points) / n
    my = sum(v for _, v in points) / n
    sxx = sum((t - mx) ** 2 for t, _ in points)
    syy = sum((v - my) ** 2 for _, v in points)
    sxy = sum((t - mx) * (v - my) for t, v in points)
    return sxy / sxx, sxy / math.sqrt(sxx * syy)


def crossing(series, level, rising):
    for (t0, v0), (t1, v1) in zip(series, series[1:]):
        if (v0 < level <= v1) if rising else (v0 > level >= v1):
            return t0 + (t1 - t0) * (level - v0) / (v1 - v0)
    return float('nan')


def crossfade(path, f_old, f_new):
    rate, left, _ = read(path)
    n = rate // 20  # 50 ms
    env = []
    for k in range(len(left) // n):
        part = left[k * n:(k + 1) * n]
        env.append((k * 0.05, tone_level(part, f_old, rate), tone_level(part, f_new, rate)))
    first = next(k for k, (_, a, _) in enumerate(env) if a > 0.01)
    base = sorted(a for _, a, _ in env[first + 2:first + 8])[3]
    olds = [(t, a / base) for t, a, _ in env]
    news = [(t, b / base) for t, _, b in env]
    for t, a, b in env:
        print('# %.2f %.4f %.4f' % (t, a / base, b / base))
    top = max(k for k, (_, a) in enumerate(olds) if a > 0.85)
    fall = [(t, a) for t, a in olds[top:] if 0.15 < a < 0.85]
    slope_out, r_out = fit(fall)
    half_out = crossing(olds[top:], 0.5, False)
    after = [p for p in news if p[0] > half_out]
    rise_end = next(k for k, (_, b) in enumerate(after) if b > 0.85)
    rise = [(t, b) for t, b in after[:rise_end] if 0.15 < b < 0.85]
    slope_in, r_in = fit(rise)
    half_in = crossing(after, 0.5, True)
    run = best = 0
    for (t, a), (_, b) in zip(olds, news):
        if t < half_out or t > half_in:
            continue
        run = run + 1 if a < 0.03 and b < 0.03 else 0
        best = max(best, run)
    end_level = sorted(b for _, b in news[-8:-2])[3]
    fall_end = max(k for k, (_, a) in enumerate(olds) if a > 0.15)
    rise_start = next(k for k, (_, b) in enumerate(news) if b > 0.15)
    holes = sum(silent_stretches(left[a * n:b * n], rate) for a, b in ((first + 1, fall_end), (rise_start, len(env) - 2)))
    print('%.4f %.5f %.4f %.5f %d %d %.4f %d' % (slope_out, r_out, slope_in, r_in, best * 50,
                                                 round((half_in - half_out) * 1000), end_level, holes))


def silent_stretches(samples, rate):
    step = rate // 200  # 5 ms
    return sum(max(map(abs, samples[i:i + step])) < 0.005 for i in range(0, len(samples) - step + 1, step))


if __name__ == '__main__':
    if sys.argv[1] == 'bursts':
        bursts(sys.argv[2])
    else:
        crossfade(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
