// Whether a sweep's result can be trusted before it is kept. A busy machine can drop part of a
// recording without leaving exact zeros, a microphone can slip or point into a cushion, and a
// noisy room can bury the bass; each of these still yields a curve that looks like a
// measurement. The tests here are for such gross failures only: a room's own response (modes,
// a deep narrow null, a loudspeaker's roll-off, seats that differ by a few decibels) passes.
//
// Everything is judged on the 1/3-octave power-smoothed curve, where a room's narrow nulls are
// filled in by their neighbours while a dropout, which spans octaves, stays deep.

import { fft, nextPowerOfTwo } from './fft.js';
import { WINDOW_DEFAULTS, findPeak, smoothCurve } from './analysis.js';
import { OCTAVE_CENTRES } from './reverberation.js';

export const JUDGED_SMOOTHING = 3;

// Below this distance between the response and the noise in an octave band, the noise shapes
// the curve by decibels at single points; a measurement at a sensible level in a quiet room
// reaches 50 dB and more.
export const MIN_BAND_SNR_DB = 20;
// The noise is read from the impulse response after the room has decayed and before the
// sweep's distortion products, which the deconvolution places at the end of the array. Later
// than about a second the treble's noise thins out (the recording ends), so the noise is read
// early in that stretch.
export const NOISE_START_SECONDS = 1;
export const NOISE_END_GUARD_SECONDS = 2;

// A hole: the smoothed curve this far below the level most of the curve reaches (the level 90 %
// of the points stay below), over at least this width. A room's deepest 1/3-octave dip stays
// above −25 dB; a dropout lies 40 dB and more down over octaves.
export const HOLE_DEPTH_DB = 30;
export const HOLE_MIN_OCTAVES = 0.5;
export const HOLE_REFERENCE_SHARE = 0.9;
// A deep stretch at either end of the range may be a loudspeaker's or microphone's roll-off,
// deepened by a null of the room beside it, so it counts as a hole only from a greater width.
// At the low end a laptop's loudspeaker is 30 dB down up to 60 Hz, 1.6 octaves; at the top no
// working microphone or tweeter loses 30 dB over an octave.
export const HOLE_LOW_EDGE_MIN_OCTAVES = 2;
export const HOLE_HIGH_EDGE_MIN_OCTAVES = 1;

// A seat's curve, its level matched, this far from the other seats' median curve over at least
// this width. Seats of one room differ by more than 15 dB over at most a third of an octave.
export const SEAT_LIMIT_DB = 15;
export const SEAT_MIN_OCTAVES = 2 / 3;

// A check through the correction, its level matched, this far from both the prediction and the
// measurement before the correction over at least this width. Resembling the measurement before
// is not a broken recording but a correction that did not act, which the check is there to show.
export const PREDICTION_LIMIT_DB = 12;
export const PREDICTION_MIN_OCTAVES = 2 / 3;

const decimal = (value) => value.toFixed(0).replace('-', '−');

export function frequencyText(hz) {
  if (hz >= 1000) return `${(hz / 1000).toFixed(hz >= 10000 ? 0 : 1).replace('.', ',')} kHz`;
  return `${Math.round(hz)} Hz`;
}

const rangeText = ({ from, to }) => `${frequencyText(from)} bis ${frequencyText(to)}`;

export const JUDGEMENT_TEXTS = Object.freeze({
  noise: ({ centre, snrDb }) => `Zu viel Störgeräusch: Im Oktavband um ${frequencyText(centre)} liegt die Messung nur `
    + `${decimal(snrDb)} dB über dem Rauschen (nötig sind ${MIN_BAND_SNR_DB} dB). Lauter messen oder für Ruhe sorgen.`,
  hole: (hole) => `In der Aufnahme fehlt ein Stück: Von ${rangeText(hole)} liegt sie ${decimal(hole.depthDb)} dB `
    + 'unter dem Rest, wie nach einem Aussetzer der Aufnahme, bei verdecktem Mikrofon oder einem Lautsprecher, der dort schweigt.',
  seat: (mismatch) => `Dieser Hörplatz weicht von ${rangeText(mismatch)} um ${decimal(Math.abs(mismatch.differenceDb))} dB `
    + 'von den übrigen Plätzen des Satzes ab. Mikrofon und Lautsprecher prüfen; ist ein früherer Platz der falsche, '
    + 'ihn aus dem Satz entfernen.',
  prediction: (mismatch) => `Die Kontrollmessung liegt von ${rangeText(mismatch)} um ${decimal(Math.abs(mismatch.differenceDb))} dB `
    + 'neben der Vorhersage und neben der Messung ohne Korrektur; so weit kann die Korrektur nicht wirken.',
  again: 'Die Messung wurde nicht übernommen. Bitte erneut messen.',
});

function quantile(values, share) {
  const sorted = Float64Array.from(values).sort();
  return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
}

function median(values) {
  return quantile(values, 0.5);
}

// The stretches of indices where `inside(i)` holds, as { start, end } (end included).
function stretches(count, inside) {
  const found = [];
  let start = -1;
  for (let i = 0; i <= count; i++) {
    const within = i < count && inside(i);
    if (within && start < 0) start = i;
    if (!within && start >= 0) {
      found.push({ start, end: i - 1 });
      start = -1;
    }
  }
  return found;
}

const octaves = (frequencies, { start, end }) => Math.log2(frequencies[end] / frequencies[start]);

// The widest stretch of at least `minOctaves` where |difference| exceeds `limitDb`, with its
// largest difference (signed), or null. `within(i)` limits the points looked at.
function widestMismatch(frequencies, difference, limitDb, minOctaves, within = () => true) {
  let widest = null;
  for (const stretch of stretches(frequencies.length, (i) => within(i) && Math.abs(difference[i]) > limitDb)) {
    const width = octaves(frequencies, stretch);
    if (width < minOctaves || (widest && width <= widest.octaves)) continue;
    let differenceDb = 0;
    for (let i = stretch.start; i <= stretch.end; i++) {
      if (Math.abs(difference[i]) > Math.abs(differenceDb)) differenceDb = difference[i];
    }
    widest = { from: frequencies[stretch.start], to: frequencies[stretch.end], octaves: width, differenceDb };
  }
  return widest;
}

function octaveBandEnergies(samples, sampleRate) {
  const size = nextPowerOfTwo(samples.length);
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  re.set(samples);
  fft(re, im);
  const binHz = sampleRate / size;
  return OCTAVE_CENTRES.map((centre) => {
    let energy = 0;
    const low = Math.ceil(centre / Math.SQRT2 / binHz);
    const high = Math.min(size / 2, Math.floor((centre * Math.SQRT2) / binHz));
    for (let k = low; k <= high; k++) energy += re[k] * re[k] + im[k] * im[k];
    return energy;
  });
}

// The distance of the response from the noise per octave band: the energy of the window the
// response is analysed in against that of an equally long stretch of the impulse where only
// noise is left. [{ centre, snrDb }], or null when the impulse is too short to hold such a
// stretch (then nothing is said about the noise).
export function bandNoise(impulse, sampleRate, peakIndex = findPeak(impulse)) {
  const pre = Math.round((WINDOW_DEFAULTS.preWindowMs / 1000) * sampleRate);
  const length = pre + Math.round((WINDOW_DEFAULTS.roomWindowMs / 1000) * sampleRate);
  const noiseStart = peakIndex + Math.round(NOISE_START_SECONDS * sampleRate);
  const signalStart = peakIndex - pre;
  if (signalStart < 0 || noiseStart + length > impulse.length - NOISE_END_GUARD_SECONDS * sampleRate) return null;
  const signal = octaveBandEnergies(impulse.subarray(signalStart, signalStart + length), sampleRate);
  const noise = octaveBandEnergies(impulse.subarray(noiseStart, noiseStart + length), sampleRate);
  return OCTAVE_CENTRES.map((centre, band) => ({
    centre,
    snrDb: noise[band] > 0 ? 10 * Math.log10(signal[band] / noise[band]) : Infinity,
  }));
}

// The widest hole in a response, { from, to, depthDb (below the reference, positive) }, or null.
export function findHole(frequencies, db) {
  const smooth = smoothCurve(frequencies, db, JUDGED_SMOOTHING);
  const reference = quantile(smooth, HOLE_REFERENCE_SHARE);
  const floor = reference - HOLE_DEPTH_DB;
  const last = frequencies.length - 1;
  let widest = null;
  for (const stretch of stretches(frequencies.length, (i) => smooth[i] <= floor)) {
    const width = octaves(frequencies, stretch);
    if (width < HOLE_MIN_OCTAVES || (widest && width <= widest.octaves)) continue;
    const atStart = stretch.start === 0;
    const atEnd = stretch.end === last;
    if (atStart && atEnd) continue;
    if (atStart && width < HOLE_LOW_EDGE_MIN_OCTAVES) continue;
    if (atEnd && width < HOLE_HIGH_EDGE_MIN_OCTAVES) continue;
    let deepest = Infinity;
    for (let i = stretch.start; i <= stretch.end; i++) deepest = Math.min(deepest, smooth[i]);
    widest = { from: frequencies[stretch.start], to: frequencies[stretch.end], octaves: width, depthDb: reference - deepest };
  }
  return widest;
}

// `a` minus `b` on one grid, both smoothed, with the level offset between them (the median
// difference over the points `within` holds) taken out: a seat farther from the loudspeaker or
// a changed volume moves the whole curve, not its shape.
function shapeDifference(frequencies, a, b, within = () => true) {
  const difference = smoothCurve(frequencies, a, JUDGED_SMOOTHING).map((v, i) => v - b[i]);
  const offset = median(difference.filter((_, i) => within(i)));
  return difference.map((v) => v - offset);
}

// How far a seat's curve lies from the other seats' (all on one grid): the widest stretch
// beyond SEAT_LIMIT_DB, { from, to, differenceDb }, or null.
export function seatMismatch(frequencies, db, others) {
  if (!others.length || others.some((curve) => curve.length !== frequencies.length)) return null;
  const smoothed = others.map((curve) => smoothCurve(frequencies, curve, JUDGED_SMOOTHING));
  const reference = frequencies.map((_, i) => median(smoothed.map((curve) => curve[i])));
  const difference = shapeDifference(frequencies, db, reference);
  return widestMismatch(frequencies, difference, SEAT_LIMIT_DB, SEAT_MIN_OCTAVES);
}

// How far a check through the correction lies from what it should show. expected: { frequencies,
// predicted (with the preamp), before, range: [lowest, highest] } on the check's grid.
export function predictionMismatch(frequencies, db, expected) {
  const same = expected.frequencies.length === frequencies.length
    && frequencies.every((f, i) => Math.abs(f - expected.frequencies[i]) <= 1e-6 * f);
  if (!same) return null;
  const [lowest, highest] = expected.range;
  const within = (i) => frequencies[i] >= lowest && frequencies[i] <= highest;
  const smooth = (curve) => smoothCurve(frequencies, curve, JUDGED_SMOOTHING);
  const fromPrediction = shapeDifference(frequencies, db, smooth(expected.predicted), within);
  const fromBefore = shapeDifference(frequencies, db, smooth(expected.before), within);
  const nearer = fromPrediction.map((v, i) => (Math.abs(v) <= Math.abs(fromBefore[i]) ? v : fromBefore[i]));
  return widestMismatch(frequencies, nearer, PREDICTION_LIMIT_DB, PREDICTION_MIN_OCTAVES, within);
}

/**
 * @typedef {{ kind: 'noise', text: string, centre: number, snrDb: number }
 *   | { kind: 'hole', text: string, from: number, to: number, depthDb: number }
 *   | { kind: 'seat' | 'prediction', text: string, from: number, to: number, differenceDb: number }} Problem
 * @typedef {{ ok: boolean, problems: Problem[], bands: { centre: number, snrDb: number }[] | null }} Judgement
 */

// result: a sweep's result ({ impulse, sampleRate, peakIndex, response: { frequencies, db } }).
// others: the other seats' curves of its set, on its grid; expected: for a check through the
// correction (see predictionMismatch). Returns a Judgement.
export function judgeSweep(result, { others = [], expected = null } = {}) {
  const problems = [];
  const { frequencies, db } = result.response;
  const hole = findHole(frequencies, db);
  if (hole) problems.push({ kind: 'hole', text: JUDGEMENT_TEXTS.hole(hole), ...hole });
  // Inside a hole the response is of course near the noise; that is the hole, said once.
  const bands = result.impulse ? bandNoise(result.impulse, result.sampleRate, result.peakIndex) : null;
  const noisiest = (bands || [])
    .filter((band) => !hole || band.centre < hole.from || band.centre > hole.to)
    .reduce((worst, band) => (!worst || band.snrDb < worst.snrDb ? band : worst), null);
  if (noisiest && noisiest.snrDb < MIN_BAND_SNR_DB) {
    problems.push({ kind: 'noise', text: JUDGEMENT_TEXTS.noise(noisiest), centre: noisiest.centre, snrDb: noisiest.snrDb });
  }
  const seat = seatMismatch(frequencies, db, others);
  if (seat) problems.push({ kind: 'seat', text: JUDGEMENT_TEXTS.seat(seat), ...seat });
  const check = expected ? predictionMismatch(frequencies, db, expected) : null;
  if (check) problems.push({ kind: 'prediction', text: JUDGEMENT_TEXTS.prediction(check), ...check });
  return { ok: problems.length === 0, problems, bands };
}

// What the user reads of a failed judgement: every problem, then that nothing was kept.
export function judgementText(judgement) {
  return [...judgement.problems.map((problem) => problem.text), JUDGEMENT_TEXTS.again].join(' ');
}

// Thrown where a sweep's result is refused, so the caller can tell it from a failed sweep.
export class UntrustedMeasurement extends Error {
  constructor(judgement) {
    super(judgementText(judgement));
    this.name = 'UntrustedMeasurement';
    this.judgement = judgement;
  }
}
