// A measurement microphone's calibration file and its correction of a measured curve.
//
// Two layouts are in use. USB measurement microphones ship a file whose first line is a quoted
// header ("Sens Factor =-1.378dB, AGain =18dB, SERNO: 7000001") followed by frequency and dB
// pairs, tab- or space-separated, with CRLF line ends. Measurement programs read a generic text
// of frequency, dB and optionally phase, separated by commas, tabs or spaces, in which every
// line that does not start with a number is a comment. Both say how much the microphone reads
// too high at each frequency, so the correction subtracts them.

import { readCurve, TextFormatError } from './text_columns.js';
import { totalDistortion } from './distortion.js';

const NAMES = { name: 'Die Kalibrierdatei', of: 'der Kalibrierdatei' };

// No microphone is off by this much; a file that says so is a measurement (levels around 80 dB)
// picked by mistake, and applying it would shift every curve out of sight.
export const CALIBRATION_LIMIT_DB = 40;

export class CalibrationError extends TextFormatError {
  constructor(message, line) {
    super(message, line);
    this.name = 'CalibrationError';
  }
}

function headerFigures(comments) {
  const header = comments.find((c) => c.text.startsWith('"'));
  if (!header) return {};
  const text = header.text.replace(/^"|"$/g, '');
  const figure = (pattern) => {
    const match = text.match(pattern);
    return match ? Number(match[1].replace(',', '.')) : undefined;
  };
  // One run of blanks, one optional colon, then blanks again: two adjacent `\s*` would split a
  // long run of blanks every possible way before giving up.
  const serial = text.match(/SERNO\s*(?::\s*)?([A-Za-z0-9-]+)/i);
  return {
    header: text,
    sensitivityDb: figure(/Sens\s*Factor\s*=\s*([+-]?\d+(?:[.,]\d+)?)\s*dB/i),
    gainDb: figure(/AGain\s*=\s*([+-]?\d+(?:[.,]\d+)?)\s*dB/i),
    serial: serial ? serial[1] : undefined,
  };
}

// Returns { frequencies, db, phase (degrees, or null when the file has none), header,
// sensitivityDb, gainDb, serial } or throws a CalibrationError whose message names the line.
export function parseCalibration(text) {
  const curve = readCurve(text, NAMES, CalibrationError);
  for (const row of curve.rows) {
    if (Math.abs(row.values[1]) > CALIBRATION_LIMIT_DB) {
      throw new CalibrationError(
        `Zeile ${row.line} der Kalibrierdatei nennt ${row.values[1]} dB; eine Kalibrierung ` +
        `weicht nie mehr als ${CALIBRATION_LIMIT_DB} dB ab. Ist das eine Messung statt einer ` +
        'Kalibrierdatei?', row.line);
    }
  }
  const { frequencies, db, phase } = curve;
  return { frequencies, db, phase, ...headerFigures(curve.comments) };
}

// The file's value at a frequency: interpolated linearly on log frequency between its points
// and held at the first or last value outside its range, since extrapolating a slope the maker
// did not measure would invent a correction.
export function calibrationAt(calibration, frequency, values = calibration.db) {
  const f = calibration.frequencies;
  const last = f.length - 1;
  if (frequency <= f[0]) return values[0];
  if (frequency >= f[last]) return values[last];
  let low = 0;
  let high = last;
  while (high - low > 1) {
    const middle = (low + high) >> 1;
    if (f[middle] <= frequency) low = middle;
    else high = middle;
  }
  const share = Math.log(frequency / f[low]) / Math.log(f[high] / f[low]);
  return values[low] + (values[high] - values[low]) * share;
}

function wrapDegrees(degrees) {
  return degrees - 360 * Math.round(degrees / 360);
}

// The measured levels (dB) on their frequencies with the microphone's error taken out; a phase
// curve (degrees) is corrected too where the file carries phase.
export function applyCalibration(frequencies, db, calibration, phase) {
  const levels = Float64Array.from(db, (v, i) => v - calibrationAt(calibration, frequencies[i]));
  if (!phase || !calibration.phase) return { db: levels, phase: phase ? Float64Array.from(phase) : null };
  const corrected = Float64Array.from(phase, (v, i) =>
    wrapDegrees(v - calibrationAt(calibration, frequencies[i], calibration.phase)));
  return { db: levels, phase: corrected };
}

// A measurement's result with the microphone's error taken out of its magnitude curves, and
// the calibration kept with it so every view drawn from it can correct itself and say so.
// The impulse stays as recorded: the time views show what arrived, and a view that reads a
// spectrum from it corrects that spectrum on its own frequencies.
export function calibratedResult(result, calibration, bassDeviation) {
  const { frequencies, db } = result.response;
  const corrected = applyCalibration(frequencies, db, calibration).db;
  const responses = (result.responses || []).map((levels) =>
    applyCalibration(frequencies, levels, calibration).db);
  return {
    ...result,
    response: { ...result.response, db: corrected },
    responses,
    bassDeviation: bassDeviation ? bassDeviation(frequencies, corrected) : result.bassDeviation,
    calibration,
  };
}

// Harmonic levels relative to the fundamental: the harmonic at k·f was read through the
// microphone's error there, the fundamental through its error at f.
export function calibrateHarmonics(distortion, calibration) {
  const { frequencies } = distortion;
  const harmonics = distortion.harmonics.map((harmonic) => {
    const db = Float64Array.from(harmonic.db, (v, i) => v
      - calibrationAt(calibration, harmonic.order * frequencies[i]) + calibrationAt(calibration, frequencies[i]));
    return { ...harmonic, db, percent: Float64Array.from(db, (v) => 100 * Math.pow(10, v / 20)) };
  });
  return { ...distortion, harmonics, thd: totalDistortion(harmonics, frequencies.length) };
}
