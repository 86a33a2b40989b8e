// The signal mathematics of the measuring page: transform, sweep, deconvolution, resampling,
// smoothing and the figures derived from a response.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { fft } from '../../web/lib/dsp/fft.js';
import { logSweep, sweepFrequencyAt, sweepTimeAt } from '../../web/lib/dsp/sweep.js';
import { deconvolve } from '../../web/lib/dsp/deconvolve.js';
import { correctDrift, resample } from '../../web/lib/dsp/resample.js';
import {
  averageResponses, bassDeviation, findPeak, logFrequencyGrid, powerSpectrum, smoothCurve,
  smoothSpectrum, windowImpulse,
} from '../../web/lib/dsp/analysis.js';

const RATE = 48000;

test('the FFT matches a direct DFT and its inverse restores the input', () => {
  const n = 64;
  const input = Array.from({ length: n }, (_, i) => Math.sin(i * 0.37) + 0.25 * Math.cos(i * 1.9) + (i % 5) * 0.1);
  const re = Float64Array.from(input);
  const im = new Float64Array(n);
  fft(re, im);
  for (let k = 0; k < n; k++) {
    let sr = 0;
    let si = 0;
    for (let t = 0; t < n; t++) {
      sr += input[t] * Math.cos((-2 * Math.PI * k * t) / n);
      si += input[t] * Math.sin((-2 * Math.PI * k * t) / n);
    }
    assert.ok(Math.abs(re[k] - sr) < 1e-9 && Math.abs(im[k] - si) < 1e-9, `bin ${k}`);
  }
  fft(re, im, true);
  input.forEach((v, i) => assert.ok(Math.abs(re[i] - v) < 1e-12 && Math.abs(im[i]) < 1e-12, `sample ${i}`));
  assert.throws(() => fft(new Float64Array(12), new Float64Array(12)), RangeError);
});

test('the sweep passes each frequency at the time the exponential law gives', () => {
  // 20 Hz to 20 kHz in 5.5 s: three decades, so each decade takes a third of the time.
  const cases = [
    [0, 20], [5.5 / 3, 200], [5.5 / 2, 632.456], [(2 * 5.5) / 3, 2000], [5.5, 20000],
    [-1, 20], [7, 20000],
  ];
  for (const [seconds, frequency] of cases) {
    assert.ok(Math.abs(sweepFrequencyAt(seconds) - frequency) < frequency * 1e-5,
      `${seconds} s gave ${sweepFrequencyAt(seconds)} Hz, wanted ${frequency}`);
  }
  assert.ok(Math.abs(sweepTimeAt(2000) - (2 * 5.5) / 3) < 1e-9);
  assert.throws(() => sweepFrequencyAt(1, { startFrequency: 100, endFrequency: 50 }), RangeError);
});

test('the generated sweep has the frequency of its law where a zero-crossing count measures it', () => {
  const sweep = logSweep(RATE);
  assert.equal(sweep.sweepStart, Math.round(0.25 * RATE));
  assert.equal(sweep.samples.length, Math.round(6.75 * RATE));
  const peak = sweep.samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  assert.ok(Math.abs(20 * Math.log10(peak) + 12) < 0.01, `peak ${20 * Math.log10(peak)} dBFS`);
  assert.equal(sweep.samples[0], 0);
  assert.equal(sweep.samples[sweep.samples.length - 1], 0);
  for (const seconds of [1, 2.75, 4.5]) {
    // Upward zero crossings within ±30 ms of the moment, counted to a fraction of a period.
    const centre = sweep.sweepStart + Math.round(seconds * RATE);
    const span = Math.round(0.03 * RATE);
    const crossings = [];
    for (let n = centre - span; n < centre + span; n++) {
      const a = sweep.samples[n];
      const b = sweep.samples[n + 1];
      if (a < 0 && b >= 0) crossings.push(n + a / (a - b));
    }
    const measured = ((crossings.length - 1) * RATE) / (crossings.at(-1) - crossings[0]);
    const expected = sweepFrequencyAt(seconds);
    assert.ok(Math.abs(measured - expected) < expected * 0.01, `${seconds} s: ${measured} vs ${expected}`);
  }
});

// A short sweep keeps the tests quick; the mathematics does not depend on the length.
const SHORT = { sweepSeconds: 1, silenceBeforeSeconds: 0, silenceAfterSeconds: 0.3 };

function convolve(signal, impulse) {
  const out = new Float64Array(signal.length + impulse.length);
  for (let k = 0; k < impulse.length; k++) {
    if (impulse[k] === 0) continue;
    for (let n = 0; n < signal.length; n++) out[n + k] += impulse[k] * signal[n];
  }
  return out;
}

test('deconvolution returns a delayed, scaled impulse', () => {
  const sweep = logSweep(RATE, { ...SHORT, endFrequency: 23900 });
  for (const [delay, scale] of [[0, 1], [37, 0.5], [480, -2]]) {
    const recording = new Float64Array(sweep.samples.length + 1000);
    sweep.samples.forEach((v, n) => (recording[n + delay] = scale * v));
    const impulse = deconvolve(recording, sweep.samples, { sampleRate: RATE, bandLow: 20, bandHigh: 23900 });
    assert.equal(findPeak(impulse), delay, `delay ${delay}`);
    // What is missing from an exact impulse is only the energy below 20 Hz and above 23.9 kHz.
    assert.ok(Math.abs(impulse[delay] / scale - 1) < 0.02, `delay ${delay}: ${impulse[delay]}`);
    const spectrum = powerSpectrum(windowImpulse(impulse, RATE).samples, RATE);
    const grid = logFrequencyGrid({ lowest: 30, highest: 20000, pointsPerOctave: 6 });
    const db = smoothSpectrum(spectrum, 0, grid);
    const want = 20 * Math.log10(Math.abs(scale));
    db.forEach((v, i) => assert.ok(Math.abs(v - want) < 0.05, `delay ${delay} at ${grid[i]} Hz: ${v}`));
  }
});

test('deconvolution of a one-pole low-pass returns its impulse response and its magnitude', () => {
  const sweep = logSweep(RATE, { ...SHORT, endFrequency: 23900 });
  const a = 0.9;
  const length = 2000;
  const system = Float64Array.from({ length }, (_, n) => (1 - a) * Math.pow(a, n));
  const recording = convolve(sweep.samples, system);
  const impulse = deconvolve(recording, sweep.samples, { sampleRate: RATE, bandLow: 20, bandHigh: 23900 });
  for (const n of [0, 1, 5, 20, 60]) {
    assert.ok(Math.abs(impulse[n] - system[n]) < 0.003, `sample ${n}: ${impulse[n]} vs ${system[n]}`);
  }
  const spectrum = powerSpectrum(windowImpulse(impulse, RATE).samples, RATE);
  const grid = logFrequencyGrid({ lowest: 40, highest: 16000, pointsPerOctave: 3 });
  const db = smoothSpectrum(spectrum, 0, grid);
  grid.forEach((f, i) => {
    const w = (2 * Math.PI * f) / RATE;
    const exact = 20 * Math.log10((1 - a) / Math.hypot(1 - a * Math.cos(w), a * Math.sin(w)));
    assert.ok(Math.abs(db[i] - exact) < 0.05, `${f} Hz: ${db[i]} vs ${exact}`);
  });
});

test('drift correction undoes a recording stretched by 100 ppm', () => {
  // A sweep made at a 100 ppm higher rate and read at the nominal rate is the same sweep
  // played 100 ppm slower: what an input clock 100 ppm fast records.
  const options = { ...SHORT, silenceAfterSeconds: 0, fadeOutSeconds: 0.05 };
  const original = logSweep(RATE, options).samples;
  const stretched = logSweep(RATE * 1.0001, options).samples;
  const corrected = correctDrift(stretched, 100);
  assert.ok(Math.abs(corrected.length - original.length) <= 1, `${corrected.length} vs ${original.length}`);
  const error = (signal) => {
    let worst = 0;
    for (let n = 2400; n < original.length - 2400; n++) worst = Math.max(worst, Math.abs(signal[n] - original[n]));
    return worst;
  };
  // The uncorrected recording is off by up to five samples at the end, where the sweep is at
  // 20 kHz: nothing like the original. Corrected, it is within −70 dB of the sweep's level.
  assert.ok(error(stretched) > 0.1, `uncorrected error ${error(stretched)}`);
  assert.ok(error(corrected) < 0.25 * Math.pow(10, -70 / 20), `corrected error ${error(corrected)}`);
});

test('resampling keeps the passband within 0.01 dB up to 20 kHz at 44.1 and 48 kHz', () => {
  for (const [rate, ratio] of [[48000, 1.0003], [44100, 0.9997], [48000, 44100 / 48000]]) {
    for (const frequency of [100, 1000, 10000, 20000]) {
      const input = Float32Array.from({ length: 4000 }, (_, n) => Math.sin((2 * Math.PI * frequency * n) / rate));
      const output = resample(input, ratio);
      // Amplitude of the sine at the new position by a least-squares fit of sine and cosine.
      const w = (2 * Math.PI * frequency * ratio) / rate;
      let ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
      for (let m = 500; m < output.length - 500; m++) {
        const sn = Math.sin(w * m);
        const cs = Math.cos(w * m);
        ss += sn * sn; cc += cs * cs; sc += sn * cs; ys += output[m] * sn; yc += output[m] * cs;
      }
      const det = ss * cc - sc * sc;
      const a = (ys * cc - yc * sc) / det;
      const b = (yc * ss - ys * sc) / det;
      const db = 20 * Math.log10(Math.hypot(a, b));
      assert.ok(Math.abs(db) < 0.01, `${rate} Hz × ${ratio}, ${frequency} Hz: ${db} dB`);
    }
  }
  assert.throws(() => resample(new Float32Array(4), 0), RangeError);
});

test('fractional-octave smoothing of a known curve gives the band means', () => {
  // Power rising linearly with frequency: the mean over [f/k, f·k] is f·(k + 1/k)/2.
  const binHz = 0.5;
  const power = Float64Array.from({ length: 48001 }, (_, k) => k * binHz);
  const spectrum = { sampleRate: 48000, binHz, power };
  const grid = Float64Array.from([100, 1000, 10000]);
  for (const fraction of [1, 3, 6, 48]) {
    const k = Math.pow(2, 1 / (2 * fraction));
    const db = smoothSpectrum(spectrum, fraction, grid);
    grid.forEach((f, i) => {
      const want = 10 * Math.log10((f * (k + 1 / k)) / 2);
      assert.ok(Math.abs(db[i] - want) < 0.01, `1/${fraction} octave at ${f} Hz: ${db[i]} vs ${want}`);
    });
  }
  // A one-bin notch disappears under 1/3 octave and stays under no smoothing.
  const notched = Float64Array.from({ length: 4001 }, () => 1);
  notched[2000] = 1e-6;
  const flat = smoothSpectrum({ sampleRate: 8000, binHz: 0.5, power: notched }, 3, Float64Array.of(1000));
  assert.ok(Math.abs(flat[0]) < 0.05, `notch under 1/3 octave: ${flat[0]} dB`);
  assert.ok(smoothSpectrum({ sampleRate: 8000, binHz: 0.5, power: notched }, 0, Float64Array.of(1000))[0] < -50);
});

test('smoothing on a log grid, averaging and the bass deviation figure', () => {
  const grid = logFrequencyGrid();
  const flat = new Float64Array(grid.length).fill(3);
  assert.deepEqual(Array.from(smoothCurve(grid, flat, 6)).map((v) => v.toFixed(9)), Array.from(flat).map((v) => v.toFixed(9)));
  assert.ok(bassDeviation(grid, flat) < 1e-9);

  // Power averaging: 0 dB and −∞-like −100 dB average to −3 dB, not −50.
  const average = averageResponses([new Float64Array(3).fill(0), new Float64Array(3).fill(-100)]);
  assert.ok(Math.abs(average[1] + 3.0103) < 1e-3, `${average[1]}`);
  assert.throws(() => averageResponses([]), RangeError);

  // A curve alternating ±3 dB per octave in the bass has a deviation near 3 dB; ripple above
  // 250 Hz does not count.
  const square = Float64Array.from(grid, (f) => (Math.floor(Math.log2(f / 20)) % 2 ? 3 : -3));
  const deviation = bassDeviation(grid, square);
  assert.ok(deviation > 2.3 && deviation < 3.1, `square ripple: ${deviation}`);
  const trebleOnly = Float64Array.from(grid, (f) => (f > 400 ? (Math.floor(Math.log2(f)) % 2 ? 6 : -6) : 0));
  assert.ok(bassDeviation(grid, trebleOnly) < 1e-9);
});
