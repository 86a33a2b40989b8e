// Harmonic distortion read from the measuring sweep, with a known static nonlinearity in the
// loop: y = x + b·x² puts b·A/2 of the level A into the second harmonic, y = x + c·x³ puts
// c·A²/4 into the third and 3c·A²/4 back into the fundamental.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { logSweep } from '../../web/lib/dsp/sweep.js';
import { deconvolve } from '../../web/lib/dsp/deconvolve.js';
import { harmonicAdvance, harmonicDistortion } from '../../web/lib/dsp/distortion.js';

const RATE = 48000;
const AMPLITUDE = Math.pow(10, -12 / 20);

function measured(sweep, nonlinearity, delay = 211) {
  const recording = new Float64Array(sweep.samples.length + 4800);
  sweep.samples.forEach((v, n) => (recording[n + delay] = nonlinearity(v)));
  return deconvolve(recording, sweep.samples, {
    sampleRate: RATE, bandLow: sweep.startFrequency, bandHigh: sweep.endFrequency,
  });
}

test('a known static nonlinearity gives its harmonics within 1 dB of their analytic level', () => {
  const sweep = logSweep(RATE);
  const cases = [
    { name: 'y = x + 0.1·x²', f: (x) => x + 0.1 * x * x, order: 2,
      want: 20 * Math.log10(0.05 * AMPLITUDE) },
    { name: 'y = x + 0.1·x³', f: (x) => x + 0.1 * x * x * x, order: 3,
      want: 20 * Math.log10((0.025 * AMPLITUDE ** 2) / (1 + 0.075 * AMPLITUDE ** 2)) },
  ];
  for (const c of cases) {
    const result = harmonicDistortion(measured(sweep, c.f), sweep);
    let checked = 0;
    result.frequencies.forEach((f, i) => {
      // From 30 Hz (the sweep's fade-in lies below) to where the harmonic is still measured.
      const level = result.harmonics[c.order - 2].db[i];
      if (f < 30 || !Number.isFinite(level)) return;
      assert.ok(Math.abs(level - c.want) < 1, `${c.name} at ${f.toFixed(0)} Hz: ${level.toFixed(2)} dB, wanted ${c.want.toFixed(2)}`);
      const percent = result.harmonics[c.order - 2].percent[i];
      assert.ok(Math.abs(percent / (100 * 10 ** (c.want / 20)) - 1) < 0.13);
      // The other harmonics are absent, so THD is this one. (Above 2 kHz the simulated loop's
      // products alias round its Nyquist frequency, which no converter with a filter does.)
      for (const other of result.harmonics) {
        if (other.order !== c.order && f <= 2000) {
          assert.ok(other.db[i] < c.want - 30, `${c.name}: H${other.order} at ${f.toFixed(0)} Hz is ${other.db[i]}`);
        }
      }
      assert.ok(Math.abs(result.thd.db[i] - level) < 0.1);
      checked += 1;
    });
    assert.ok(checked > 50, c.name);
    // Above 20 kHz / k nothing was measured, and the harmonic says so.
    const top = result.frequencies.length - 1;
    assert.ok(Number.isNaN(result.harmonics[1].db[top]) && Number.isFinite(result.harmonics[0].db[top]));
  }
});

test('the harmonics of the measuring sweep sit where its exponential law puts them', () => {
  const sweep = logSweep(RATE);
  // L = T / ln(f2/f1) = 5.5 s / ln(1000); harmonic k comes L·ln k early.
  const L = 5.5 / Math.log(1000);
  for (const order of [2, 3, 4, 5]) {
    assert.ok(Math.abs(harmonicAdvance(sweep, order) - L * Math.log(order)) < 1e-9);
  }
  // A pure second harmonic found in the impulse exactly there.
  const impulse = measured(sweep, (x) => x + 0.1 * x * x, 0);
  const spot = impulse.length - Math.round(harmonicAdvance(sweep, 2) * RATE);
  let largest = 0;
  let where = 0;
  for (let n = spot - 2400; n < spot + 2400; n++) {
    if (Math.abs(impulse[n]) > largest) {
      largest = Math.abs(impulse[n]);
      where = n;
    }
  }
  assert.ok(Math.abs(where - spot) < 48, `second harmonic ${where - spot} samples off`);
});
