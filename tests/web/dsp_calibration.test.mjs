// A microphone's calibration taken out of a measurement made through the page's own analysis.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { applyCalibration, calibrationAt, parseCalibration } from '../../web/lib/dsp/calibration.js';
import { analyzeRecording } from '../../web/lib/measurement.js';
import { logSweep } from '../../web/lib/dsp/sweep.js';

const RATE = 48000;

test('a microphone that reads 3 dB high above 10 kHz turns a flat loopback into −3 dB there', () => {
  const sweep = logSweep(RATE, { sweepSeconds: 2, silenceBeforeSeconds: 0.1, silenceAfterSeconds: 0.3 });
  const recording = new Float32Array(sweep.samples.length + 4800);
  recording.set(sweep.samples, 2400);
  const result = analyzeRecording(recording, sweep, { offsets: [2400 / RATE], smoothing: 0 });
  const { frequencies, db } = result.response;
  const shelf = parseCalibration('"Sens Factor =0dB, SERNO: 1"\r\n20\t0\r\n9000\t0\r\n10000\t3\r\n20000\t3\r\n');
  const corrected = applyCalibration(frequencies, db, shelf).db;
  let checked = 0;
  frequencies.forEach((f, i) => {
    if (f < 30 || f > 18000) return;
    // Between 9 and 10 kHz the correction rises linearly on log frequency.
    const want = f >= 10000 ? -3 : f <= 9000 ? 0 : -3 * Math.log(f / 9000) / Math.log(10000 / 9000);
    assert.ok(Math.abs(corrected[i] - want) < 0.1, `${f.toFixed(0)} Hz: ${corrected[i].toFixed(3)} dB, wanted ${want.toFixed(2)}`);
    checked += 1;
  });
  assert.ok(checked > 400);
});

test('the correction is interpolated on log frequency and held flat outside the file', () => {
  const calibration = parseCalibration('100 -2\n1000 0\n10000 4\n');
  const cases = [
    [10, -2], [100, -2], [316.2278, -1], [1000, 0], [3162.278, 2], [10000, 4], [24000, 4],
  ];
  for (const [f, want] of cases) {
    assert.ok(Math.abs(calibrationAt(calibration, f) - want) < 1e-4, `${f} Hz: ${calibrationAt(calibration, f)}`);
  }
  const withPhase = parseCalibration('100, 0, 10\n1000, 0, 170\n');
  const { phase } = applyCalibration([100, 1000], [0, 0], withPhase, [-175, 0]);
  // −175° − 10° wraps round to +175°.
  assert.deepEqual(Array.from(phase, (p) => Number(p.toFixed(6))), [175, -170]);
});
