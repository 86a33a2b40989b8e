// Several listening positions combined into one set.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { delayedCopies } from './dsp_signals.mjs';
import { averageSeats, MAX_SEATS, SeatsError } from '../../web/lib/dsp/seats.js';

const RATE = 48000;
const LENGTH = 1 << 16;

// A band-limited impulse of the given gain and delay (fractions too), plus an optional
// reflection [gain, delay].
function seat(gain, delay, reflection) {
  return { impulse: delayedCopies(LENGTH, [[gain, delay], ...(reflection ? [reflection] : [])]) };
}

test('three seats at other distances and levels: power and aligned vector average, spread', () => {
  const gains = [1, 0.5, 0.25];
  const delays = [100, 350.4, 777.7];
  const set = averageSeats(gains.map((g, i) => seat(g, delays[i])), RATE);
  const power = 10 * Math.log10(gains.reduce((s, g) => s + g * g, 0) / 3);
  const vector = 20 * Math.log10(gains.reduce((s, g) => s + g, 0) / 3);
  const levels = gains.map((g) => 20 * Math.log10(g));
  const mean = levels.reduce((a, b) => a + b) / 3;
  const deviation = Math.sqrt(levels.reduce((s, l) => s + (l - mean) ** 2, 0) / 3);
  let checked = 0;
  set.frequencies.forEach((f, i) => {
    if (f < 30 || f > 18000) return;
    assert.ok(Math.abs(set.power[i] - power) < 0.05, `power at ${f.toFixed(0)} Hz: ${set.power[i]}`);
    // Unaligned, the three would cancel in places; aligned they add like gains.
    assert.ok(Math.abs(set.vector[i] - vector) < 0.05, `vector at ${f.toFixed(0)} Hz: ${set.vector[i]}`);
    assert.ok(Math.abs(set.spread.deviation[i] - deviation) < 0.05);
    assert.ok(Math.abs(set.spread.lowest[i] - levels[2]) < 0.05 && Math.abs(set.spread.highest[i]) < 0.05);
    checked += 1;
  });
  assert.ok(checked > 400);
  set.offsetsMs.forEach((ms, i) => {
    assert.ok(Math.abs(ms - ((delays[i] - delays[0]) * 1000) / RATE) < 1e-3, `seat ${i}: ${ms} ms`);
  });
  assert.equal(set.seats.length, 3);
});

test('a reflection that differs from seat to seat is kept by the power average and evened out by the vector average', () => {
  // Each seat hears a −3 dB reflection after another delay, so each has its own comb; in the
  // vector average the reflections no longer line up and the combs shrink.
  const seats = [[2.1, 48], [3.7, 97], [5.3, 151]].map(([ms, extra]) =>
    seat(1, 100 + extra, [Math.SQRT1_2, 100 + extra + (ms * RATE) / 1000]));
  const set = averageSeats(seats, RATE, { smoothing: 0 });
  // How far a curve strays from its own mean between 200 Hz and 2 kHz (RMS, dB).
  const roughness = (db) => {
    const band = db.filter((_, i) => set.frequencies[i] >= 200 && set.frequencies[i] <= 2000);
    const mean = band.reduce((s, v) => s + v, 0) / band.length;
    return Math.sqrt(band.reduce((s, v) => s + (v - mean) ** 2, 0) / band.length);
  };
  const single = roughness(set.seats[0]);
  assert.ok(roughness(set.vector) < single * 0.6, `vector ${roughness(set.vector)}, one seat ${single}`);
  // The power average of the three holds the energy of direct sound and reflection: 1.5.
  const mean = set.power.filter((_, i) => set.frequencies[i] >= 200 && set.frequencies[i] <= 2000)
    .reduce((s, v, _, all) => s + Math.pow(10, v / 10) / all.length, 0);
  assert.ok(Math.abs(10 * Math.log10(mean) - 10 * Math.log10(1.5)) < 0.3, `${10 * Math.log10(mean)}`);
});

test('a set holds one to nine seats', () => {
  assert.equal(MAX_SEATS, 9);
  const one = seat(1, 100);
  assert.equal(averageSeats(Array(9).fill(one), RATE).seats.length, 9);
  assert.throws(() => averageSeats(Array(10).fill(one), RATE),
    (error) => error instanceof SeatsError && error.message === 'Ein Satz fasst höchstens 9 Hörplätze.');
  assert.throws(() => averageSeats([], RATE), /Keine Messung zum Mitteln/);
});
