#!/usr/bin/python3
"""The two strongest frequencies of a mono 16-bit WAV file (FFT over the whole file, numpy),
printed as "peaks F1 F2" in whole Hz, lower first, and its length as "seconds S"."""
import sys
import wave

import numpy

with wave.open(sys.argv[1], "rb") as w:
    rate = w.getframerate()
    samples = numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float)
print("seconds %.3f" % (len(samples) / rate))
if len(samples) == 0 or not samples.any():
    print("peaks none")
    sys.exit(0)
spectrum = numpy.abs(numpy.fft.rfft(samples))
freqs = numpy.fft.rfftfreq(len(samples), 1.0 / rate)
first = int(numpy.argmax(spectrum))
masked = spectrum.copy()
near = int(10 * len(samples) / rate)  # bins within 10 Hz
masked[max(0, first - near):first + near] = 0
second = int(numpy.argmax(masked))
if masked[second] < spectrum[first] / 10:
    print("peaks %d" % round(freqs[first]))
else:
    print("peaks %s" % " ".join(str(round(f)) for f in sorted([freqs[first], freqs[second]])))
