// The judgement of a sweep before it is kept: simulated rooms with real modes and deep nulls
// must pass, a recording with a dropout, lost treble, loud noise, a seat unlike the others or a
// check unlike both its prediction and the room before must not.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ROOMS, roomResponses } from '../support/room_simulator.mjs';
import { fft, nextPowerOfTwo } from '../../web/lib/dsp/fft.js';
import { logSweep, sweepTimeAt } from '../../web/lib/dsp/sweep.js';
import { analyzeRecording } from '../../web/lib/measurement.js';
import {
  HOLE_DEPTH_DB, JUDGEMENT_TEXTS, MIN_BAND_SNR_DB, findHole, judgeSweep, judgementText, predictionMismatch,
  seatMismatch,
} from '../../web/lib/dsp/sweep_judgement.js';

const RATE = 48000;
// A short sweep keeps the deconvolution quick; the page's is 5.5 s, whose longer dwell only
// makes a dropout sharper.
const SWEEP = { sweepSeconds: 2 };

// Each room is simulated once for all tests.
const simulated = new Map();
function room(key) {
  if (!simulated.has(key)) simulated.set(key, roomResponses(ROOMS[key]));
  return simulated.get(key);
}

const kinds = (judgement) => judgement.problems.map((problem) => problem.kind).sort();

function convolve(a, b) {
  const size = nextPowerOfTwo(a.length + b.length);
  const [ar, ai, br, bi] = [0, 1, 2, 3].map(() => new Float64Array(size));
  ar.set(a);
  br.set(b);
  fft(ar, ai);
  fft(br, bi);
  for (let k = 0; k < size; k++) {
    const re = ar[k] * br[k] - ai[k] * bi[k];
    ai[k] = ar[k] * bi[k] + ai[k] * br[k];
    ar[k] = re;
  }
  fft(ar, ai, true);
  return ar.subarray(0, a.length + b.length);
}

// The sweep played through `impulse` and recorded over noise of the given peak amplitude, then
// analysed as the page does. `dropout`: [from Hz, to Hz, dB] lowers the recording while the
// sweep passes those frequencies, as a capture that lost its level for a moment.
function measured(impulse, { noise = 1e-5, dropout = null } = {}) {
  const sweep = logSweep(RATE, SWEEP);
  const wet = convolve(sweep.samples, impulse);
  const lead = RATE / 2;
  const recording = new Float32Array(lead + wet.length);
  let seed = 11;
  for (let n = 0; n < recording.length; n++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    recording[n] = noise * (2 * seed / 0x7fffffff - 1);
  }
  const sweepStart = Math.round(SWEEP.silenceBeforeSeconds ?? 0.25 * RATE);
  const [quietFrom, quietTo] = dropout
    ? dropout.slice(0, 2).map((hz) => sweepStart + Math.round(sweepTimeAt(hz, SWEEP) * RATE))
    : [0, 0];
  const quiet = dropout ? Math.pow(10, dropout[2] / 20) : 1;
  for (let n = 0; n < wet.length; n++) {
    recording[lead + n] += 0.25 * wet[n] * (n >= quietFrom && n < quietTo ? quiet : 1);
  }
  return analyzeRecording(recording, sweep, { offsets: [lead / RATE] });
}

// A loudspeaker's high-pass of `order` at `hz`, as decibels on the grid.
const rollOff = (frequencies, hz, order) => frequencies.map((f) => -10 * Math.log10(1 + Math.pow(hz / f, 2 * order)));
const plus = (a, b) => Array.from(a, (v, i) => v + (typeof b === 'number' ? b : b[i]));

test('rooms with real modes, deep nulls and small loudspeakers pass', () => {
  for (const key of ['bedroom', 'narrow']) {
    const { frequencies, seats } = room(key);
    // The fixture is what it claims: somewhere a seat has a null 35 dB below its curve's top.
    const deepest = Math.max(...seats.map((db) => Math.max(...db) - Math.min(...db.filter((_, i) => frequencies[i] < 300))));
    assert.ok(deepest > 35, `${key}: deepest null ${deepest.toFixed(1)} dB`);
    seats.forEach((db, seat) => {
      const others = seats.filter((_, other) => other !== seat);
      for (const [speaker, curve] of [
        ['full range', db], ['vented box from 100 Hz', plus(db, rollOff(frequencies, 100, 4))],
        ['laptop from 150 Hz', plus(db, rollOff(frequencies, 150, 4))],
      ]) {
        assert.equal(findHole(frequencies, curve), null, `${key} seat ${seat + 1}, ${speaker}`);
      }
      // A seat farther away is quieter all over, which is no difference of shape.
      assert.equal(seatMismatch(frequencies, plus(db, -9), others), null, `${key} seat ${seat + 1} against the rest`);
    });
  }
});

test('a recording with a dropout, lost treble or loud noise is refused, through the real analysis', () => {
  const { impulses } = room('bedroom');
  const impulse = impulses[1];
  const clean = measured(impulse);
  const judged = judgeSweep(clean);
  assert.deepEqual(judged.problems, []);
  assert.ok(judged.bands.every((band) => band.snrDb > MIN_BAND_SNR_DB + 30), JSON.stringify(judged.bands));

  const cases = [
    ['a dropout from 20 Hz to 2 kHz', { dropout: [20, 2000, -45] }, ['hole'], (p) => p.from < 25 && p.to > 1000],
    ['50 dB lost above 5 kHz', { dropout: [5000, 24000, -50] }, ['hole'], (p) => p.from > 4000 && p.from < 7000],
    ['loud noise', { noise: 0.03 }, ['noise'], (p) => p.snrDb < MIN_BAND_SNR_DB],
  ];
  for (const [name, options, expected, where] of cases) {
    const judgement = judgeSweep(measured(impulse, options));
    assert.deepEqual(kinds(judgement), expected, name);
    assert.ok(where(judgement.problems[0]), `${name}: ${JSON.stringify(judgement.problems[0])}`);
    assert.equal(judgement.ok, false);
    assert.ok(judgementText(judgement).endsWith(JUDGEMENT_TEXTS.again), name);
  }

  // In a set, the seat that lost its treble is unlike the others too.
  const others = room('bedroom').seats.filter((_, i) => i !== 1);
  const lost = judgeSweep(measured(impulse, { dropout: [5000, 24000, -50] }), { others });
  assert.deepEqual(kinds(lost), ['hole', 'seat']);
  assert.deepEqual(judgeSweep(clean, { others }).problems, []);
});

test('a seat far from the rest of its set is named with where and how far', () => {
  const { frequencies, seats } = room('bedroom');
  // A microphone pointed into a cushion: the treble 20 dB down, not deep enough for a hole.
  const covered = seats[2].map((v, i) => (frequencies[i] > 1000 ? v - 20 : v));
  assert.equal(findHole(frequencies, covered), null);
  const mismatch = seatMismatch(frequencies, covered, seats.slice(0, 2));
  assert.ok(mismatch && mismatch.from > 900 && mismatch.from < 2000 && mismatch.differenceDb < -15, JSON.stringify(mismatch));
  assert.match(JUDGEMENT_TEXTS.seat(mismatch), /^Dieser Hörplatz weicht von 1,\d kHz bis 20 kHz um \d+ dB von den übrigen/);
  // Against one other seat the same holds; against none there is nothing to compare.
  assert.notEqual(seatMismatch(frequencies, covered, seats.slice(0, 1)), null);
  assert.equal(seatMismatch(frequencies, covered, []), null);
});

test('a check is judged against its prediction and the room before, within the correction range', () => {
  const { frequencies, seats } = room('narrow');
  const before = seats[0];
  // The correction cuts a broad 8 dB around 45 Hz.
  const cut = frequencies.map((f) => -8 * Math.exp(-((Math.log2(f / 45) / 0.4) ** 2)));
  const expected = { frequencies, before, predicted: plus(before, cut), range: [20, 250] };
  const hole = (curve) => curve.map((v, i) => (frequencies[i] > 40 && frequencies[i] < 200 ? v - HOLE_DEPTH_DB - 10 : v));
  const cases = [
    ['as predicted, 3 dB louder', plus(expected.predicted, 3), false],
    ['as before: the correction did not act, which the check shows', before, false],
    ['at another seat of the room', seats[2], false],
    ['with a dropout inside the range', hole(expected.predicted), true],
    ['with a dropout above the range only', expected.predicted.map((v, i) => (frequencies[i] > 2000 ? v - 45 : v)), false],
  ];
  for (const [name, after, refused] of cases) {
    assert.equal(predictionMismatch(frequencies, after, expected) !== null, refused, name);
  }
  assert.equal(predictionMismatch(frequencies.slice(1), before.slice(1), expected), null, 'another grid is not compared');
  const judgement = judgeSweep({ response: { frequencies, db: hole(expected.predicted) } }, { expected });
  assert.deepEqual(kinds(judgement), ['hole', 'prediction']);
  assert.equal(judgement.bands, null, 'without an impulse nothing is said about the noise');
});
