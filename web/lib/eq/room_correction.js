// The room correction as a room keeps it: the user's settings, the filter set last fitted or
// imported, the set applied on the sound server, and what a check measurement through it shows.
//
// Stored under room.settings.correction:
//   settings: the user's limits (see USER_SETTING_KEYS) and the measurements and output chosen,
//   fitted: { at, source: 'fit' | 'import', name, filterSet, nulls, basis } — basis is what a
//     fit was made from ({ settings, target, measurementIds }), so a changed setting or a new
//     measurement is seen and fitted anew; an imported set stays until the user fits again,
//   applied: { at, filterSet, target, sink, server } — at most one room holds it, since the sound
//     server has one correction for the whole desktop.
// Everything read back from storage or a room file passes through the checks below, so a
// damaged or foreign file cannot send nonsense to the sound server.

import { BASS_DEVIATION, averageResponses, bassDeviation, smoothCurve } from '../dsp/analysis.js';
import { latestMeasurement } from '../storage.js';
import { filtersResponseDb } from './biquad.js';
import { CORRECTION_DEFAULTS, correctionSettings } from './correction_settings.js';
import { fitCorrection } from './parametric.js';
import { realisedFilters } from './realised.js';
import { bandLevels, spreadBandCentres } from './seat_spread.js';
import { MAX_SEATS } from '../dsp/seats.js';
import { parseFilterText } from './exports.js';
import { HOUSE_CURVE_DEFAULTS, targetCurve, validTargetPoints } from './target.js';

export const USER_SETTING_KEYS = Object.freeze([
  'filterCount', 'lowestHz', 'highestHz', 'maxBoostDb', 'maxTotalBoostDb', 'maxCutDb', 'minQ', 'maxQ',
  'lowShelf', 'highShelf', 'separate',
]);
// Beside the limits: which measurement is the left and which the right channel ('' = the
// room's latest), and the output the correction plays to ('' = the current default output).
const CHOICE_KEYS = ['leftId', 'rightId', 'output'];

const FILTER_TYPES = ['peaking', 'lowshelf', 'highshelf'];
const MAX_STORED_FILTERS = 32;

export const NO_MEASUREMENT_TEXT = 'Zuerst messen: Die Raumkorrektur entsteht aus einer Messung.';
export const NO_FILTERS_TEXT = 'Für diesen Raum gibt es noch keine Korrektur.';
export const GRID_MISMATCH_TEXT =
  'Die Messungen für links und rechts haben verschiedene Frequenzraster und lassen sich nicht zusammen anpassen.';
export const NOT_APPLIED_TEXT = 'In diesem Raum ist keine Korrektur eingeschaltet. Bitte zuerst „Anwenden“.';
export const EXPORT_HINT =
  'Die Filter lassen sich stattdessen als Datei für PipeWire, EasyEffects, CamillaDSP oder als Filtertext speichern.';
export const BYPASS_TEXT =
  'Die Raumkorrektur ist eingeschaltet; diese Messung spielt an ihr vorbei direkt zum Ausgabegerät.';

// The user's settings: defaults for what is missing, numbers held in their bounds. Throws the
// German text of a contradiction (a range upside down), so nothing contradictory is stored.
export function userSettings(raw = {}) {
  const source = raw && typeof raw === 'object' ? raw : {};
  const checked = correctionSettings(source);
  const settings = {};
  for (const key of USER_SETTING_KEYS) settings[key] = checked[key];
  for (const key of CHOICE_KEYS) settings[key] = typeof source[key] === 'string' ? source[key] : '';
  return settings;
}

function finite(value, low, high) {
  return typeof value === 'number' && Number.isFinite(value) && value >= low && value <= high;
}

function validFilter(filter) {
  if (!filter || typeof filter !== 'object' || !FILTER_TYPES.includes(filter.type)) return null;
  if (!finite(filter.frequency, 10, 24000) || !finite(filter.gainDb, -30, 20) || !finite(filter.q, 0.01, 100)) {
    return null;
  }
  return { type: filter.type, frequency: filter.frequency, gainDb: filter.gainDb, q: filter.q };
}

// A filter set as stored or read from a file, or null when any part of it is not one.
export function validFilterSet(set) {
  if (!set || typeof set !== 'object' || !finite(set.preampDb, -60, 20)) return null;
  const channels = {};
  for (const side of ['left', 'right']) {
    const list = set[side];
    if (!Array.isArray(list) || list.length > MAX_STORED_FILTERS) return null;
    channels[side] = list.map(validFilter);
    if (channels[side].includes(null)) return null;
  }
  const sampleRate = finite(set.sampleRate, 8000, 384000) ? set.sampleRate : CORRECTION_DEFAULTS.sampleRate;
  return { sampleRate, preampDb: set.preampDb, left: channels.left, right: channels.right };
}

function record(value, extra) {
  if (!value || typeof value !== 'object') return null;
  const filterSet = validFilterSet(value.filterSet);
  if (!filterSet) return null;
  return { ...value, at: typeof value.at === 'string' ? value.at : '', filterSet, ...extra(value) };
}

// The room's correction as the page works with it; always complete, whatever was stored.
export function storedCorrection(room) {
  const stored = room.settings && room.settings.correction && typeof room.settings.correction === 'object'
    ? room.settings.correction
    : {};
  let settings;
  try {
    settings = userSettings(stored.settings);
  } catch {
    settings = userSettings({ ...stored.settings, lowestHz: undefined, highestHz: undefined, minQ: undefined, maxQ: undefined });
  }
  const fitted = record(stored.fitted, (value) => ({
    source: value.source === 'import' ? 'import' : 'fit',
    name: typeof value.name === 'string' ? value.name : '',
    nulls: Array.isArray(value.nulls)
      ? value.nulls.filter((n) => n && finite(n.frequency, 1, 100000) && finite(n.depthDb, -200, 0))
      : [],
    seats: Array.isArray(value.seats)
      ? value.seats.slice(0, MAX_SEATS).filter((seat) => seat && ['spreadBeforeDb', 'spreadPredictedDb', 'residualDb']
        .every((key) => seat[key] === null || finite(seat[key], 0, 200)))
        .map(({ spreadBeforeDb, spreadPredictedDb, residualDb }) => ({ spreadBeforeDb, spreadPredictedDb, residualDb }))
      : [],
  }));
  const applied = record(stored.applied, (value) => ({
    target: typeof value.target === 'string' ? value.target : '',
    sink: typeof value.sink === 'string' ? value.sink : '',
  }));
  return { settings, fitted, applied };
}

function measurementById(room, id) {
  return (id && room.measurements.find((m) => m.id === id && m.role === 'measure')) || null;
}

// What a fit is made from: the chosen measurements (the latest one for a channel not chosen),
// both on the same grid, and the output's sample rate the measurement ran at.
export function correctionSource(room, settings) {
  const latest = latestMeasurement(room, 'measure');
  const left = measurementById(room, settings.leftId) || latest;
  const right = measurementById(room, settings.rightId) || latest;
  if (!left || !right) throw new Error(NO_MEASUREMENT_TEXT);
  if (left.frequencies.length !== right.frequencies.length ||
    left.frequencies.some((f, i) => Math.abs(f - right.frequencies[i]) > 1e-6 * f)) {
    throw new Error(GRID_MISMATCH_TEXT);
  }
  const rate = finite(left.sampleRate, 8000, 384000) ? left.sampleRate : CORRECTION_DEFAULTS.sampleRate;
  return {
    frequencies: left.frequencies,
    left: left.levels,
    right: right === left ? null : right.levels,
    leftSeats: seatCurves(left),
    rightSeats: right === left ? null : seatCurves(right),
    measurementIds: right === left ? [left.id] : [left.id, right.id],
    sampleRate: rate,
  };
}

// The seats a measurement holds: each seat's own response for a set of seats that kept them,
// else the measurement as a set of one.
export function seatCurves(measurement) {
  const curves = measurement.seats && measurement.seats.curves;
  const usable = Array.isArray(curves) && curves.length >= 2 && curves.length <= MAX_SEATS &&
    curves.every((curve) => Array.isArray(curve) && curve.length === measurement.frequencies.length &&
      curve.every((v) => typeof v === 'number' && Number.isFinite(v)));
  return usable ? curves : [measurement.levels];
}

// The room's target, shared with the players' fits: flat, the house curve with its values, or a
// curve from a file.
export function roomTarget(room) {
  const target = (room.settings && room.settings.target) || {};
  if (target.type === 'curve' && validTargetPoints(target.points)) {
    return { type: 'curve', points: target.points };
  }
  if (target.type !== 'house') return { type: 'flat' };
  const value = (key) => (Number.isFinite(target[key]) ? target[key] : HOUSE_CURVE_DEFAULTS[key]);
  return { type: 'house', bassRiseDb: value('bassRiseDb'), trebleFallDb: value('trebleFallDb') };
}

function basisOf(room, settings, source) {
  const limits = {};
  for (const key of USER_SETTING_KEYS) limits[key] = settings[key];
  return { settings: limits, target: roomTarget(room), measurementIds: source.measurementIds, sampleRate: source.sampleRate };
}

// Fits the room with its stored settings. Returns the fit and the record to store.
export function fitRoom(room, now = new Date()) {
  const { settings } = storedCorrection(room);
  const source = correctionSource(room, settings);
  const fit = fitCorrection(source.frequencies, { left: source.leftSeats, right: source.rightSeats ?? undefined },
    { ...settings, target: roomTarget(room), sampleRate: source.sampleRate });
  const nulls = [];
  for (const channel of new Set([fit.channels.left, fit.channels.right])) {
    for (const n of channel.nulls) {
      if (!nulls.some((known) => known.frequency === n.frequency)) {
        nulls.push({ frequency: n.frequency, depthDb: Number(n.depthDb.toFixed(1)) });
      }
    }
  }
  return {
    fit,
    record: {
      at: now.toISOString(), source: 'fit', name: '', filterSet: fit.filterSet, nulls,
      basis: basisOf(room, settings, source),
      // What the fit promises each seat it was made for (of the left channel where the two are
      // fitted apart).
      seats: fit.channels.left.seats.map((seat) => ({
        spreadBeforeDb: rounded(seat.spread.before), spreadPredictedDb: rounded(seat.spread.predicted),
        residualDb: rounded(seat.residual.rmsDb),
      })),
    },
  };
}

const rounded = (value) => (Number.isFinite(value) ? Number(value.toFixed(2)) : null);

// Whether the stored set still belongs to the room as it is: an imported set always does; a
// fit only while its settings, target and measurements are those of now.
export function fittedIsCurrent(room) {
  const { settings, fitted } = storedCorrection(room);
  if (!fitted) return false;
  if (fitted.source === 'import') return true;
  let source;
  try {
    source = correctionSource(room, settings);
  } catch {
    return false;
  }
  return JSON.stringify(fitted.basis) === JSON.stringify(basisOf(room, settings, source));
}

// A set read from generic filter text, as the record to store.
export function importedRecord(name, text, sampleRate = CORRECTION_DEFAULTS.sampleRate, now = new Date()) {
  const filterSet = validFilterSet(parseFilterText(text, { sampleRate }));
  // parseFilterText has named every fault it can find; what is left is out of the sound server's
  // range (a cut deeper than it takes, or a preamp beyond reason).
  if (!filterSet) throw new RangeError('Die Filter in der Datei liegen außerhalb dessen, was der Soundserver umsetzt.');
  return { at: now.toISOString(), source: 'import', name: String(name || '').slice(0, 120), filterSet, nulls: [] };
}

// ——— Curves and figures ———

// The correction's range as the record was made with it (an import uses the current settings).
export function rangeOf(room, fitted) {
  const settings = fitted && fitted.basis ? fitted.basis.settings : storedCorrection(room).settings;
  return [settings.lowestHz, settings.highestHz];
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Before, predicted and target of a filter set on the measurement it was made for, at the
// smoothing of the room's deviation figure, as the sound server will play it (realised.js):
// `notes` says where that differs from the set as written. With different filters per side,
// the prediction is the power average of both sides, as the microphone hears them together;
// `preampDb` is not in `predicted`, so it stays comparable with `before`. `raw` and `corrected`
// are the same two unsmoothed, for figures that smooth on their own. For a set of seats,
// `seats` has the same for each seat.
export function predictionFor(room, written) {
  const { settings } = storedCorrection(room);
  const source = correctionSource(room, settings);
  const { frequencies } = source;
  const { set, notes } = realisedFilters(written, { sampleRate: source.sampleRate });
  const fraction = BASS_DEVIATION.fraction;
  const same = JSON.stringify(set.left) === JSON.stringify(set.right);
  const correct = (levels, filters) => {
    const correction = filtersResponseDb(filters, frequencies, set.sampleRate);
    return Float64Array.from(levels, (v, i) => v + correction[i]);
  };
  // One seat's (or one measurement's) curves, left and right as the microphone hears them.
  const curves = (leftLevels, rightLevels) => {
    const left = Float64Array.from(leftLevels);
    const right = rightLevels ? Float64Array.from(rightLevels) : left;
    const raw = right === left ? left : averageResponses([left, right]);
    const corrected = right === left && same
      ? correct(left, set.left)
      : averageResponses([correct(left, set.left), correct(right, set.right)]);
    return { raw, corrected, before: smoothCurve(frequencies, raw, fraction), predicted: smoothCurve(frequencies, corrected, fraction) };
  };
  const whole = curves(source.left, source.right);
  const pairs = source.rightSeats && source.rightSeats.length === source.leftSeats.length ? source.rightSeats : null;
  const seats = source.leftSeats.length > 1
    ? source.leftSeats.map((seat, s) => curves(seat, pairs ? pairs[s] : null))
    : [];
  const range = rangeOf(room, storedCorrection(room).fitted);
  const shape = targetCurve(frequencies, roomTarget(room));
  const offsets = [];
  frequencies.forEach((f, i) => {
    if (f >= range[0] && f <= range[1]) offsets.push(whole.before[i] - shape[i]);
  });
  const level = offsets.length ? median(offsets) : 0;
  return {
    frequencies, ...whole, preampDb: set.preampDb, range, notes, seats,
    target: Float64Array.from(shape, (v) => v + level),
  };
}

// The residual deviation of a response from the target inside the correction range: the same
// figure as the room's bass deviation (1/6-octave smoothing, the grid's points evenly spaced in
// log frequency, root mean square about the mean, so overall level does not count), taken from
// the target instead of from flat. With a flat target over the deviation's own band the two
// are one number. Returns { rmsDb, worstDb }.
export function correctionResidual(frequencies, levels, target, [lowest, highest]) {
  const smoothed = smoothCurve(frequencies, levels, BASS_DEVIATION.fraction);
  const shape = targetCurve(frequencies, target);
  const values = [];
  frequencies.forEach((f, i) => {
    if (f >= lowest && f <= highest) values.push(smoothed[i] - shape[i]);
  });
  if (!values.length) return { rmsDb: NaN, worstDb: NaN };
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  let square = 0;
  let worst = 0;
  for (const v of values) {
    square += (v - mean) * (v - mean);
    worst = Math.max(worst, Math.abs(v - mean));
  }
  return { rmsDb: Math.sqrt(square / values.length), worstDb: worst };
}

// The latest check measurement made through this room's applied correction.
export function checkMeasurementOf(room) {
  const { applied } = storedCorrection(room);
  if (!applied) return null;
  const check = latestMeasurement(room, 'check');
  return check && check.at >= applied.at && check.throughCorrection ? check : null;
}

// Before (what the fit used), predicted (with the preamp, as it plays) and after (through the
// correction) on the measurement's grid, and the figures: the residual in the correction range,
// and the bass deviation of the room summary for all three.
// A prediction's curves at `seat` (from 1) of its set, or of the whole set for 0. A single
// measurement is its own seat 1.
export function seatPrediction(prediction, seat) {
  if (!seat) return prediction;
  if (!prediction.seats[seat - 1] && !(seat === 1 && prediction.seats.length === 0)) {
    throw new Error(`Die Messung der Korrektur hat keinen Hörplatz ${seat}.`);
  }
  return prediction.seats.length ? { ...prediction, ...prediction.seats[seat - 1] } : prediction;
}

// `seat` (from 1) names the seat of a set the check was measured at; without it the check is
// held against the whole set's average.
export function checkResult(room, after, seat = 0) {
  const { applied } = storedCorrection(room);
  if (!applied) throw new Error(NOT_APPLIED_TEXT);
  const curves = seatPrediction(predictionFor(room, applied.filterSet), seat);
  const { frequencies } = curves;
  if (after.frequencies.length !== frequencies.length ||
    after.frequencies.some((f, i) => Math.abs(f - frequencies[i]) > 1e-6 * f)) {
    throw new Error('Die Kontrollmessung hat ein anderes Frequenzraster als die Messung der Korrektur.');
  }
  const preamp = applied.filterSet.preampDb;
  const residual = correctionResidual(frequencies, after.levels, roomTarget(room), curves.range);
  const predictedResidual = correctionResidual(frequencies, curves.corrected, roomTarget(room), curves.range);
  const predicted = Float64Array.from(curves.corrected, (v) => v + preamp);
  return {
    frequencies,
    seat,
    before: curves.before,
    predicted: Float64Array.from(curves.predicted, (v) => v + preamp),
    after: smoothCurve(frequencies, after.levels, BASS_DEVIATION.fraction),
    // How far the check is from what was predicted, per 1/6 octave of the bass.
    bandsDb: bandDifferences(frequencies, after.levels, predicted),
    range: curves.range,
    residualDb: residual.rmsDb,
    worstDb: residual.worstDb,
    predictedResidualDb: predictedResidual.rmsDb,
    deviation: {
      before: bassDeviation(frequencies, curves.raw),
      predicted: bassDeviation(frequencies, curves.corrected),
      after: bassDeviation(frequencies, after.levels),
    },
  };
}

// The check against the prediction in the 1/6-octave bands of the bass deviation: each band's
// centre and the difference of their levels (dB).
function bandDifferences(frequencies, measured, predicted) {
  const centres = spreadBandCentres();
  const a = bandLevels(frequencies, measured, centres);
  const b = bandLevels(frequencies, predicted, centres);
  return centres.map((centre, k) => ({ centre: Number(centre.toFixed(1)), db: Number((a[k] - b[k]).toFixed(2)) }));
}

// ——— Messages to the program ———

export function correctionRequest(op, set, target = '') {
  if (op !== 'apply') return { action: 'correction', op };
  return {
    action: 'correction', op: 'apply', target: typeof target === 'string' ? target : '',
    preampDb: set.preampDb, left: set.left.map((f) => ({ ...f })), right: set.right.map((f) => ({ ...f })),
  };
}

// What the page says about the sound server's answer.
export function stateText(reply) {
  if (!reply) return '';
  if (reply.server === 'pulseaudio') {
    return `${reply.message || 'Der Soundserver ist PulseAudio: Eine Korrektur für alle Programme richtet Vesmiro nur mit PipeWire ein.'} ${EXPORT_HINT}`;
  }
  if (reply.server === 'none') return reply.message || 'Vesmiro erreicht keinen Soundserver.';
  if (!reply.ok) return reply.message || 'Der Soundserver hat die Korrektur abgelehnt.';
  if (!reply.installed) return 'Keine Raumkorrektur eingeschaltet.';
  return `Eingeschaltet für alle Programme${reply.target ? ` auf „${reply.target}“` : ''}.`;
}
