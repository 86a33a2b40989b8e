// Magnitude responses of the biquad filters the two players' equalizers are built from, after
// the usual audio-EQ cookbook formulas (peaking and shelving sections with gain in dB).

// The rate at which the players run their filters. The exact value hardly matters below
// 10 kHz; near 16 kHz it bends the top band's shape the way the real filter does.
export const FILTER_SAMPLE_RATE = 48000;

function coefficients(type, frequency, gainDb, q, sampleRate) {
  const a = Math.pow(10, gainDb / 40);
  const w0 = (2 * Math.PI * Math.min(frequency, sampleRate * 0.49)) / sampleRate;
  const cos = Math.cos(w0);
  const alpha = Math.sin(w0) / (2 * q);
  switch (type) {
    case 'peaking':
      return [1 + alpha * a, -2 * cos, 1 - alpha * a, 1 + alpha / a, -2 * cos, 1 - alpha / a];
    case 'lowshelf': {
      const s = 2 * Math.sqrt(a) * alpha;
      return [
        a * (a + 1 - (a - 1) * cos + s), 2 * a * (a - 1 - (a + 1) * cos),
        a * (a + 1 - (a - 1) * cos - s), a + 1 + (a - 1) * cos + s,
        -2 * (a - 1 + (a + 1) * cos), a + 1 + (a - 1) * cos - s,
      ];
    }
    case 'highshelf': {
      const s = 2 * Math.sqrt(a) * alpha;
      return [
        a * (a + 1 + (a - 1) * cos + s), -2 * a * (a - 1 + (a + 1) * cos),
        a * (a + 1 + (a - 1) * cos - s), a + 1 - (a - 1) * cos + s,
        2 * (a - 1 - (a + 1) * cos), a + 1 - (a - 1) * cos - s,
      ];
    }
    default:
      throw new RangeError('Unbekannter Filtertyp: ' + type);
  }
}

// Response in dB of one band at the given frequencies.
export function bandResponseDb(band, gainDb, frequencies, sampleRate = FILTER_SAMPLE_RATE) {
  const out = new Float64Array(frequencies.length);
  if (gainDb === 0) return out;
  const [b0, b1, b2, a0, a1, a2] = coefficients(band.type, band.frequency, gainDb, band.q,
    sampleRate);
  for (let i = 0; i < frequencies.length; i++) {
    const w = (2 * Math.PI * frequencies[i]) / sampleRate;
    const c1 = Math.cos(w);
    const c2 = Math.cos(2 * w);
    const numerator = b0 * b0 + b1 * b1 + b2 * b2 + 2 * (b0 * b1 + b1 * b2) * c1 + 2 * b0 * b2 * c2;
    const denominator = a0 * a0 + a1 * a1 + a2 * a2 + 2 * (a0 * a1 + a1 * a2) * c1 +
      2 * a0 * a2 * c2;
    out[i] = 10 * Math.log10(Math.max(numerator, 1e-30) / Math.max(denominator, 1e-30));
  }
  return out;
}

// Sum of all bands of a set with the given gains.
export function equalizerResponseDb(bandSet, gains, frequencies) {
  const total = new Float64Array(frequencies.length);
  bandSet.bands.forEach((band, index) => {
    const response = bandResponseDb(band, gains[index], frequencies);
    for (let i = 0; i < total.length; i++) total[i] += response[i];
  });
  return total;
}
