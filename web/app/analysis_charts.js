// What the views of the last measurement show beside its magnitude: impulse response,
// energy-time curve, step response, phase, group delay, waterfall, reverberation time, harmonic
// distortion and room modes, each as a chart of axes, curves and notes. Each is computed when
// first shown, since a waterfall or the band filters cost more than the user may want to wait
// for after every measurement. Nothing here draws: analysis_plot.js does.

import { frequencyLabel } from './plot.js';
import { logSweep } from '../lib/dsp/sweep.js';
import { impulseView, phaseView, stepResponse, waterfall } from '../lib/dsp/impulse_views.js';
import { reverberationTimes } from '../lib/dsp/reverberation.js';
import { harmonicDistortion } from '../lib/dsp/distortion.js';
import { roomModes, sabineReverberation } from '../lib/dsp/room_modes.js';
import { calibrateHarmonics, calibrationAt } from '../lib/dsp/calibration.js';

export const ANALYSIS_VIEWS = Object.freeze([
  { id: 'impuls', label: 'Impulsantwort' },
  { id: 'etc', label: 'Energie-Zeit-Kurve' },
  { id: 'sprung', label: 'Sprungantwort' },
  { id: 'phase', label: 'Phase' },
  { id: 'gruppenlaufzeit', label: 'Gruppenlaufzeit' },
  { id: 'wasserfall', label: 'Wasserfall' },
  { id: 'nachhall', label: 'Nachhallzeit' },
  { id: 'klirr', label: 'Klirrfaktor' },
  { id: 'raummoden', label: 'Raummoden' },
]);

const FIGURE_LABELS = { edt: 'EDT', t20: 'T20', t30: 'T30' };
// Slices drawn of the waterfall's 31 and those named in the legend; more lines than that only
// blur into each other.
const WATERFALL_EVERY_MS = 20;
const WATERFALL_NAMED_MS = 100;
const MODE_KINDS = { axial: 'axial', tangential: 'tangential' };
// Axial modes are the strongest and tangential ones weaker; the markers say so by their
// strength. Oblique modes are weaker still and lie so densely above 100 Hz that marking them
// would hide the curve.
const MODE_ALPHA = { axial: 0.8, tangential: 0.3 };

// A number as the page writes it: a decimal comma and a true minus sign.
export function decimal(value, digits) {
  return value.toFixed(digits).replace('.', ',').replace('-', '−');
}

// The markers of the room's axial and tangential modes, for any frequency plot.
export function modeMarkers(modes) {
  return (modes || []).filter((mode) => MODE_ALPHA[mode.kind]).map((mode) => ({
    x: mode.frequency, alpha: MODE_ALPHA[mode.kind],
    label: `Mode ${decimal(mode.frequency, 1)} Hz: ${mode.label} (${MODE_KINDS[mode.kind]})`,
  }));
}

function rangeOf(values, fallback) {
  let low = Infinity;
  let high = -Infinity;
  for (const v of values) {
    if (!Number.isFinite(v)) continue;
    low = Math.min(low, v);
    high = Math.max(high, v);
  }
  return Number.isFinite(low) ? { low, high } : fallback;
}

// A tidy axis over the values: a step of 1, 2 or 5 times a power of ten, about six of them.
export function niceAxis(low, high, unit) {
  const span = high - low || Math.abs(high) || 1;
  const raw = span / 6;
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw);
  return { min: Math.floor(low / step) * step, max: Math.ceil(high / step) * step, step, unit };
}

const timeAxis = (min, max) => ({ scale: 'linear', min, max, step: max - min > 200 ? 50 : 10, unit: 'ms' });
const frequencyAxis = (min, max) => ({ scale: 'log', min, max, unit: 'Hz' });

// The line under a plot drawn from a calibrated measurement.
export function calibrationNote(calibration) {
  return `Kalibrierung: ${calibration.file} angewandt`;
}

// Views read from a spectrum take the microphone's error out; the time views show the impulse
// as recorded, and the reverberation's slopes do not change with a fixed level per band.
const CALIBRATED_VIEWS = new Set(['wasserfall', 'klirr', 'raummoden']);

// The chart of one view: { x, y (axes: scale, min, max, step, unit), curves: [{ label, xs, ys,
// colour?, dashed?, legend? }], notes: [German lines shown under the chart] }.
export function analysisChart(id, data) {
  const chart = viewChart(id, data);
  const calibration = data.result.calibration;
  if (calibration && (CALIBRATED_VIEWS.has(id) || (id === 'phase' && calibration.phase))) {
    chart.notes = [...chart.notes, calibrationNote(calibration)];
  }
  return chart;
}

function viewChart(id, data) {
  switch (id) {
    case 'impuls': {
      const v = data.impulse;
      return { x: timeAxis(-5, 100), y: { scale: 'linear', min: -1, max: 1, step: 0.25, unit: '' },
        curves: [{ label: 'Impulsantwort', xs: v.times, ys: v.linear }], notes: [] };
    }
    case 'etc': {
      const v = data.impulse;
      return { x: timeAxis(-10, 500), y: { scale: 'linear', min: -80, max: 0, step: 10, unit: 'dB' },
        curves: [{ label: 'Energie-Zeit-Kurve', xs: v.times, ys: v.etcDb }], notes: [] };
    }
    case 'sprung': {
      const v = data.step;
      const { low, high } = rangeOf(v.values, { low: -1, high: 1 });
      return { x: timeAxis(-5, 100), y: { ...niceAxis(Math.min(low, 0), high), scale: 'linear', unit: '' },
        curves: [{ label: 'Sprungantwort', xs: v.times, ys: v.values }], notes: [] };
    }
    case 'phase': {
      const v = data.phase;
      return { x: frequencyAxis(20, 20000), y: { scale: 'linear', min: -180, max: 180, step: 45, unit: '°' },
        curves: [{ label: 'Phase', xs: v.frequencies, ys: v.phase, wraps: 360 }],
        notes: ['Laufzeit des Direktschalls herausgerechnet.'] };
    }
    case 'gruppenlaufzeit': {
      const v = data.phase;
      const ys = Float64Array.from(v.groupDelayMs, (ms) => ms - v.delayMs);
      const { low, high } = rangeOf(ys.filter((_, i) => v.frequencies[i] >= 40), { low: -1, high: 1 });
      // Near notches group delay swings wide; the axis keeps to what a room plausibly does.
      const axis = niceAxis(Math.max(low, -20), Math.min(high, 100), 'ms');
      return { x: frequencyAxis(20, 20000), y: { ...axis, scale: 'linear' },
        curves: [{ label: 'Gruppenlaufzeit', xs: v.frequencies, ys }],
        notes: ['Gezählt ab dem Eintreffen des Direktschalls.'] };
    }
    case 'wasserfall': {
      const v = data.waterfall;
      const shown = v.times.map((t, i) => [t, i]).filter(([t]) => t % WATERFALL_EVERY_MS === 0);
      const curves = shown.map(([t, i], k) => ({
        label: `${t} ms`,
        xs: v.frequencies,
        ys: v.slices[i],
        colour: `hsl(${205 - (k * 150) / Math.max(1, shown.length - 1)}, 80%, ${72 - (k * 30) / Math.max(1, shown.length - 1)}%)`,
        legend: t % WATERFALL_NAMED_MS === 0,
      }));
      return { x: frequencyAxis(20, 500), y: { scale: 'linear', min: -60, max: 0, step: 6, unit: 'dB' },
        curves, notes: [] };
    }
    case 'nachhall': {
      const bands = data.reverberation.bands;
      const xs = bands.map((b) => b.centre);
      const curves = Object.entries(FIGURE_LABELS).map(([key, label]) => ({
        label, xs, ys: bands.map((b) => (b[key].seconds === null ? NaN : b[key].seconds)), points: true,
      }));
      if (data.sabine) {
        curves.push({ label: 'Sabine (geschätzt)', xs: data.sabine.bands.map((b) => b.centre),
          ys: data.sabine.bands.map((b) => b.seconds), dashed: true, points: true });
      }
      const { high } = rangeOf(curves.flatMap((c) => c.ys), { low: 0, high: 1 });
      const notes = [];
      for (const band of bands) {
        for (const [key, label] of Object.entries(FIGURE_LABELS)) {
          const figure = band[key];
          if (figure.seconds === null) notes.push(`${frequencyLabel(band.centre)} Hz, ${label}: ${figure.reason}`);
          else if (figure.warning) notes.push(`${frequencyLabel(band.centre)} Hz, ${label}: ${figure.warning}`);
        }
      }
      return { x: frequencyAxis(44, 11300), y: { ...niceAxis(0, high * 1.1), scale: 'linear', unit: 's' },
        curves, notes };
    }
    case 'raummoden': {
      const { frequencies, db } = data.result.response;
      const xs = [];
      const ys = [];
      frequencies.forEach((f, i) => {
        if (f <= 320) {
          xs.push(f);
          ys.push(db[i]);
        }
      });
      const { low, high } = rangeOf(ys, { low: -12, high: 12 });
      const notes = data.modes
        ? ['Kräftige Linien: axiale Moden zwischen zwei Wänden; blasse: tangentiale zwischen vier.']
        : ['Für die Raummoden fehlen Länge, Breite und Höhe aus dem Aufmaß.'];
      return { x: frequencyAxis(20, 300), y: { ...niceAxis(low - 3, high + 3), scale: 'linear', unit: 'dB' },
        curves: [{ label: 'Frequenzgang', xs, ys }],
        markers: modeMarkers(data.modes),
        notes };
    }
    case 'klirr': {
      const v = data.distortion;
      const curves = v.harmonics.map((harmonic) => ({
        label: `H${harmonic.order}`, xs: v.frequencies, ys: harmonic.db,
      }));
      curves.unshift({ label: 'THD', xs: v.frequencies, ys: v.thd.db });
      return { x: frequencyAxis(20, 20000), y: { scale: 'linear', min: -100, max: 0, step: 10, unit: 'dB' },
        curves, notes: ['Pegel der Oberwellen bezogen auf den Grundton, über der Frequenz des Grundtons.'] };
    }
    default:
      throw new RangeError(`Unbekannte Ansicht „${id}“.`);
  }
}

// Computes what a view needs from a measurement's result, once per measurement.
export class AnalysisData {
  // room: { length, width, height } in metres from the Aufmaß, and absorption, one of
  // ABSORPTION_CLASSES, for Sabine's estimate beside the measured reverberation.
  constructor(result, { sweep, room } = {}) {
    this.result = result;
    this.sweep = sweep || logSweep(result.sampleRate);
    this.modes = null;
    this.sabine = null;
    if (room) {
      try {
        this.modes = roomModes(room);
        if (room.absorption) this.sabine = sabineReverberation(room, room.absorption);
      } catch {
        // Dimensions that are not filled in yet simply leave the markers out.
      }
    }
    this.cache = new Map();
  }

  lazy(key, compute) {
    if (!this.cache.has(key)) this.cache.set(key, compute());
    return this.cache.get(key);
  }

  get options() {
    return { peakIndex: this.result.peakIndex };
  }

  get impulse() {
    return this.lazy('impulse', () => impulseView(this.result.impulse, this.result.sampleRate, this.options));
  }

  get step() {
    return this.lazy('step', () => stepResponse(this.result.impulse, this.result.sampleRate,
      { ...this.options, beforeMs: 5, afterMs: 100 }));
  }

  get calibration() {
    return this.result.calibration || null;
  }

  get phase() {
    return this.lazy('phase', () => {
      const view = phaseView(this.result.impulse, this.result.sampleRate, this.options);
      const calibration = this.calibration;
      if (!calibration || !calibration.phase) return view;
      const phase = Float64Array.from(view.phase, (v, i) => {
        const corrected = v - calibrationAt(calibration, view.frequencies[i], calibration.phase);
        return corrected - 360 * Math.round(corrected / 360);
      });
      return { ...view, phase };
    });
  }

  get waterfall() {
    return this.lazy('waterfall', () => {
      const view = waterfall(this.result.impulse, this.result.sampleRate, this.options);
      const calibration = this.calibration;
      if (!calibration) return view;
      const errors = view.frequencies.map((f) => calibrationAt(calibration, f));
      const slices = view.slices.map((slice) => Float64Array.from(slice, (v, i) => v - errors[i]));
      // The slices count from the first one's highest value, which the correction may move.
      const reference = Math.max(...slices[0]);
      for (const slice of slices) for (let i = 0; i < slice.length; i++) slice[i] -= reference;
      return { ...view, slices };
    });
  }

  get reverberation() {
    return this.lazy('reverberation', () =>
      reverberationTimes(this.result.impulse, this.result.sampleRate, this.options));
  }

  get distortion() {
    return this.lazy('distortion', () => {
      const view = harmonicDistortion(this.result.impulse, this.sweep, this.options);
      return this.calibration ? calibrateHarmonics(view, this.calibration) : view;
    });
  }
}
