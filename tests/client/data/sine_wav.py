"""Writes a mono 16-bit sine tone with python3's wave module: sine_wav.py OUT FREQ SECONDS AMPLITUDE [RATE]."""
import math
import struct
import sys
import wave

out, freq, seconds, amplitude = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
rate = int(sys.argv[5]) if len(sys.argv) > 5 else 44100
n = int(round(seconds * rate))
frames = b''.join(struct.pack('<h', int(round(amplitude * 32767 * math.sin(2 * math.pi * freq * i / rate))))
                  for i in range(n))
with wave.open(out, 'wb') as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(frames)
