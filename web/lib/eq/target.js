// Target curves for the equalizer fit, in dB relative to the level the fit chooses.

import { LEVEL_LIMIT_DB, shown, TEXT_LIMITS, textLines } from '../dsp/text_columns.js';

export const HOUSE_CURVE_DEFAULTS = Object.freeze({
  // Most listeners prefer some extra bass and a gently falling top in a room; these are the
  // usual starting values and both are adjustable.
  bassRiseDb: 4,
  trebleFallDb: 2,
});

// The bass rise is full below 40 Hz and gone above 200 Hz, with a raised-cosine transition
// over log frequency between; the treble fall grows linearly with log frequency from 0 at
// 1 kHz to its full value at 20 kHz and stays there above.
const BASS_FULL_BELOW = 40;
const BASS_ZERO_ABOVE = 200;
const TREBLE_START = 1000;
const TREBLE_FULL = 20000;

export function targetCurve(frequencies, target = { type: 'flat' }) {
  const out = new Float64Array(frequencies.length);
  if (target && target.type === 'curve') return curveOnGrid(frequencies, target.points, out);
  if (!target || target.type !== 'house') return out;
  const bassRise = target.bassRiseDb ?? HOUSE_CURVE_DEFAULTS.bassRiseDb;
  const trebleFall = target.trebleFallDb ?? HOUSE_CURVE_DEFAULTS.trebleFallDb;
  for (let i = 0; i < frequencies.length; i++) {
    const f = frequencies[i];
    let value = 0;
    if (f <= BASS_FULL_BELOW) {
      value += bassRise;
    } else if (f < BASS_ZERO_ABOVE) {
      const x = Math.log(f / BASS_FULL_BELOW) / Math.log(BASS_ZERO_ABOVE / BASS_FULL_BELOW);
      value += bassRise * (0.5 + 0.5 * Math.cos(Math.PI * x));
    }
    if (f > TREBLE_START) {
      const x = Math.min(1, Math.log(f / TREBLE_START) / Math.log(TREBLE_FULL / TREBLE_START));
      value -= trebleFall * x;
    }
    out[i] = value;
  }
  return out;
}

// A target from a file: straight lines between its points over log frequency, and its first and
// last value beyond its ends, so a curve that stops at 200 Hz does not bend the treble.
function curveOnGrid(frequencies, points, out) {
  let k = 0;
  for (let i = 0; i < frequencies.length; i++) {
    const f = frequencies[i];
    if (f <= points[0][0]) {
      out[i] = points[0][1];
      continue;
    }
    if (f >= points[points.length - 1][0]) {
      out[i] = points[points.length - 1][1];
      continue;
    }
    while (points[k + 1][0] < f) k++;
    const [f0, d0] = points[k];
    const [f1, d1] = points[k + 1];
    out[i] = d0 + ((d1 - d0) * Math.log(f / f0)) / Math.log(f1 / f0);
  }
  return out;
}

// One way to split a run of digits only: `\d+\.?\d*` could share it out between its two digit
// runs in every way before failing, which takes the square of its length.
const NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?$/i;

function numberOf(field) {
  const text = field.replace(',', '.');
  return NUMBER.test(text) ? Number(text) : NaN;
}

// Fields of one line. Tabs, blanks and semicolons separate; a comma separates only where
// nothing else does, otherwise it is a decimal comma ("63,5 2,0" from a German spreadsheet).
function fieldsOf(line) {
  if (/[\s;]/.test(line)) return line.split(/[\s;]+/).filter(Boolean);
  return line.split(',');
}

const NAME = 'Die Zielkurve';

// The point of a target curve that breaks what a target may be, as a German sentence without
// its line, or '' for a sound point. Files and stored rooms are held to the same rule.
function pointFault([frequency, level]) {
  if (!(frequency > 0) || !Number.isFinite(frequency)) return 'Die Frequenz muss über 0 Hz liegen.';
  if (!(Math.abs(level) <= LEVEL_LIMIT_DB)) return `Der Pegel muss zwischen -${LEVEL_LIMIT_DB} und +${LEVEL_LIMIT_DB} dB liegen.`;
  return '';
}

// Reads a target curve written as lines of frequency in Hz and level in dB, as measuring
// programs and spreadsheets write them: comment lines ("*", "#", "//"), a header line before
// the values, further columns after the level. Returns { type: 'curve', points }.
export function parseTargetCurve(text) {
  const points = [];
  for (const { line: number, text: line } of textLines(String(text), NAME, RangeError)) {
    const where = `Zeile ${number}`;
    if (/^(\*|#|\/\/)/.test(line)) continue;
    const fields = fieldsOf(line);
    const frequency = numberOf(fields[0] ?? '');
    const level = numberOf(fields[1] ?? '');
    if (!Number.isFinite(frequency) || !Number.isFinite(level)) {
      // Words before the first value are a header; after it they are a damaged line.
      if (points.length === 0 && !Number.isFinite(frequency)) continue;
      throw new RangeError(`${where}: „${shown(line)}“ ist kein Paar aus Frequenz und Pegel.`);
    }
    const fault = pointFault([frequency, level]);
    if (fault) throw new RangeError(`${where}: ${fault}`);
    if (points.length && frequency <= points[points.length - 1][0]) {
      throw new RangeError(`${where}: Die Frequenzen müssen von Zeile zu Zeile steigen.`);
    }
    points.push([frequency, level]);
  }
  if (points.length < 2) {
    throw new RangeError('Die Datei enthält keine Zielkurve: Es fehlen Zeilen aus Frequenz und Pegel.');
  }
  return { type: 'curve', points };
}

// Whether stored points (a room from local storage, a backup or a room file) make a target curve
// as a file would have to: at least two pairs of numbers, frequencies rising, levels in range,
// no more of them than a file may hold. A stored room is not asked again, so what fails here
// is left out rather than fitted or drawn.
export function validTargetPoints(points) {
  if (!Array.isArray(points) || points.length < 2 || points.length > TEXT_LIMITS.maxRows) return false;
  let previous = 0;
  for (const point of points) {
    if (!Array.isArray(point) || point.length < 2 || typeof point[0] !== 'number' || typeof point[1] !== 'number') return false;
    if (pointFault(point) || !(point[0] > previous)) return false;
    previous = point[0];
  }
  return true;
}
