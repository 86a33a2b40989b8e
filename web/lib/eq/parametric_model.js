// What the parametric room correction minimises, for one seat or several at once.
//
// Every seat is corrected towards its own level: wanted_s(f) = target(f) + level_s − measured_s(f),
// held within the cut limit and the overall boost, with level_s the median of measured − target
// over the range (a deep notch must not drag the target down). One correction C(f) serves all
// seats, so over the points of the correction range the fit minimises
//     mean over seats and points of (C(f) − wanted_s(f))²
//   + the same for C alone within an octave outside the range (it should stay 0)
//   + steep penalties wherever C rises above its ceiling (the overall boost everywhere, 0 dB
//     inside a seat's null) or cuts into a seat's null, which would only deepen it
//   + a tiny penalty on the gains, which picks the smallest among equally good fits.
// The squares of all seats at a point add up to one square about their mean plus a part no
// correction can change, so the model keeps per point the seats' mean wish and how many seats
// have one: fitting three seats costs what fitting one does.

import { averageResponses, logFrequencyGrid, smoothCurve } from '../dsp/analysis.js';
import { biquadCoefficients, frequencyGrid, magnitudeDb } from './biquad.js';
import { clamp } from './correction_settings.js';
import { targetCurve } from './target.js';
import { findNulls, inNull } from './nulls.js';
import { HEADROOM_LOWEST_HZ } from './headroom.js';

// Inside a null the fit aims at no boost at all, but only with the weight of an ordinary point:
// correcting a broad dip beside it may spill a little boost into it, which fills nothing.
const NULL_CEILING_WEIGHT = 1;
// A cut reaching into a null deepens a hole the listener already hears: where no seat wishes
// for anything else it is held off as firmly as the overall boost, with a little room for a
// neighbour's skirt. In a set of seats a null at one seat beside a mode that booms at the
// others counts as that seat's wish for no change, weighed like any other seat's wish, so
// the mode is still cut for the rest.
const NULL_FLOOR_DB = -0.5;
const NULL_FLOOR_WEIGHT = 1000;
const SHARED_NULL_FLOOR_WEIGHT = 1;
// What the finished, rounded filters may take from a null where every seat has one.
export const NULL_DEEPEN_LIMIT_DB = 1;
const HINGE_WEIGHT = 100;
export const GAIN_PENALTY = 1e-4;
const OUTSIDE_OCTAVES = 1;
const HEADROOM_POINTS_PER_OCTAVE = 12;
// The fit looks at no more points per octave than this: the narrowest section (Q 10) is a
// seventh of an octave wide, and the response it meets is smoothed.
const FIT_POINTS_PER_OCTAVE = 24;

export const NO_COVERAGE_TEXT = 'Die Messung deckt den Korrekturbereich nicht ab.';

function median(values) {
  const sorted = Float64Array.from(values).sort();
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// One seat as the fit sees it: its smoothed response, its level, the target at that level and
// its nulls.
export function seatBasis(frequencies, db, settings) {
  const measured = smoothCurve(frequencies, db, settings.smoothing);
  const target = targetCurve(frequencies, settings.target);
  const range = [settings.lowestHz, settings.highestHz];
  const inRange = [];
  for (let i = 0; i < frequencies.length; i++) {
    if (frequencies[i] >= range[0] && frequencies[i] <= range[1]) inRange.push(measured[i] - target[i]);
  }
  if (inRange.length < 4) throw new RangeError(NO_COVERAGE_TEXT);
  const level = median(inRange);
  const reference = Float64Array.from(target, (v) => v + level);
  const nulls = findNulls(frequencies, db, reference, range, settings.smoothing);
  return { measured, level, reference, nulls };
}

// Where one correction has to serve seats that differ, their wishes can cancel where the
// seats' average still booms: a mode loud at one seat and in a dip at the next. What the
// listeners hear together is held to at most this much above the target (1/6 octave).
// It holds also between the seats' nulls, where no seat has a wish of its own.
export const AVERAGE_PEAK_DB = 1;
const PEAK_WEIGHT = 10;
const AVERAGE_SMOOTHING = 6;

// The highest correction that keeps the seats' power average within AVERAGE_PEAK_DB of the
// target at the average's own level, per grid point.
function averageCeiling(frequencies, seats, settings) {
  // One seat is its own average, and its own wish already holds its peaks down.
  if (seats.length === 1) return new Float64Array(frequencies.length).fill(Infinity);
  const average = averageResponses(seats.map((seat) => seat.measured));
  const basis = seatBasis(frequencies, average, { ...settings, smoothing: AVERAGE_SMOOTHING });
  return Float64Array.from(basis.measured, (v, i) => basis.reference[i] + AVERAGE_PEAK_DB - v);
}

// The points the fit looks at, each with the seats' mean wish and its weight (the share of
// seats that have one there), and the ceilings and floor with their weights. seats: from seatBasis.
export function buildModel(frequencies, seats, settings) {
  const count = seats.length;
  const ceiling = averageCeiling(frequencies, seats, settings);
  const columns = { freqs: [], want: [], weight: [], upper: [], hinge: [], nullHinge: [], floorHinge: [], peakUpper: [], protectedNulls: [] };
  let unchangeable = 0;
  const push = (f, want, weight, fixed, hinge, nullShare, peakUpper = Infinity) => {
    unchangeable += fixed;
    const floorWeight = weight > 0 ? SHARED_NULL_FLOOR_WEIGHT : NULL_FLOOR_WEIGHT;
    if (nullShare > 0 && weight === 0) columns.protectedNulls.push(f);
    columns.freqs.push(f);
    columns.want.push(want);
    columns.weight.push(weight);
    columns.upper.push(settings.maxTotalBoostDb);
    columns.peakUpper.push(peakUpper);
    columns.hinge.push(hinge);
    columns.nullHinge.push(NULL_CEILING_WEIGHT * nullShare);
    columns.floorHinge.push(floorWeight * nullShare);
  };
  const [lowest, highest] = [settings.lowestHz, settings.highestHz];
  const outsideLow = lowest / Math.pow(2, OUTSIDE_OCTAVES);
  const outsideHigh = highest * Math.pow(2, OUTSIDE_OCTAVES);
  let fitted = 0;
  let previous = 0;
  for (let i = 0; i < frequencies.length; i++) {
    const f = frequencies[i];
    if (f < outsideLow || f > outsideHigh) continue;
    // A null keeps every point of the grid: the skirt of a cut beside it changes fast there.
    const nearNull = seats.some((seat) => inNull(seat.nulls, f));
    if (!nearNull && previous && Math.log2(f / previous) < 1 / FIT_POINTS_PER_OCTAVE - 1e-9) continue;
    previous = f;
    if (f < lowest || f > highest) {
      push(f, 0, 1, 0, HINGE_WEIGHT, 0);
      continue;
    }
    let wishing = 0;
    let sum = 0;
    let squares = 0;
    for (const seat of seats) {
      if (inNull(seat.nulls, f)) continue;
      const want = clamp(seat.reference[i] - seat.measured[i], [-settings.maxCutDb, settings.maxTotalBoostDb]);
      wishing++;
      sum += want;
      squares += want * want;
    }
    const mean = wishing ? sum / wishing : 0;
    push(f, mean, wishing / count, (squares - wishing * mean * mean) / count,
      (HINGE_WEIGHT * wishing) / count, (count - wishing) / count, ceiling[i]);
    if (wishing) fitted++;
  }
  // Headroom is needed wherever the correction boosts, also outside the measured grid.
  for (const f of logFrequencyGrid({ lowest: HEADROOM_LOWEST_HZ, highest: settings.sampleRate * 0.45,
    pointsPerOctave: HEADROOM_POINTS_PER_OCTAVE })) {
    if (f >= outsideLow && f <= outsideHigh) continue;
    push(f, 0, 0, 0, HINGE_WEIGHT, 0);
  }
  if (fitted < 4) throw new RangeError(NO_COVERAGE_TEXT);
  const frequencyArray = Float64Array.from(columns.freqs);
  const model = {
    frequencies: frequencyArray,
    grid: frequencyGrid(frequencyArray, settings.sampleRate),
    norm: fitted,
    // How far the seats differ from each other: part of the deviation, but no correction
    // changes it, so the objective leaves it out and its shares compare fits.
    unchangeable: unchangeable / fitted,
    // Where every seat has a null: no cut may reach in there (see finalFilters).
    protectedNulls: Float64Array.from(columns.protectedNulls),
    bounds: {
      lnF: [Math.log(lowest), Math.log(highest)],
      gain: [-settings.maxCutDb, settings.maxBoostDb],
      lnQ: [Math.log(settings.minQ), Math.log(settings.maxQ)],
    },
  };
  for (const key of ['want', 'weight', 'upper', 'hinge', 'nullHinge', 'floorHinge', 'peakUpper']) {
    model[key] = Float64Array.from(columns[key]);
  }
  return model;
}

// A section's response in dB on the model's points; sections carry lnF, gain and lnQ.
export function sectionResponse(section, model, out = new Float64Array(model.frequencies.length)) {
  return magnitudeDb(biquadCoefficients(section.type, Math.exp(section.lnF), section.gain,
    Math.exp(section.lnQ), model.grid.sampleRate), model.grid, out);
}

// One point's share of the objective, and what the optimiser needs of it: the derivative of
// the share by the correction there (halved) and its curvature, written into `out` as
// [value, slope, curvature] (the fit asks for this millions of times; nothing is allocated).
export function pointTerms(model, i, c, out) {
  const w = model.weight[i];
  const d = c - model.want[i];
  let value = w * d * d;
  let slope = w * d;
  let curvature = w;
  const over = c - model.upper[i];
  if (over > 0) {
    value += model.hinge[i] * over * over;
    slope += model.hinge[i] * over;
    curvature += model.hinge[i];
  }
  const above = c - model.peakUpper[i];
  if (above > 0) {
    value += PEAK_WEIGHT * above * above;
    slope += PEAK_WEIGHT * above;
    curvature += PEAK_WEIGHT;
  }
  if (model.nullHinge[i] > 0) {
    if (c > 0) {
      value += model.nullHinge[i] * c * c;
      slope += model.nullHinge[i] * c;
      curvature += model.nullHinge[i];
    }
    const under = NULL_FLOOR_DB - c;
    if (under > 0) {
      value += model.floorHinge[i] * under * under;
      slope -= model.floorHinge[i] * under;
      curvature += model.floorHinge[i];
    }
  }
  out[0] = value;
  out[1] = slope;
  out[2] = curvature;
  return out;
}

// The objective for the correction `total` (dB on the model's points) made of sections whose
// gains are `gains`.
export function objective(total, gains, model) {
  const terms = new Float64Array(3);
  let sum = 0;
  for (let i = 0; i < total.length; i++) sum += pointTerms(model, i, total[i], terms)[0];
  let penalty = 0;
  for (const gain of gains) penalty += gain * gain;
  return sum / model.norm + GAIN_PENALTY * penalty;
}

// The objective of a finished filter list ({ type, frequency, gainDb, q }), so that fits made
// in other ways can be compared on the same terms.
export function filtersObjective(filters, model) {
  const total = new Float64Array(model.frequencies.length);
  const one = new Float64Array(total.length);
  for (const f of filters) {
    sectionResponse({ type: f.type, lnF: Math.log(f.frequency), gain: f.gainDb, lnQ: Math.log(f.q) }, model, one);
    for (let i = 0; i < total.length; i++) total[i] += one[i];
  }
  return objective(total, filters.map((f) => f.gainDb), model);
}
