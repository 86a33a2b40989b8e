// Magnitude responses of the biquad filters the two players' equalizers and the parametric room
// correction are built from, after the usual audio-EQ cookbook formulas (peaking and shelving
// sections with gain in dB).

// The rate at which the players run their filters. The exact value hardly matters below
// 10 kHz; near 16 kHz it bends the top band's shape the way the real filter does.
export const FILTER_SAMPLE_RATE = 48000;

// [b0, b1, b2, a0, a1, a2] of one section, unnormalised, as the cookbook writes them.
export function biquadCoefficients(type, frequency, gainDb, q, sampleRate = FILTER_SAMPLE_RATE) {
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
  return magnitudeDb(biquadCoefficients(band.type, band.frequency, gainDb, band.q, sampleRate),
    frequencyGrid(frequencies, sampleRate), out);
}

// cos ω and cos 2ω of every frequency, computed once for fits that evaluate many sections on
// the same frequencies.
export function frequencyGrid(frequencies, sampleRate = FILTER_SAMPLE_RATE) {
  const c1 = new Float64Array(frequencies.length);
  const c2 = new Float64Array(frequencies.length);
  for (let i = 0; i < frequencies.length; i++) {
    const w = (2 * Math.PI * frequencies[i]) / sampleRate;
    c1[i] = Math.cos(w);
    c2[i] = Math.cos(2 * w);
  }
  return { sampleRate, c1, c2 };
}

// |H(e^jω)|² in dB of one section on a grid from frequencyGrid, written into out.
export function magnitudeDb([b0, b1, b2, a0, a1, a2], { c1, c2 }, out = new Float64Array(c1.length)) {
  const bSquares = b0 * b0 + b1 * b1 + b2 * b2;
  const bFirst = 2 * (b0 * b1 + b1 * b2);
  const bSecond = 2 * b0 * b2;
  const aSquares = a0 * a0 + a1 * a1 + a2 * a2;
  const aFirst = 2 * (a0 * a1 + a1 * a2);
  const aSecond = 2 * a0 * a2;
  for (let i = 0; i < c1.length; i++) {
    const numerator = bSquares + bFirst * c1[i] + bSecond * c2[i];
    const denominator = aSquares + aFirst * c1[i] + aSecond * c2[i];
    out[i] = 10 * Math.log10(Math.max(numerator, 1e-30) / Math.max(denominator, 1e-30));
  }
  return out;
}

// Sum in dB of a list of sections { type, frequency, gainDb, q } at one sample rate.
export function filtersResponseDb(filters, frequencies, sampleRate = FILTER_SAMPLE_RATE) {
  const total = new Float64Array(frequencies.length);
  const grid = frequencyGrid(frequencies, sampleRate);
  const one = new Float64Array(frequencies.length);
  for (const filter of filters) {
    if (filter.gainDb === 0) continue;
    magnitudeDb(biquadCoefficients(filter.type, filter.frequency, filter.gainDb, filter.q, sampleRate), grid, one);
    for (let i = 0; i < total.length; i++) total[i] += one[i];
  }
  return total;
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
