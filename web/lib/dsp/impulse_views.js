// What the views of one measurement show besides its magnitude: the impulse response (linear
// and as energy-time curve), the step response, phase with the direct sound's delay removed,
// group delay, and the cumulative spectral decay (waterfall). Every function takes the circular
// impulse response as the deconvolution returns it and the index of its direct sound.

import { fft, nextPowerOfTwo } from './fft.js';
import { findPeak, logFrequencyGrid, toDb, windowImpulse } from './analysis.js';

export const IMPULSE_VIEW_DEFAULTS = Object.freeze({ beforeMs: 10, afterMs: 500 });
const ETC_MARGIN_MS = 20;
export const PHASE_DEFAULTS = Object.freeze({ smoothing: 24, lowest: 20, highest: 20000, pointsPerOctave: 48 });
export const WATERFALL_DEFAULTS = Object.freeze({
  startMs: 0,
  endMs: 300,
  stepMs: 10,
  lowest: 20,
  highest: 500,
  pointsPerOctave: 48,
  // Every slice runs to the same end, this long after the last slice starts, so even the last
  // one resolves the lowest band (a 300 ms span resolves about 3 Hz).
  tailMs: 300,
  // A short rise at each slice's start keeps the cut from splashing energy across the band.
  riseMs: 1,
});

// Sub-sample interpolation reaches 0.001 samples with this many neighbours on either side,
// which keeps the phase left after removing the delay within a degree at 20 kHz.
const INTERPOLATION_HALF_WIDTH = 32;

function at(impulse, index) {
  const n = impulse.length;
  return impulse[((index % n) + n) % n];
}

// Band-limited value of the impulse between its samples (Lanczos-windowed sinc).
function valueAt(impulse, position) {
  const base = Math.floor(position);
  let sum = 0;
  for (let k = base - INTERPOLATION_HALF_WIDTH + 1; k <= base + INTERPOLATION_HALF_WIDTH; k++) {
    const x = position - k;
    if (x === 0) {
      sum += at(impulse, k);
      continue;
    }
    const px = Math.PI * x;
    const window = Math.sin(px / INTERPOLATION_HALF_WIDTH) / (px / INTERPOLATION_HALF_WIDTH);
    sum += (at(impulse, k) * Math.sin(px) * window) / px;
  }
  return sum;
}

// Where the direct sound peaks, to a fraction of a sample: the maximum of the band-limited
// magnitude near the largest sample. A sampled peak alone is up to half a sample off, which at
// 10 kHz is 37° of phase.
export function directSoundPosition(impulse, peakIndex = findPeak(impulse)) {
  const magnitude = (p) => Math.abs(valueAt(impulse, p));
  let best = peakIndex;
  let bestValue = magnitude(peakIndex);
  for (let step = -20; step <= 20; step++) {
    const p = peakIndex + step * 0.05;
    const v = magnitude(p);
    if (v > bestValue) {
      best = p;
      bestValue = v;
    }
  }
  // Golden-section search inside the best grid cell.
  let low = best - 0.05;
  let high = best + 0.05;
  const ratio = (Math.sqrt(5) - 1) / 2;
  let a = high - ratio * (high - low);
  let b = low + ratio * (high - low);
  let fa = magnitude(a);
  let fb = magnitude(b);
  while (high - low > 1e-5) {
    if (fa > fb) {
      high = b;
      b = a;
      fb = fa;
      a = high - ratio * (high - low);
      fa = magnitude(a);
    } else {
      low = a;
      a = b;
      fa = fb;
      b = low + ratio * (high - low);
      fb = magnitude(b);
    }
  }
  return (low + high) / 2;
}

function segment(impulse, sampleRate, options) {
  const o = { ...IMPULSE_VIEW_DEFAULTS, ...options };
  const peak = o.peakIndex ?? findPeak(impulse);
  const before = Math.round((o.beforeMs / 1000) * sampleRate);
  const after = Math.round((o.afterMs / 1000) * sampleRate);
  const length = Math.min(before + after + 1, impulse.length);
  const times = new Float64Array(length);
  const values = new Float64Array(length);
  for (let i = 0; i < length; i++) {
    times[i] = ((i - before) * 1000) / sampleRate;
    values[i] = at(impulse, peak - before + i);
  }
  return { times, values };
}

// The impulse around its direct sound: times in ms from the direct sound, the response scaled
// so its largest value is ±1, and the energy-time curve (the envelope of the analytic signal)
// in dB below its maximum.
export function impulseView(impulse, sampleRate, options = {}) {
  const { times, values } = segment(impulse, sampleRate, options);
  let largest = 0;
  for (const v of values) largest = Math.max(largest, Math.abs(v));
  const scale = largest > 0 ? 1 / largest : 0;
  const linear = Float64Array.from(values, (v) => v * scale);

  // Analytic signal: positive frequencies doubled, negative ones removed. It is taken over a
  // span wider than the one shown, since the Hilbert transform of a cut-off signal rises
  // towards the cut.
  const o = { ...IMPULSE_VIEW_DEFAULTS, ...options };
  const margin = Math.max(ETC_MARGIN_MS, (o.beforeMs + o.afterMs) * 0.1);
  const wide = segment(impulse, sampleRate, {
    ...o, beforeMs: o.beforeMs + margin, afterMs: o.afterMs + margin,
  }).values;
  const skip = Math.round((margin / 1000) * sampleRate);
  const size = nextPowerOfTwo(wide.length * 2);
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  re.set(wide);
  fft(re, im);
  for (let k = 1; k < size / 2; k++) {
    re[k] *= 2;
    im[k] *= 2;
  }
  for (let k = size / 2 + 1; k < size; k++) {
    re[k] = 0;
    im[k] = 0;
  }
  fft(re, im, true);
  const energy = new Float64Array(values.length);
  let loudest = 0;
  for (let i = 0; i < values.length; i++) {
    energy[i] = re[i + skip] * re[i + skip] + im[i + skip] * im[i + skip];
    loudest = Math.max(loudest, energy[i]);
  }
  const etcDb = Float64Array.from(energy, (e) => toDb(e) - toDb(loudest));
  return { times, linear, etcDb };
}

// The step response: the running sum of the impulse, scaled like the impulse view, so a
// loudspeaker's rise, overshoot and the room's return to rest can be read from it.
export function stepResponse(impulse, sampleRate, options = {}) {
  const { times, values } = segment(impulse, sampleRate, options);
  const step = new Float64Array(values.length);
  let sum = 0;
  let largest = 0;
  for (let i = 0; i < values.length; i++) {
    sum += values[i];
    step[i] = sum;
    largest = Math.max(largest, Math.abs(sum));
  }
  if (largest > 0) for (let i = 0; i < step.length; i++) step[i] /= largest;
  return { times, values: step };
}

// Spectrum-wide sums over ±1/(2n) octave on a grid, from prefix sums of per-bin quantities.
function bandSums(prefix, binHz, frequency, fraction, bins) {
  const half = fraction > 0 ? Math.pow(2, 1 / (2 * fraction)) : 1;
  let first = Math.max(0, Math.ceil(frequency / half / binHz));
  let last = Math.min(bins - 1, Math.floor((frequency * half) / binHz));
  if (last < first) {
    first = Math.min(bins - 1, Math.round(frequency / binHz));
    last = first;
  }
  return (index) => prefix[index][last + 1] - prefix[index][first];
}

function prefixOf(values) {
  const prefix = new Float64Array(values.length + 1);
  for (let k = 0; k < values.length; k++) prefix[k + 1] = prefix[k] + values[k];
  return prefix;
}

// Phase (degrees, wrapped to ±180) with the direct sound's delay taken out, and group delay
// (ms) on a logarithmic grid. Group delay comes from the spectra of h[n] and n·h[n]
// (τ = Re{FFT(n·h)/FFT(h)}), which needs no phase unwrapping. delayMs is the direct sound's
// arrival counted from timeZeroIndex (where the signal left the output), and groupDelayMs is
// counted from there too, so a pure delay reads as a flat line at that delay.
export function phaseView(impulse, sampleRate, options = {}) {
  const o = { ...PHASE_DEFAULTS, ...options };
  const peak = o.peakIndex ?? findPeak(impulse);
  const timeZero = o.timeZeroIndex ?? 0;
  const position = directSoundPosition(impulse, peak);
  const windowed = windowImpulse(impulse, sampleRate, { ...o.window, peakIndex: peak });
  const start = windowed.peakIndex - windowed.preSamples;
  const delayInWindow = position - start;
  const samples = windowed.samples;

  const size = nextPowerOfTwo(Math.max(samples.length * 2, sampleRate));
  const hr = new Float64Array(size);
  const hi = new Float64Array(size);
  const gr = new Float64Array(size);
  const gi = new Float64Array(size);
  for (let n = 0; n < samples.length; n++) {
    hr[n] = samples[n];
    gr[n] = n * samples[n];
  }
  fft(hr, hi);
  fft(gr, gi);
  const bins = size / 2 + 1;
  // Both spectra are turned to the direct sound's time first (G' = G·e^(jωd) − d·H'), so that
  // smoothing averages them coherently: the direct sound and what follows it closely add up,
  // the room's late energy with its random phase averages away, as it does in the phase.
  const alignedRe = new Float64Array(bins);
  const alignedIm = new Float64Array(bins);
  const slopeRe = new Float64Array(bins);
  const slopeIm = new Float64Array(bins);
  for (let k = 0; k < bins; k++) {
    const angle = (2 * Math.PI * k * delayInWindow) / size;
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    alignedRe[k] = hr[k] * c - hi[k] * s;
    alignedIm[k] = hr[k] * s + hi[k] * c;
    slopeRe[k] = gr[k] * c - gi[k] * s - delayInWindow * alignedRe[k];
    slopeIm[k] = gr[k] * s + gi[k] * c - delayInWindow * alignedIm[k];
  }
  const prefix = [alignedRe, alignedIm, slopeRe, slopeIm].map(prefixOf);
  const binHz = sampleRate / size;
  const frequencies = o.frequencies || logFrequencyGrid({
    lowest: o.lowest, highest: Math.min(o.highest, sampleRate / 2), pointsPerOctave: o.pointsPerOctave,
  });
  const phase = new Float64Array(frequencies.length);
  const groupDelayMs = new Float64Array(frequencies.length);
  const offsetSamples = start + delayInWindow - timeZero;
  for (let i = 0; i < frequencies.length; i++) {
    const sum = bandSums(prefix, binHz, frequencies[i], o.smoothing, bins);
    const re = sum(0);
    const im = sum(1);
    phase[i] = (Math.atan2(im, re) * 180) / Math.PI;
    // τ = Re{G·H*} / |H|², here of the aligned and smoothed spectra.
    const power = re * re + im * im;
    const delay = power > 0 ? (sum(2) * re + sum(3) * im) / power : NaN;
    groupDelayMs[i] = ((delay + offsetSamples) * 1000) / sampleRate;
  }
  return {
    frequencies,
    phase,
    groupDelayMs,
    delayMs: ((position - timeZero) * 1000) / sampleRate,
  };
}

// Cumulative spectral decay: slice k is the spectrum of the impulse from startMs + k·stepMs
// after the direct sound to a fixed end, in dB below the first slice's largest value. Returns
// { times (ms), frequencies, slices: Float64Array per time }.
export function waterfall(impulse, sampleRate, options = {}) {
  const o = { ...WATERFALL_DEFAULTS, ...options };
  const peak = o.peakIndex ?? findPeak(impulse);
  const frequencies = o.frequencies || logFrequencyGrid({
    lowest: o.lowest, highest: o.highest, pointsPerOctave: o.pointsPerOctave,
  });
  const endIndex = Math.round(((o.endMs + o.tailMs) / 1000) * sampleRate);
  const rise = Math.max(1, Math.round((o.riseMs / 1000) * sampleRate));
  const span = endIndex + 1 + rise;
  const fade = Math.max(1, Math.round(span * 0.25));
  const size = nextPowerOfTwo(span);
  const binHz = sampleRate / size;
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  const times = [];
  const slices = [];
  let reference = 0;
  for (let slice = 0; o.startMs + slice * o.stepMs <= o.endMs + 1e-9; slice++) {
    const t = o.startMs + slice * o.stepMs;
    // The rise ends at the slice's time, so the first slice holds the whole direct sound.
    const first = Math.round((t / 1000) * sampleRate) - rise;
    re.fill(0);
    im.fill(0);
    for (let n = first; n <= endIndex; n++) {
      let weight = 1;
      if (n - first < rise) weight = 0.5 - 0.5 * Math.cos((Math.PI * (n - first)) / rise);
      const fromEnd = endIndex - n;
      if (fromEnd < fade) weight *= 0.5 - 0.5 * Math.cos((Math.PI * fromEnd) / fade);
      re[n - first] = at(impulse, peak + n) * weight;
    }
    fft(re, im);
    const levels = new Float64Array(frequencies.length);
    for (let i = 0; i < frequencies.length; i++) {
      const position = frequencies[i] / binHz;
      const k = Math.floor(position);
      const share = position - k;
      const p0 = re[k] * re[k] + im[k] * im[k];
      const p1 = re[k + 1] * re[k + 1] + im[k + 1] * im[k + 1];
      levels[i] = toDb(p0 * (1 - share) + p1 * share);
    }
    if (slices.length === 0) reference = Math.max(...levels);
    for (let i = 0; i < levels.length; i++) levels[i] -= reference;
    times.push(t);
    slices.push(levels);
  }
  return { times, frequencies, slices };
}
