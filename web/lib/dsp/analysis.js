// From an impulse response to the curves the page shows: the window around the direct sound,
// the power spectrum, fractional-octave smoothing on a logarithmic frequency grid, the average
// of several measurements and the bass deviation figure of the room summary.

import { fft, nextPowerOfTwo } from './fft.js';

export const WINDOW_DEFAULTS = Object.freeze({
  // Long enough for the rise of a loudspeaker's response, short enough to keep the sweep's
  // distortion products (half a second and more before the peak) out.
  preWindowMs: 3,
  roomWindowMs: 500,
  // Share of the room window over which it fades out, so its end does not ripple the curve.
  fadeShare: 0.25,
});

export const FREQUENCY_GRID_DEFAULTS = Object.freeze({
  lowest: 20,
  highest: 20000,
  pointsPerOctave: 48,
});

// The bass deviation's band and smoothing; the room summary carries the figure as "before" and
// "after", so both must come from the same definition.
export const BASS_DEVIATION = Object.freeze({ lowest: 30, highest: 250, fraction: 6 });

const POWER_FLOOR = 1e-20;

export function toDb(power) {
  return 10 * Math.log10(Math.max(power, POWER_FLOOR));
}

export function findPeak(impulse) {
  let index = 0;
  let largest = -1;
  for (let n = 0; n < impulse.length; n++) {
    const value = Math.abs(impulse[n]);
    if (value > largest) {
      largest = value;
      index = n;
    }
  }
  return index;
}

// Cuts the window out of a circular impulse response: a half-Hann rise over the pre-window
// before the peak, then the room window after it, whose last part fades out.
export function windowImpulse(impulse, sampleRate, options = {}) {
  const o = { ...WINDOW_DEFAULTS, ...options };
  const peak = findPeak(impulse);
  const pre = Math.max(1, Math.round((o.preWindowMs / 1000) * sampleRate));
  const room = Math.max(2, Math.round((o.roomWindowMs / 1000) * sampleRate));
  const fade = Math.max(1, Math.round(room * o.fadeShare));
  const length = Math.min(pre + room, impulse.length);
  const samples = new Float64Array(length);
  for (let i = 0; i < length; i++) {
    const n = (((peak - pre + i) % impulse.length) + impulse.length) % impulse.length;
    let weight = 1;
    if (i < pre) weight = 0.5 - 0.5 * Math.cos((Math.PI * i) / pre);
    const fromEnd = length - 1 - i;
    if (fromEnd < fade) weight *= 0.5 - 0.5 * Math.cos((Math.PI * fromEnd) / fade);
    samples[i] = impulse[n] * weight;
  }
  return { samples, peakIndex: peak, preSamples: pre };
}

// Power spectrum |H(f)|² of a (windowed) impulse response. Zero padding to at least four seconds
// gives bins of a quarter hertz, fine enough to smooth 1/48 octave at 20 Hz.
export function powerSpectrum(samples, sampleRate, minimumSize = 0) {
  const size = nextPowerOfTwo(Math.max(samples.length, Math.round(sampleRate * 4), minimumSize));
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  for (let n = 0; n < samples.length; n++) re[n] = samples[n];
  fft(re, im);
  const power = new Float64Array(size / 2 + 1);
  for (let k = 0; k < power.length; k++) power[k] = re[k] * re[k] + im[k] * im[k];
  return { sampleRate, binHz: sampleRate / size, power };
}

export function logFrequencyGrid(options = {}) {
  const o = { ...FREQUENCY_GRID_DEFAULTS, ...options };
  const count = Math.floor(Math.log2(o.highest / o.lowest) * o.pointsPerOctave + 1e-9) + 1;
  const grid = new Float64Array(count);
  for (let i = 0; i < count; i++) grid[i] = o.lowest * Math.pow(2, i / o.pointsPerOctave);
  return grid;
}

// Power at a frequency between two bins, interpolated linearly.
function interpolatedPower(spectrum, frequency) {
  const position = frequency / spectrum.binHz;
  const index = Math.min(Math.floor(position), spectrum.power.length - 2);
  const fraction = position - index;
  return spectrum.power[index] * (1 - fraction) + spectrum.power[index + 1] * fraction;
}

// Fractional-octave smoothing of a power spectrum onto a frequency grid: each grid frequency f
// gets the mean power of the bins between f·2^(−1/2n) and f·2^(1/2n) (n = fraction, 1 … 48;
// 0 means no smoothing). Where the band holds fewer than two bins the value is interpolated,
// since averaging one or no bin would only add steps. Returns decibels.
export function smoothSpectrum(spectrum, fraction, frequencies) {
  const { power, binHz } = spectrum;
  const prefix = new Float64Array(power.length + 1);
  for (let k = 0; k < power.length; k++) prefix[k + 1] = prefix[k] + power[k];
  const db = new Float64Array(frequencies.length);
  const halfBand = fraction > 0 ? Math.pow(2, 1 / (2 * fraction)) : 1;
  for (let i = 0; i < frequencies.length; i++) {
    const f = frequencies[i];
    const first = Math.max(0, Math.ceil(f / halfBand / binHz));
    const last = Math.min(power.length - 1, Math.floor((f * halfBand) / binHz));
    const value =
      fraction > 0 && last - first >= 1
        ? (prefix[last + 1] - prefix[first]) / (last - first + 1)
        : interpolatedPower(spectrum, f);
    db[i] = toDb(value);
  }
  return db;
}

// The same smoothing for a curve that already lies on a logarithmic grid (a predicted response,
// an average): every point is the mean power of the points within ±1/2n octave of it.
export function smoothCurve(frequencies, db, fraction) {
  const out = new Float64Array(db.length);
  if (!(fraction > 0)) {
    out.set(db);
    return out;
  }
  const halfBand = Math.pow(2, 1 / (2 * fraction));
  let first = 0;
  let last = -1;
  let sum = 0;
  for (let i = 0; i < db.length; i++) {
    const low = frequencies[i] / halfBand;
    const high = frequencies[i] * halfBand;
    while (last + 1 < db.length && frequencies[last + 1] <= high) sum += Math.pow(10, db[++last] / 10);
    while (frequencies[first] < low) sum -= Math.pow(10, db[first++] / 10);
    out[i] = toDb(sum / (last - first + 1));
  }
  return out;
}

// Mean power of several curves on the same grid: measurements at a few listening positions
// are combined as a sound level meter would, not by averaging decibels, so a notch at one
// position does not dig a hole into the average.
export function averageResponses(curves) {
  if (curves.length === 0) throw new RangeError('Keine Messung zum Mitteln.');
  const length = curves[0].length;
  const out = new Float64Array(length);
  for (let i = 0; i < length; i++) {
    let sum = 0;
    for (const curve of curves) sum += Math.pow(10, curve[i] / 10);
    out[i] = toDb(sum / curves.length);
  }
  return out;
}

// The bass deviation figure in dB: the response smoothed to 1/6 octave, taken at its grid
// points from 30 to 250 Hz (evenly spaced in log frequency, so every octave weighs the same),
// and the root mean square of its difference from its own mean over that band. A flat bass
// gives 0; room modes of ±6 dB give about 3 to 4. The mean is removed so the figure ignores
// overall level and speaks only of unevenness.
export function bassDeviation(frequencies, db) {
  const smoothed = smoothCurve(frequencies, db, BASS_DEVIATION.fraction);
  const values = [];
  for (let i = 0; i < frequencies.length; i++) {
    if (frequencies[i] >= BASS_DEVIATION.lowest && frequencies[i] <= BASS_DEVIATION.highest) {
      values.push(smoothed[i]);
    }
  }
  if (values.length === 0) return NaN;
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  const square = values.reduce((a, v) => a + (v - mean) * (v - mean), 0) / values.length;
  return Math.sqrt(square);
}
