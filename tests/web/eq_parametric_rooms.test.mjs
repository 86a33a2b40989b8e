// The room correction on simulated rooms with real modes and several seats: the simulator
// itself, the fit to every seat at once, a fit that spends its sections where they help, and
// cuts that keep out of nulls.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ROOMS, roomImpulse, roomModes, roomResponses } from '../support/room_simulator.mjs';
import { fitParametric } from '../../web/lib/eq/parametric.js';
import { seatSpread } from '../../web/lib/eq/seat_spread.js';
import { averageSeats } from '../../web/lib/dsp/seats.js';
import { powerSpectrum } from '../../web/lib/dsp/analysis.js';

const RATE = 48000;

function bandPower(samples, [low, high]) {
  const spectrum = powerSpectrum(samples, RATE);
  let sum = 0;
  for (let k = Math.ceil(low / spectrum.binHz); k <= high / spectrum.binHz; k++) sum += spectrum.power[k];
  return sum;
}

test('the simulated room rings at its modes, and its bass longer than its treble', () => {
  // From corner to corner every mode is excited.
  const room = { ...ROOMS.living, speaker: [0.3, 0.3, 0.3] };
  const impulse = roomImpulse(room, [5.3, 3.9, 2.3], { loudspeakerHz: 0 });
  const { frequencies, seats: [db] } = averageSeats([{ impulse }], RATE);
  const tops = [];
  for (let i = 1; i < frequencies.length - 1; i++) {
    if (frequencies[i] < 70 && db[i] > db[i - 1] && db[i] >= db[i + 1]) tops.push(frequencies[i]);
  }
  for (const { frequency } of roomModes(room, 62)) {
    assert.ok(tops.some((top) => Math.abs(Math.log2(top / frequency)) < 1 / 24),
      `a mode at ${frequency.toFixed(1)} Hz among the tops ${tops.map((t) => t.toFixed(1))}`);
  }
  // Bass against treble, early against late: the late part is far more bass.
  const early = impulse.slice(0, RATE * 0.05);
  const late = impulse.slice(RATE * 0.25, RATE * 0.45);
  const bassShare = (part) => bandPower(part, [40, 150]) / bandPower(part, [1000, 4000]);
  assert.ok(bassShare(late) > 10 * bassShare(early), `${bassShare(late)} against ${bassShare(early)}`);
});

test('a set of seats is corrected at every seat, with every section the room needs', () => {
  const { frequencies, seats } = roomResponses(ROOMS.living);
  const fit = fitParametric(frequencies, seats);
  // More modes than sections: the budget is spent, not left when one place cannot be helped.
  assert.equal(fit.filters.filter((f) => f.type === 'peaking').length, 10);
  assert.equal(fit.seats.length, 3);
  const ratios = fit.seats.map(({ spread }) => spread.predicted / spread.before);
  ratios.forEach((ratio, s) => assert.ok(ratio < 0.8, `seat ${s + 1}: ${ratio.toFixed(2)}`));
  assert.ok(ratios.reduce((a, b) => a + b) / ratios.length < 0.6, `mean ${ratios}`);
  // Each seat's figure is the spread of its own corrected response.
  fit.seats.forEach((seat, s) => {
    const corrected = seats[s].map((v, i) => v + fit.correction[i]);
    assert.ok(Math.abs(seatSpread(frequencies, corrected, seat.nulls) - seat.spread.predicted) < 1e-9);
  });
  // One seat is a set of one.
  const one = fitParametric(frequencies, [seats[0]]);
  assert.deepEqual(one.filters, fitParametric(frequencies, seats[0]).filters);
});

test('a seat alone uses its sections past spots it cannot help, and never cuts into a null', () => {
  for (const key of ['bedroom', 'narrow']) {
    const { frequencies, seats } = roomResponses(ROOMS[key]);
    seats.forEach((db, s) => {
      const name = `${key}, seat ${s + 1}`;
      const fit = fitParametric(frequencies, db);
      assert.equal(fit.filters.length, 10, name);
      assert.ok(fit.nulls.length > 0, `${name}: the room has nulls`);
      frequencies.forEach((f, i) => {
        if (!fit.nulls.some((n) => f >= n.lowestHz && f <= n.highestHz)) return;
        assert.ok(fit.correction[i] >= -1, `${name}: ${fit.correction[i].toFixed(2)} dB at ${f.toFixed(1)} Hz in a null`);
      });
      assert.ok(fit.seats[0].spread.predicted < fit.seats[0].spread.before, name);
    });
  }
});
