// Harmonic distortion from the same exponential sweep that gives the response.
//
// The k-th harmonic of sin(φ(t)) with φ(t) = K·(e^(t/L) − 1) is sin(kφ(t)) = sin(φ(t + L·ln k) +
// K·(k − 1)): the sweep itself, L·ln k earlier. After deconvolution each harmonic therefore
// shows up as an impulse response of its own, L·ln k before the linear one, and a window cut
// around it gives that harmonic's level. Its spectrum at the output frequency k·f belongs to
// the input frequency f, and since every frequency of the sweep carries the same energy per
// octave, its magnitude there is the harmonic's amplitude relative to the fundamental's
// excitation.

import { fft, nextPowerOfTwo } from './fft.js';
import { findPeak, logFrequencyGrid, smoothSpectrum, toDb } from './analysis.js';

export const DISTORTION_DEFAULTS = Object.freeze({
  highestOrder: 5,
  // Spectra are smoothed so the room's ripple in both curves does not turn into a ripple of
  // their difference.
  smoothing: 6,
  pointsPerOctave: 24,
});

// A harmonic's response is rarely causal: the sweep's phase at the harmonic and the
// nonlinearity's own phase (a square law gives −cos) rotate it, and a rotated impulse spreads
// to both sides like the Hilbert kernel, by about a period of the lowest frequency. So each
// window reaches as far before its arrival as after it, and all of them share the space
// between the two most closely spaced harmonics.
const GAP_SHARE = 0.9;
// Share of each half of the window over which it rises or falls.
const TAPER_SHARE = 0.5;

function sweepRate(sweep) {
  const seconds = sweep.sweepSeconds ?? sweep.sweepLength / sweep.sampleRate;
  return seconds / Math.log(sweep.endFrequency / sweep.startFrequency);
}

// Where harmonic k arrives, in seconds before the linear response.
export function harmonicAdvance(sweep, order) {
  return sweepRate(sweep) * Math.log(order);
}

// Power spectrum of the impulse within ±half samples of centre, tapered at both ends.
function windowedSpectrum(impulse, sampleRate, centre, half, size) {
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  const n0 = impulse.length;
  const length = 2 * half + 1;
  const taper = Math.max(1, Math.round(half * TAPER_SHARE));
  for (let i = 0; i < length; i++) {
    const edge = Math.min(i, length - 1 - i);
    const w = edge < taper ? 0.5 - 0.5 * Math.cos((Math.PI * edge) / taper) : 1;
    // Centred on index 0 so the window's own delay adds no phase; only power is used here.
    const n = centre - half + i;
    re[(i - half + size) % size] = impulse[((n % n0) + n0) % n0] * w;
  }
  fft(re, im);
  const power = new Float64Array(size / 2 + 1);
  for (let k = 0; k < power.length; k++) power[k] = re[k] * re[k] + im[k] * im[k];
  return { sampleRate, binHz: sampleRate / size, power };
}

// sweep: the logSweep result (startFrequency, endFrequency, sweepLength, sampleRate) of the
// measurement. Returns { frequencies (the fundamental's), harmonics: [{ order, db, percent }]
// relative to the fundamental, thd: { db, percent }, windowMs }. A harmonic has no value (NaN)
// where k·f (with its smoothing band) lies above the sweep's end, since nothing was measured
// there.
export function harmonicDistortion(impulse, sweep, options = {}) {
  const o = { ...DISTORTION_DEFAULTS, ...options };
  const sampleRate = sweep.sampleRate;
  const peak = o.peakIndex ?? findPeak(impulse);
  const orders = [];
  for (let k = 2; k <= o.highestOrder; k++) orders.push(k);
  const advance = (k) => harmonicAdvance(sweep, k);
  // The highest harmonic has the least room before the next lower one; all windows, the
  // fundamental's too, get that length, so the room adds the same to every curve.
  const gap = advance(o.highestOrder) - advance(o.highestOrder - 1);
  const windowSeconds = o.windowMs ? o.windowMs / 1000 : gap * GAP_SHARE;
  const half = Math.round((windowSeconds / 2) * sampleRate);
  const size = nextPowerOfTwo(Math.max(2 * half + 1, sampleRate));
  const highest = Math.min(sweep.endFrequency, sampleRate / 2);
  const halfBand = o.smoothing > 0 ? Math.pow(2, 1 / (2 * o.smoothing)) : 1;
  const frequencies = o.frequencies || logFrequencyGrid({
    lowest: sweep.startFrequency, highest: highest / (2 * halfBand), pointsPerOctave: o.pointsPerOctave,
  });

  const fundamental = smoothSpectrum(
    windowedSpectrum(impulse, sampleRate, peak, half, size), o.smoothing, frequencies);
  const harmonics = orders.map((order) => {
    const centre = peak - Math.round(advance(order) * sampleRate);
    const spectrum = windowedSpectrum(impulse, sampleRate, centre, half, size);
    const shifted = frequencies.map((f) => Math.min(order * f, highest));
    const level = smoothSpectrum(spectrum, o.smoothing, shifted);
    // Where the smoothing band reaches past the sweep's end, part of it holds nothing measured.
    const db = Float64Array.from(frequencies, (f, i) =>
      (order * f * halfBand <= highest ? level[i] - fundamental[i] : NaN));
    return { order, db, percent: Float64Array.from(db, (v) => 100 * Math.pow(10, v / 20)) };
  });
  return {
    frequencies,
    harmonics,
    thd: totalDistortion(harmonics, frequencies.length),
    windowMs: windowSeconds * 1000,
  };
}

// THD from the harmonics' levels relative to the fundamental: their powers add. Where no
// harmonic was measured there is no figure either.
export function totalDistortion(harmonics, length) {
  const db = new Float64Array(length);
  for (let i = 0; i < length; i++) {
    let sum = 0;
    let any = false;
    for (const h of harmonics) {
      if (Number.isFinite(h.db[i])) {
        sum += Math.pow(10, h.db[i] / 10);
        any = true;
      }
    }
    db[i] = any ? toDb(sum) : NaN;
  }
  return { db, percent: Float64Array.from(db, (v) => 100 * Math.pow(10, v / 20)) };
}
