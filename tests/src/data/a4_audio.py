"""Fixtures and measurements for the Allegro-4 layer's sound tests, independent of the layer.

  a4_audio.py tone OUT.wav FREQ SECONDS AMPLITUDE   a mono 16-bit 44100 Hz sine (python3 wave)
  a4_audio.py midi OUT.mid PROGRAM NOTE SECONDS [NOTE SECONDS ...]
                                                    a format-0 file of notes one after the other on
                                                    channel 0 with that General MIDI program
                                                    (python3 struct; 480 ticks a beat at 120 bpm)
  a4_audio.py bursts IN.wav [RELATIVE]               the file's length, then one line per stretch of
                                                    sound (louder than 1 % of full scale, or than
                                                    RELATIVE times the file's peak):
      length SECONDS
      burst START END PEAK_L PEAK_R RMS_L RMS_R FREQ SOUNDING
  (seconds, amplitudes as fractions of full scale, FREQ the strongest frequency by numpy's FFT,
  SOUNDING the seconds of the burst that hold sound: the short gaps a busy machine's late audio
  thread leaves inside it do not count)
  a4_audio.py energy IN.wav START END FREQ ...      the spectrum's magnitude at each FREQ, relative
                                                    to its peak, over that stretch

Needs numpy for bursts and energy: run it with Debian's /usr/bin/python3.
"""
import math
import struct
import sys
import wave

FULL = 32768.0
THRESHOLD = 0.01          # of full scale: what counts as sound
GAP = 0.1                 # seconds of quiet that end a burst
WINDOW = 0.005            # seconds: a burst sounds in each window that holds sound


def tone(path, freq, seconds, amplitude):
    rate = 44100
    frames = bytearray()
    for i in range(int(rate * seconds)):
        v = int(round(amplitude * 32767 * math.sin(2 * math.pi * freq * i / rate)))
        frames += struct.pack('<h', v)
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def midi(path, program, notes):
    division = 480                          # ticks per beat; 120 bpm: 960 ticks a second
    track = varlen(0) + bytes([0xC0, program])
    for note, seconds in notes:
        ticks = int(round(seconds * 960))
        track += varlen(0) + bytes([0x90, note, 100]) + varlen(ticks) + bytes([0x80, note, 0])
    track += varlen(0) + b'\xff\x2f\x00'
    data = b'MThd' + struct.pack('>IHHH', 6, 0, 1, division) + b'MTrk' + struct.pack('>I', len(track)) + track
    with open(path, 'wb') as f:
        f.write(data)


def plain_pcm(path):
    """The file with a WAVE_FORMAT_EXTENSIBLE header (what OpenAL's wave writer makes) turned into
    the plain PCM or float header that python3's wave module of Debian 12 reads."""
    import io
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        return io.BytesIO(data)
    out, pos = b'', 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size % 2)
        if cid == b'fmt ' and struct.unpack('<H', body[:2])[0] == 0xFFFE:
            sub = struct.unpack('<H', body[24:26])[0]        # the sub-format GUID's first two bytes
            body = struct.pack('<H', sub) + body[2:16]
            size = 16
        out += cid + struct.pack('<I', size) + body + (b'\0' if size % 2 else b'')
    return io.BytesIO(b'RIFF' + struct.pack('<I', 4 + len(out)) + b'WAVE' + out)


def read(path):
    import numpy as np
    with wave.open(plain_pcm(path), 'rb') as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        raw = w.readframes(w.getnframes())
    if width == 2:
        a = np.frombuffer(raw, dtype='<i2').astype(np.float64) / FULL
    elif width == 4:
        a = np.frombuffer(raw, dtype='<f4').astype(np.float64)
    else:
        a = (np.frombuffer(raw, dtype=np.uint8).astype(np.float64) - 128) / 128
    a = a.reshape(-1, channels)
    if channels == 1:
        a = np.repeat(a, 2, axis=1)
    return rate, a


def strongest(np, samples, rate):
    if len(samples) < 16:
        return 0.0
    window = np.hanning(len(samples))
    spectrum = np.abs(np.fft.rfft(samples * window))
    spectrum[0] = 0
    k = int(np.argmax(spectrum))
    # Parabolic interpolation between the bins around the peak.
    if 0 < k < len(spectrum) - 1:
        a, b, c = spectrum[k - 1], spectrum[k], spectrum[k + 1]
        d = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0
        k = k + d
    return k * rate / len(samples)


def bursts(path, relative):
    import numpy as np
    rate, a = read(path)
    print('length %.4f' % (len(a) / rate))
    level = np.max(np.abs(a), axis=1)
    threshold = relative * float(np.max(level, initial=0)) if relative else THRESHOLD
    loud = level > max(threshold, 1e-9)
    idx = np.flatnonzero(loud)
    if len(idx) == 0:
        return
    gap = int(GAP * rate)
    start = prev = idx[0]
    spans = []
    for i in idx[1:]:
        if i - prev > gap:
            spans.append((start, prev + 1))
            start = i
        prev = i
    spans.append((start, prev + 1))
    for s, e in spans:
        part = a[s:e]
        peak = np.max(np.abs(part), axis=0)
        rms = np.sqrt(np.mean(part ** 2, axis=0))
        freq = strongest(np, part[:, 0] + part[:, 1], rate)
        step = int(WINDOW * rate)
        sounding = sum(bool(loud[w:min(w + step, e)].any()) * (min(w + step, e) - w) for w in range(s, e, step))
        print('burst %.4f %.4f %.5f %.5f %.5f %.5f %.2f %.4f' % (s / rate, e / rate, peak[0], peak[1], rms[0], rms[1],
                                                               freq, sounding / rate))


def energy(path, start, end, freqs):
    import numpy as np
    rate, a = read(path)
    part = a[int(start * rate):int(end * rate)]
    mono = part[:, 0] + part[:, 1]
    spectrum = np.abs(np.fft.rfft(mono * np.hanning(len(mono))))
    peak = np.max(spectrum) or 1.0
    out = []
    for f in freqs:
        k = int(round(f * len(mono) / rate))
        out.append('%.5f' % (np.max(spectrum[max(k - 3, 0):k + 4]) / peak))
    print(' '.join(out))


def main():
    cmd = sys.argv[1]
    if cmd == 'tone':
        tone(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]))
    elif cmd == 'midi':
        rest = sys.argv[4:]
        midi(sys.argv[2], int(sys.argv[3]), [(int(rest[i]), float(rest[i + 1])) for i in range(0, len(rest), 2)])
    elif cmd == 'bursts':
        bursts(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 0.0)
    elif cmd == 'energy':
        energy(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), [float(f) for f in sys.argv[5:]])
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main()
