// The analysis behind a sweep measurement, fed with recordings made the way the program makes
// them: another clock, another rate, the sweep somewhere in the middle, several repeats.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  analyzeRecording, captureEventError, decodeFloat32, encodePcm16, findInsertedSilence,
  MEASUREMENT_TEXTS, placeSweeps, recordingIsSilent,
} from '../../web/lib/measurement.js';
import { logSweep } from '../../web/lib/dsp/sweep.js';

const SWEEP = { sweepSeconds: 1.5, silenceBeforeSeconds: 0.1, silenceAfterSeconds: 0.4 };

// The sweep as a microphone on a clock `ppm` fast at `inputRate` records it, through a gain
// and a delay, after `lead` seconds of silence, `repeats` times in a row.
function simulatedRecording({ inputRate, ppm, gain, delaySamples, lead, repeats }) {
  const heard = logSweep(inputRate * (1 + ppm * 1e-6), SWEEP).samples;
  const leadSamples = Math.round(lead * inputRate);
  const recording = new Float32Array(leadSamples + repeats * heard.length + delaySamples + 1000);
  const offsets = [];
  for (let r = 0; r < repeats; r++) {
    const start = leadSamples + r * heard.length;
    offsets.push(start / inputRate);
    heard.forEach((v, n) => (recording[start + delaySamples + n] += gain * v));
  }
  return { recording, offsets };
}

function sent(rate) {
  const sweep = logSweep(rate, SWEEP);
  sweep.played = encodePcm16(sweep.samples).played;
  return sweep;
}

function worstDeviation(result, want, low, high) {
  let worst = 0;
  result.response.frequencies.forEach((f, i) => {
    if (f >= low && f <= high) worst = Math.max(worst, Math.abs(result.response.db[i] - want));
  });
  return worst;
}

test('a measurement through a plain path is flat after drift and rate correction', () => {
  const cases = [
    { name: 'same clock', inputRate: 48000, ppm: 0 },
    { name: 'input 100 ppm fast', inputRate: 48000, ppm: 100 },
    { name: 'input 250 ppm slow', inputRate: 48000, ppm: -250 },
    { name: 'input at 44.1 kHz', inputRate: 44100, ppm: 0 },
  ];
  const gain = 0.5;
  for (const { name, inputRate, ppm } of cases) {
    const { recording, offsets } = simulatedRecording({
      inputRate, ppm, gain, delaySamples: 211, lead: 0.37, repeats: 2,
    });
    const result = analyzeRecording(recording, sent(48000), {
      inputRate, offsets, clockPpm: ppm, smoothing: 0,
    });
    assert.equal(result.sampleRate, 48000, name);
    assert.equal(result.responses.length, 2, name);
    const worst = worstDeviation(result, 20 * Math.log10(gain), 30, 18000);
    assert.ok(worst < 0.1, `${name}: off by ${worst} dB`);
    assert.ok(result.bassDeviation < 0.05, `${name}: bass deviation ${result.bassDeviation}`);
  }
});

test('without drift correction a recording 300 ppm off loses the treble', () => {
  const { recording, offsets } = simulatedRecording({
    inputRate: 48000, ppm: 300, gain: 1, delaySamples: 0, lead: 0.2, repeats: 1,
  });
  const ignored = analyzeRecording(recording, sent(48000), { offsets, smoothing: 0 });
  const corrected = analyzeRecording(recording, sent(48000), { offsets, clockPpm: 300, smoothing: 0 });
  assert.equal(ignored.clockPpm, null);
  assert.equal(corrected.clockPpm, 300);
  assert.ok(worstDeviation(corrected, 0, 30, 18000) < 0.1);
  assert.ok(worstDeviation(ignored, 0, 30, 18000) > 0.3, `${worstDeviation(ignored, 0, 30, 18000)}`);
});

// Estimates a virtual input reported on a loopback of one clock; taken out, they smeared the
// impulse and moved the bass of a simulated room by up to 4 dB.
test('a clock offset the recording does not bear out is not taken out', () => {
  const cases = [
    { recordedPpm: 0, reportedPpm: -237, takenPpm: null },
    { recordedPpm: 0, reportedPpm: 2367, takenPpm: null },
    { recordedPpm: -250, reportedPpm: -250, takenPpm: -250 },
  ];
  for (const { recordedPpm, reportedPpm, takenPpm } of cases) {
    const name = `recorded ${recordedPpm} ppm, reported ${reportedPpm} ppm`;
    const { recording, offsets } = simulatedRecording({
      inputRate: 48000, ppm: recordedPpm, gain: 1, delaySamples: 0, lead: 0.2, repeats: 1,
    });
    const result = analyzeRecording(recording, sent(48000), { offsets, clockPpm: reportedPpm, smoothing: 0 });
    const worst = worstDeviation(result, 0, 30, 18000);
    assert.equal(result.clockPpm, takenPpm, name);
    assert.ok(worst < 0.1, `${name}: off by ${worst} dB`);
  }
});

test('samples travel as 16-bit PCM out and 32-bit floats back', () => {
  const samples = Float32Array.of(0, 0.5, -0.5, 1, -1, 1e-6, 0.25);
  const { base64, played } = encodePcm16(samples);
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes.length, 14);
  assert.deepEqual([0, 1, 2, 3, 4].map((n) => bytes.readInt16LE(2 * n)), [0, 16384, -16384, 32767, -32768]);
  assert.equal(played[3], 32767 / 32768);

  const floats = Buffer.alloc(12);
  [0.25, -1.5, 3e-8].forEach((v, n) => floats.writeFloatLE(v, 4 * n));
  assert.deepEqual(Array.from(decodeFloat32(floats.toString('base64'))), [0.25, -1.5, Math.fround(3e-8)]);
  assert.equal(decodeFloat32('').length, 0);
});

test('a recording that holds no sound is empty, however long, and quiet noise is not', () => {
  const cases = [
    ['zeros', new Float32Array(48000), true],
    ['below −120 dBFS', Float32Array.from({ length: 48000 }, (_, n) => (n % 2 ? 5e-7 : -5e-7)), true],
    ['one click', Float32Array.from({ length: 48000 }, (_, n) => (n === 30000 ? 0.01 : 0)), false],
    ['noise at −100 dBFS', Float32Array.from({ length: 48000 }, (_, n) => Math.sin(n) * 1e-5), false],
  ];
  for (const [name, samples, silent] of cases) assert.equal(recordingIsSilent(samples), silent, name);
});

test('capture events that end a measurement carry the program text and the reason', () => {
  const cases = [
    [{ state: 'error', message: 'Keine laufende Aufnahme für die Wiedergabe.' }, 'error', 'Keine laufende Aufnahme für die Wiedergabe.'],
    [{ state: 'error', reason: 'permission', message: 'Vesmiro darf das Mikrofon nicht verwenden.' }, 'permission', 'Vesmiro darf das Mikrofon nicht verwenden.'],
    [{ state: 'interrupted', message: 'Die Ausgabe hat sich während der Messung geändert (Gerät oder Abtastrate). Bitte erneut messen.' }, 'interrupted', 'Die Ausgabe hat sich während der Messung geändert (Gerät oder Abtastrate). Bitte erneut messen.'],
    [{ state: 'restarted', seconds: 3.2 }, 'restarted', MEASUREMENT_TEXTS.restarted],
    [{ state: 'limit', seconds: 600 }, 'limit', MEASUREMENT_TEXTS.limit],
  ];
  for (const [event, code, message] of cases) {
    const error = captureEventError({ event: 'capture', ...event });
    assert.equal(error.code, code, event.state);
    assert.equal(error.message, message, event.state);
  }
  for (const state of ['started', 'playing', 'ended', 'level', 'done', 'faded', 'warmFail']) {
    assert.equal(captureEventError({ event: 'capture', state }), null, state);
  }
  assert.equal(captureEventError({ event: 'capture', state: 'restarted', seconds: 1 }, false), null);
  assert.equal(captureEventError({ event: 'inputLevel', state: 'error' }), null);
});

test('silence inserted into a sounding sweep is found, the silence around it is not', () => {
  const inputRate = 48000;
  const sweep = sent(48000);
  const { recording, offsets } = simulatedRecording({
    inputRate, ppm: 0, gain: 0.3, delaySamples: 500, lead: 0.3, repeats: 2,
  });
  assert.deepEqual(findInsertedSilence(recording, sweep, offsets, inputRate), []);

  const cases = [
    { name: 'early in the first sweep', start: Math.round(0.3 * inputRate) + 9000, length: 893 },
    { name: 'late in the second sweep', start: Math.round(offsets[1] * inputRate) + 70000, length: 40 },
  ];
  for (const { name, start, length } of cases) {
    const holed = Float32Array.from(recording);
    holed.copyWithin(start + length, start, holed.length - length);
    holed.fill(0, start, start + length);
    assert.deepEqual(findInsertedSilence(holed, sweep, offsets, inputRate), [{ start, length }], name);
  }
  // A few zeros in a row are a sine passing zero in a quiet stretch, not a hole.
  const short = Float32Array.from(recording);
  short.fill(0, 30000, 30008);
  assert.deepEqual(findInsertedSilence(short, sweep, offsets, inputRate), []);
});

// A source whose timing is off by a fifth of a second: the clocks' offset, checked for inserted
// silence, runs past the sweep's end into the exact silence after it and takes that for a hole;
// the places the program found in the recording do not.
test('sweeps are placed where the program found them in the recording, else by the clocks', () => {
  const inputRate = 48000;
  const sweep = sent(48000);
  const { recording, offsets } = simulatedRecording({
    inputRate, ppm: 0, gain: 0.3, delaySamples: 0, lead: 0.3, repeats: 1,
  });
  const late = offsets.map((seconds) => seconds + 0.2);
  assert.notDeepEqual(findInsertedSilence(recording, sweep, late, inputRate), []);

  const found = [{ offsetSeconds: offsets[0], clockOffsetSeconds: late[0], offsetMethod: 'correlation' }];
  const placed = placeSweeps(late, found);
  assert.deepEqual(placed, { offsets, method: 'correlation' });
  assert.deepEqual(findInsertedSilence(recording, sweep, placed.offsets, inputRate), []);

  const cases = [
    { name: 'an older program sends no places', signals: undefined },
    { name: 'fewer places than sweeps', signals: [] },
    { name: 'a place that is not a number', signals: [{ offsetSeconds: null }] },
  ];
  for (const { name, signals } of cases) {
    assert.deepEqual(placeSweeps(late, signals), { offsets: late, method: 'clock' }, name);
  }
  const byClock = [{ offsetSeconds: late[0], clockOffsetSeconds: late[0], offsetMethod: 'clock' }];
  assert.deepEqual(placeSweeps(late, byClock), { offsets: late, method: 'clock' });

  // A level check's tone before the sweep and noise after it are places too, of no sweep, and
  // whether they were found says nothing about the sweep.
  const tone = { offsetSeconds: 0.1, clockOffsetSeconds: 0.1, offsetMethod: 'clock', loop: true };
  const noise = { offsetSeconds: 9, clockOffsetSeconds: 9.1, offsetMethod: 'correlation', loop: true };
  assert.deepEqual(placeSweeps(late, [tone, { ...found[0], loop: false }, noise]),
    { offsets, method: 'correlation' });
  assert.deepEqual(placeSweeps(late, [tone, noise]), { offsets: late, method: 'clock' });
});
