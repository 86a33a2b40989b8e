// The views of one measurement computed from systems whose answer is known in closed form.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { nextPowerOfTwo } from '../../web/lib/dsp/fft.js';
import { logSweep } from '../../web/lib/dsp/sweep.js';
import { deconvolve } from '../../web/lib/dsp/deconvolve.js';
import { delayedCopies } from './dsp_signals.mjs';
import {
  directSoundPosition, impulseView, phaseView, stepResponse, waterfall,
} from '../../web/lib/dsp/impulse_views.js';

const RATE = 48000;

test('a pure delay through the measurement gives that delay as flat group delay and no phase', () => {
  const sweep = logSweep(RATE, { sweepSeconds: 1, silenceBeforeSeconds: 0.05, silenceAfterSeconds: 0.2 });
  for (const delay of [123, 480.37, 1000.5]) {
    const size = nextPowerOfTwo(sweep.samples.length + 8192);
    const impulse = deconvolve(delayedCopies(size, [[1, delay]], sweep.samples), sweep.samples, {
      sampleRate: RATE, bandLow: 20, bandHigh: 20000,
    });
    assert.ok(Math.abs(directSoundPosition(impulse) - delay) < 0.002, `${delay}: ${directSoundPosition(impulse)}`);
    const view = phaseView(impulse, RATE);
    const wantMs = (delay * 1000) / RATE;
    assert.ok(Math.abs(view.delayMs - wantMs) < 1e-4, `${delay}: delay ${view.delayMs}`);
    let checked = 0;
    view.frequencies.forEach((f, i) => {
      if (f < 30 || f > 18000) return;
      assert.ok(Math.abs(view.groupDelayMs[i] - wantMs) < 0.05,
        `${delay} at ${f.toFixed(0)} Hz: group delay ${view.groupDelayMs[i]} ms`);
      assert.ok(Math.abs(view.phase[i]) < 2, `${delay} at ${f.toFixed(0)} Hz: phase ${view.phase[i]}°`);
      checked += 1;
    });
    assert.ok(checked > 400);
  }
});

test('group delay is counted from where the signal left, and a one-pole low-pass shows its own', () => {
  // h[n] = (1 − a)·aⁿ has group delay τ(ω) = −a(cos ω − a) / (1 − 2a cos ω + a²) samples
  // beyond its onset; placed 200 samples late and counted from sample 50.
  const a = 0.8;
  const impulse = new Float64Array(1 << 16);
  for (let n = 0; n < 2000; n++) impulse[200 + n] = (1 - a) * Math.pow(a, n);
  const view = phaseView(impulse, RATE, { timeZeroIndex: 50, smoothing: 0, window: { roomWindowMs: 200 } });
  view.frequencies.forEach((f, i) => {
    if (f > 15000) return;
    const w = (2 * Math.PI * f) / RATE;
    const own = (a * (Math.cos(w) - a)) / (1 - 2 * a * Math.cos(w) + a * a);
    const want = ((150 + own) * 1000) / RATE;
    assert.ok(Math.abs(view.groupDelayMs[i] - want) < 0.002, `${f.toFixed(0)} Hz: ${view.groupDelayMs[i]} vs ${want}`);
  });
});

test('the impulse view shows a reflection at its time and level, the step view a low-pass settling', () => {
  const impulse = new Float64Array(1 << 15);
  const peak = 1000;
  const reflection = Math.round(0.005 * RATE);
  impulse[peak] = 1;
  impulse[peak + reflection] = -0.5;
  const view = impulseView(impulse, RATE);
  const zero = view.times.findIndex((t) => t === 0);
  assert.equal(view.times[0], -10);
  assert.equal(view.linear[zero], 1);
  assert.equal(view.times[zero + reflection], 5);
  assert.equal(view.linear[zero + reflection], -0.5);
  assert.ok(Math.abs(view.etcDb[zero]) < 0.01);
  assert.ok(Math.abs(view.etcDb[zero + reflection] - 20 * Math.log10(0.5)) < 0.05, `${view.etcDb[zero + reflection]}`);
  // Between the two the envelope of an ideal impulse falls away quickly.
  assert.ok(view.etcDb[zero + reflection / 2] < -30);

  const a = 0.95;
  const lowPass = new Float64Array(1 << 15);
  for (let n = 0; n < 4000; n++) lowPass[peak + n] = (1 - a) * Math.pow(a, n);
  const step = stepResponse(lowPass, RATE, { peakIndex: peak, beforeMs: 1, afterMs: 50 });
  const onset = step.times.findIndex((t) => t === 0);
  for (const n of [0, 10, 50, 200]) {
    assert.ok(Math.abs(step.values[onset + n] - (1 - Math.pow(a, n + 1))) < 1e-9, `step at ${n}`);
  }
  assert.equal(step.values[onset - 1], 0);
});

test('the waterfall shows a resonance dying away at the rate its decay sets', () => {
  // 50 Hz ringing with a reverberation time of 0.5 s: 12 dB down every 100 ms. Beside it a
  // short impulse, whose broadband energy is gone from the second slice on.
  const impulse = new Float64Array(1 << 16);
  const peak = 2000;
  impulse[peak] = 10;
  for (let n = 0; n < 40000; n++) {
    impulse[peak + n] += 0.05 * Math.sin((2 * Math.PI * 50 * n) / RATE) * Math.pow(10, (-3 * n) / (0.5 * RATE));
  }
  const { times, frequencies, slices } = waterfall(impulse, RATE, { peakIndex: peak });
  assert.equal(times.length, 31);
  assert.equal(times.at(-1), 300);
  assert.ok(frequencies[0] === 20 && Math.abs(frequencies.at(-1) - 500) < 10);
  const at50 = frequencies.findIndex((f) => f >= 50);
  const at300 = frequencies.findIndex((f) => f >= 300);
  for (const t of [10, 50, 100, 200, 300]) {
    const slice = slices[times.indexOf(t)];
    const fall = slice[at50] - slices[0][at50];
    assert.ok(Math.abs(fall - (-60 * t) / 500) < 1, `${t} ms: ${fall.toFixed(2)} dB`);
    // Away from the resonance only the impulse was, and it is gone.
    assert.ok(slice[at300] < slices[0][at300] - 20, `${t} ms at 300 Hz`);
  }
  assert.ok(Math.abs(Math.max(...slices[0])) < 1e-9);
});
