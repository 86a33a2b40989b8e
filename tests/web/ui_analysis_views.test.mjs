// The charts of the views of one measurement, from a measurement made through the page's own
// analysis.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ANALYSIS_VIEWS, AnalysisData, analysisChart, niceAxis } from '../../web/app/analysis_charts.js';
import { valueAt } from '../../web/app/analysis_plot.js';
import { analyzeRecording } from '../../web/lib/measurement.js';
import { logSweep } from '../../web/lib/dsp/sweep.js';

const RATE = 48000;

test('every view charts a measurement inside its axes, and says what it could not measure', () => {
  const sweep = logSweep(RATE, { sweepSeconds: 2, silenceBeforeSeconds: 0.1, silenceAfterSeconds: 0.5 });
  // A loudspeaker 1.5 m away (4.4 ms) with a slight square-law distortion, and no room at all.
  const delay = 210;
  const recording = new Float32Array(sweep.samples.length + 24000);
  sweep.samples.forEach((v, n) => (recording[4800 + delay + n] = v + 0.05 * v * v));
  const result = analyzeRecording(recording, sweep, { offsets: [4800 / RATE] });
  const data = new AnalysisData(result, { sweep, room: { length: 5, width: 4, height: 2.5, absorption: 'wohnlich' } });
  for (const { id } of ANALYSIS_VIEWS) {
    const chart = analysisChart(id, data);
    assert.ok(chart.curves.length > 0, id);
    assert.ok(chart.x.min < chart.x.max && chart.y.min < chart.y.max, id);
    for (const curve of chart.curves) {
      assert.equal(curve.xs.length, curve.ys.length, `${id}: ${curve.label}`);
      const inside = Array.from(curve.ys).filter((v, i) =>
        Number.isFinite(v) && curve.xs[i] >= chart.x.min && curve.xs[i] <= chart.x.max);
      if (id !== 'nachhall') assert.ok(inside.length > 10, `${id}: ${curve.label} has ${inside.length} points`);
    }
  }
  const phase = analysisChart('phase', data);
  assert.deepEqual(phase.notes, ['Laufzeit des Direktschalls herausgerechnet.']);
  assert.ok(Math.abs(valueAt(phase.curves[0], 1000)) < 2);
  assert.ok(Math.abs(valueAt(analysisChart('gruppenlaufzeit', data).curves[0], 1000)) < 0.05);
  const impulse = analysisChart('impuls', data).curves[0];
  assert.equal(valueAt(impulse, 0), 1);
  // Without a room there is no decay: every band is marked with its reason, none has a number.
  const reverberation = analysisChart('nachhall', data);
  const measured = reverberation.curves.filter((c) => c.label !== 'Sabine (geschätzt)');
  assert.ok(measured.every((c) => Array.from(c.ys).every((v) => Number.isNaN(v))));
  assert.equal(reverberation.notes.length, 24);
  assert.match(reverberation.notes[0], /^63 Hz, EDT: /);
  // 0.05·x² at −12 dBFS: the second harmonic 0.025·A below the fundamental, −44 dB.
  const distortion = analysisChart('klirr', data);
  const h2 = distortion.curves.find((c) => c.label === 'H2');
  assert.ok(Math.abs(valueAt(h2, 1000) - 20 * Math.log10(0.025 * Math.pow(10, -12 / 20))) < 1);
  const waterfall = analysisChart('wasserfall', data);
  assert.equal(waterfall.curves.length, 16);
  assert.deepEqual(waterfall.curves.filter((c) => c.legend).map((c) => c.label), ['0 ms', '100 ms', '200 ms', '300 ms']);
  assert.throws(() => analysisChart('unbekannt', data), /Unbekannte Ansicht/);
  // The room's modes mark the response; Sabine's estimate stands beside the measured times.
  const modes = analysisChart('raummoden', data);
  assert.equal(modes.markers[0].label, 'Mode 34,3 Hz: Länge 1 (axial)');
  assert.ok(modes.markers.every((m) => m.x <= 300 && !m.label.includes('Länge 1 · Breite 1 · Höhe 1')));
  assert.ok(modes.markers.some((m) => m.label === 'Mode 54,9 Hz: Länge 1 · Breite 1 (tangential)'));
  assert.ok(reverberation.curves.some((c) => c.label === 'Sabine (geschätzt)' && c.ys.every((v) => v > 0.2)));
  const withoutRoom = analysisChart('raummoden', new AnalysisData(result, { sweep }));
  assert.deepEqual(withoutRoom.markers, []);
  assert.deepEqual(withoutRoom.notes, ['Für die Raummoden fehlen Länge, Breite und Höhe aus dem Aufmaß.']);
  assert.equal(analysisChart('raummoden', new AnalysisData(result, { sweep, room: { length: 5 } })).markers.length, 0);
});

test('axes take tidy steps around the values', () => {
  const cases = [
    [0, 0.93, { min: 0, max: 1, step: 0.2 }],
    [-3.2, 11, { min: -5, max: 15, step: 5 }],
    [0, 47, { min: 0, max: 50, step: 10 }],
  ];
  for (const [low, high, want] of cases) {
    const axis = niceAxis(low, high, 'ms');
    assert.deepEqual({ min: axis.min, max: axis.max, step: axis.step }, want, `${low} … ${high}`);
  }
});
