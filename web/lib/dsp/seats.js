// Several listening positions measured into one set. Two averages answer two questions: the
// power average of the magnitudes says what the room does to the sound over the listening
// area (a notch at one seat does not dig a hole into it), and the vector average of the
// responses aligned on their direct sound says what every seat hears in common, which is what
// an equalizer can correct without making another seat worse. The spread says how far the
// seats differ, so a user sees where a correction would help one seat only.

import { fft, nextPowerOfTwo } from './fft.js';
import { logFrequencyGrid, smoothSpectrum, windowImpulse } from './analysis.js';
import { directSoundPosition } from './impulse_views.js';

export const MAX_SEATS = 9;
const DEFAULT_SMOOTHING = 48;

export class SeatsError extends Error {
  constructor(message) {
    super(message);
    this.name = 'SeatsError';
  }
}

// seats: [{ impulse, peakIndex? }] measured at one sample rate with the same window. Returns
// { frequencies, power (dB), vector (dB), spread: { deviation (dB, standard deviation of the
// seats' levels), lowest, highest }, seats (each seat's dB), offsetsMs (each seat's direct sound
// against the first one's), vectorImpulse (the aligned mean, starting at the window) }.
export function averageSeats(seats, sampleRate, options = {}) {
  if (!Array.isArray(seats) || seats.length === 0) throw new SeatsError('Keine Messung zum Mitteln.');
  if (seats.length > MAX_SEATS) {
    throw new SeatsError(`Ein Satz fasst höchstens ${MAX_SEATS} Hörplätze.`);
  }
  const smoothing = options.smoothing ?? DEFAULT_SMOOTHING;
  const frequencies = options.frequencies || logFrequencyGrid({ highest: Math.min(20000, sampleRate / 2) });
  const windowed = seats.map((seat) => {
    const w = windowImpulse(seat.impulse, sampleRate, options.window);
    const position = directSoundPosition(seat.impulse, w.peakIndex);
    // The direct sound's place within the windowed samples, to a fraction of a sample.
    return { samples: w.samples, position, at: position - (w.peakIndex - w.preSamples) };
  });
  const length = Math.max(...windowed.map((w) => w.samples.length));
  const size = nextPowerOfTwo(Math.max(length * 2, Math.round(sampleRate * 4)));
  const bins = size / 2 + 1;
  const sumRe = new Float64Array(size);
  const sumIm = new Float64Array(size);
  const meanPower = new Float64Array(bins);
  const seatDb = [];
  const reference = windowed[0].at;
  for (const w of windowed) {
    const re = new Float64Array(size);
    const im = new Float64Array(size);
    re.set(w.samples);
    fft(re, im);
    const power = new Float64Array(bins);
    for (let k = 0; k < bins; k++) {
      power[k] = re[k] * re[k] + im[k] * im[k];
      meanPower[k] += power[k] / windowed.length;
    }
    seatDb.push(smoothSpectrum({ binHz: sampleRate / size, power }, smoothing, frequencies));
    // Moving the seat's direct sound onto the first seat's is a linear phase: e^(jω·shift).
    const shift = w.at - reference;
    for (let k = 0; k < size; k++) {
      const bin = k <= size / 2 ? k : k - size;
      const angle = (2 * Math.PI * bin * shift) / size;
      const c = Math.cos(angle);
      const s = Math.sin(angle);
      sumRe[k] += (re[k] * c - im[k] * s) / windowed.length;
      sumIm[k] += (re[k] * s + im[k] * c) / windowed.length;
    }
  }
  const vectorPower = new Float64Array(bins);
  for (let k = 0; k < bins; k++) vectorPower[k] = sumRe[k] * sumRe[k] + sumIm[k] * sumIm[k];
  const binHz = sampleRate / size;
  const power = smoothSpectrum({ binHz, power: meanPower }, smoothing, frequencies);
  const vector = smoothSpectrum({ binHz, power: vectorPower }, smoothing, frequencies);
  fft(sumRe, sumIm, true);
  const spread = spreadOf(seatDb, frequencies.length);
  return {
    frequencies,
    power,
    vector,
    spread,
    seats: seatDb,
    offsetsMs: windowed.map((w) => ((w.position - windowed[0].position) * 1000) / sampleRate),
    vectorImpulse: sumRe.slice(0, length),
  };
}

function spreadOf(curves, count) {
  const deviation = new Float64Array(count);
  const lowest = new Float64Array(count);
  const highest = new Float64Array(count);
  for (let i = 0; i < count; i++) {
    let sum = 0;
    let low = Infinity;
    let high = -Infinity;
    for (const c of curves) {
      sum += c[i];
      low = Math.min(low, c[i]);
      high = Math.max(high, c[i]);
    }
    const mean = sum / curves.length;
    let square = 0;
    for (const c of curves) square += (c[i] - mean) ** 2;
    deviation[i] = Math.sqrt(square / curves.length);
    lowest[i] = low;
    highest[i] = high;
  }
  return { deviation, lowest, highest };
}
