// The page's text importers as fuzz targets: each reads any text either to a result that keeps
// the importer's promises or to its own German refusal, in time bounded by the text's size.
// fuzz/corpus/<target>/ holds each target's kept inputs, as for the libFuzzer targets beside.

import { parseCalibration, CalibrationError } from '../web/lib/dsp/calibration.js';
import { parseMeasurementText, MeasurementTextError } from '../web/lib/dsp/measurement_text.js';
import { LEVEL_LIMIT_DB } from '../web/lib/dsp/text_columns.js';
import { parseFilterText } from '../web/lib/eq/exports.js';
import { parseTargetCurve } from '../web/lib/eq/target.js';

// A linear parse takes well under a microsecond per character even on a loaded machine; the
// allowance is generous so that only a parse that grows faster than its input runs over.
export function timeBoundMs(length) {
  return 50 + length / 500;
}

function rising(values, what) {
  for (let i = 0; i < values.length; i++) {
    if (!(Number.isFinite(values[i]) && values[i] > 0 && (i === 0 || values[i] > values[i - 1]))) {
      throw new Error(`${what}: frequency ${values[i]} at ${i} is not positive and rising`);
    }
  }
}

function levels(values, limit, what) {
  for (const value of values) {
    if (!(Math.abs(value) <= limit)) throw new Error(`${what}: level ${value} outside ±${limit} dB`);
  }
}

function curve(result, what) {
  rising(result.frequencies, what);
  levels(result.db, LEVEL_LIMIT_DB, what);
  if (result.frequencies.length < 2 || result.db.length !== result.frequencies.length) throw new Error(`${what}: columns differ`);
  if (result.phase && result.phase.length !== result.db.length) throw new Error(`${what}: phase column differs`);
}

export const TARGETS = {
  calibration_text: {
    parse: parseCalibration,
    refusal: (error) => error instanceof CalibrationError,
    check: (result) => curve(result, 'calibration'),
  },
  measurement_text: {
    parse: parseMeasurementText,
    refusal: (error) => error instanceof MeasurementTextError,
    check: (result) => curve(result, 'measurement'),
  },
  filter_text: {
    parse: parseFilterText,
    // Its refusals are RangeErrors that name the line or the file.
    refusal: (error) => error instanceof RangeError && /^(Zeile \d+: |In der Datei|Die Filterdatei)/.test(error.message),
    check: (set) => {
      if (!Number.isFinite(set.preampDb)) throw new Error(`filter text: preamp ${set.preampDb}`);
      for (const filter of [...set.left, ...set.right]) {
        const { frequency, gainDb, q } = filter;
        if (!(frequency >= 10 && frequency <= 24000 && gainDb <= 20 && Number.isFinite(gainDb) && q > 0 && q <= 100)) {
          throw new Error(`filter text: filter out of range ${JSON.stringify(filter)}`);
        }
      }
      if (set.left.length > 32 || set.right.length > 32) throw new Error('filter text: more than 32 filters');
    },
  },
  target_curve: {
    parse: parseTargetCurve,
    refusal: (error) => error instanceof RangeError && /^(Zeile \d+: |Die Datei enthält|Die Zielkurve)/.test(error.message),
    check: ({ points }) => {
      rising(points.map(([frequency]) => frequency), 'target');
      levels(points.map(([, level]) => level), LEVEL_LIMIT_DB, 'target');
    },
  },
};

function timedRun(name, text) {
  const { parse, refusal, check } = TARGETS[name];
  const start = process.hrtime.bigint();
  let fault = '';
  try {
    check(parse(text));
  } catch (error) {
    if (!refusal(error)) fault = `${error.name}: ${error.message}`.slice(0, 300);
  }
  return { fault, ms: Number(process.hrtime.bigint() - start) / 1e6 };
}

// Runs one input. Returns '' when the importer kept its promises, otherwise what it broke. A
// parse over its time is tried twice more, since a busy machine stalls one now and then and a
// parse that grows faster than its input is slow every time.
export function runOne(name, text) {
  let { fault, ms } = timedRun(name, text);
  for (let retry = 0; !fault && retry < 2 && ms > timeBoundMs(text.length); retry++) {
    ms = Math.min(ms, timedRun(name, text).ms);
  }
  if (!fault && ms > timeBoundMs(text.length)) {
    fault = `took ${ms.toFixed(0)} ms for ${text.length} characters (bound ${timeBoundMs(text.length).toFixed(0)} ms)`;
  }
  return fault;
}
