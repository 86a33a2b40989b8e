// The parametric room correction: up to twenty peaking sections per channel, each with its own
// frequency, gain and Q, and optionally a low and a high shelf, fitted so that the measured
// response plus the correction meets the target inside the correction range.
//
// The sections are the cookbook biquads at the output's sample rate, the shapes the sound
// server's built-in filters realise, and the fit's last step rounds every value to what the
// exported files carry (0.1 Hz, 0.1 dB, Q to 0.01), so the prediction is exactly what the
// listener gets.
//
// What is minimised, over the grid points of the correction range:
//     mean of (correction(f) − wanted(f))²
//   + the same for the correction alone within an octave outside the range (it should stay 0)
//   + a steep penalty wherever the correction rises above its ceiling: the overall boost limit
//     everywhere, 0 dB inside a null that is left alone
//   + a tiny penalty on the gains, which picks the smallest among equally good fits.
// wanted(f) = target(f) + level − measured(f), held within the overall boost and the cut limit,
// with the level the median of measured − target over the range (as in the band fit: a deep
// notch must not drag the whole target down). Sections are placed one at a time where the
// remaining error is largest, each followed by a damped Gauss-Newton (Levenberg-Marquardt) run
// over all sections with their values kept inside the limits.

import { averageResponses, bassDeviation, logFrequencyGrid, smoothCurve } from '../dsp/analysis.js';
import { biquadCoefficients, filtersResponseDb, frequencyGrid, magnitudeDb } from './biquad.js';
import { targetCurve } from './target.js';
import { SHELF_Q, clamp, correctionSettings } from './correction_settings.js';
import { findNulls, inNull } from './nulls.js';
import { HEADROOM_LOWEST_HZ, checkFrequencies, preampFor } from './headroom.js';

// Inside a null the fit aims at no boost at all, but only with the weight of an ordinary point:
// correcting a broad dip beside it may spill a little boost into it, which fills nothing.
const NULL_HINGE_WEIGHT = 1;

const OUTSIDE_OCTAVES = 1;
const HEADROOM_POINTS_PER_OCTAVE = 12;
const HINGE_WEIGHT = 100;
const GAIN_PENALTY = 1e-4;
// A further section is placed only where the remaining error is larger than this, and kept only
// when it lowers the error measure by more than the share below.
const PLACE_ABOVE_DB = 0.4;
const KEEP_GAIN_SHARE = 0.01;
const PLACE_ITERATIONS = 8;
const FINAL_ITERATIONS = 60;
const LIMIT_ATTEMPTS = 80;
const CONVERGED_SHARE = 1e-5;
const STEP = { lnF: 1e-4, gain: 1e-3, lnQ: 1e-4 };
// The fit looks at no more points per octave than this: the narrowest section (Q 10) is a
// seventh of an octave wide, and the response it meets is smoothed.
const FIT_POINTS_PER_OCTAVE = 24;

function median(values) {
  const sorted = Float64Array.from(values).sort();
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The points the fit looks at, each with what it wants there (weight 0: nothing) and the
// ceiling the correction should stay under (with the weight of going over it).
function buildModel(frequencies, measured, reference, nulls, settings) {
  const freqs = [];
  const want = [];
  const weight = [];
  const upper = [];
  const hinge = [];
  const [lowest, highest] = [settings.lowestHz, settings.highestHz];
  const outsideLow = lowest / Math.pow(2, OUTSIDE_OCTAVES);
  const outsideHigh = highest * Math.pow(2, OUTSIDE_OCTAVES);
  let fitted = 0;
  let previous = 0;
  for (let i = 0; i < frequencies.length; i++) {
    const f = frequencies[i];
    if (f < outsideLow || f > outsideHigh) continue;
    if (previous && Math.log2(f / previous) < 1 / FIT_POINTS_PER_OCTAVE - 1e-9) continue;
    previous = f;
    freqs.push(f);
    if (inNull(nulls, f)) {
      want.push(0);
      weight.push(0);
      upper.push(0);
      hinge.push(NULL_HINGE_WEIGHT);
    } else if (f >= lowest && f <= highest) {
      want.push(clamp(reference[i] - measured[i], [-settings.maxCutDb, settings.maxTotalBoostDb]));
      weight.push(1);
      upper.push(settings.maxTotalBoostDb);
      hinge.push(HINGE_WEIGHT);
      fitted++;
    } else {
      want.push(0);
      weight.push(1);
      upper.push(settings.maxTotalBoostDb);
      hinge.push(HINGE_WEIGHT);
    }
  }
  // Headroom is needed wherever the correction boosts, also outside the measured grid.
  const headroomTop = settings.sampleRate * 0.45;
  for (const f of logFrequencyGrid({ lowest: HEADROOM_LOWEST_HZ, highest: headroomTop,
    pointsPerOctave: HEADROOM_POINTS_PER_OCTAVE })) {
    if (f >= outsideLow && f <= outsideHigh) continue;
    freqs.push(f);
    want.push(0);
    weight.push(0);
    upper.push(settings.maxTotalBoostDb);
    hinge.push(HINGE_WEIGHT);
  }
  if (fitted < 4) throw new RangeError('Die Messung deckt den Korrekturbereich nicht ab.');
  const frequencyArray = Float64Array.from(freqs);
  return {
    frequencies: frequencyArray,
    grid: frequencyGrid(frequencyArray, settings.sampleRate),
    want: Float64Array.from(want),
    weight: Float64Array.from(weight),
    upper: Float64Array.from(upper),
    hinge: Float64Array.from(hinge),
    norm: fitted,
    bounds: {
      lnF: [Math.log(lowest), Math.log(highest)],
      gain: [-settings.maxCutDb, settings.maxBoostDb],
      lnQ: [Math.log(settings.minQ), Math.log(settings.maxQ)],
    },
  };
}

function paramsOf(section) {
  return section.type === 'peaking' ? ['lnF', 'gain', 'lnQ'] : ['lnF', 'gain'];
}

function sectionResponse(section, model, out) {
  return magnitudeDb(biquadCoefficients(section.type, Math.exp(section.lnF), section.gain,
    Math.exp(section.lnQ), model.grid.sampleRate), model.grid, out);
}

function objective(total, sections, model) {
  let sum = 0;
  for (let i = 0; i < total.length; i++) {
    const w = model.weight[i];
    if (w) {
      const d = total[i] - model.want[i];
      sum += w * d * d;
    }
    const over = total[i] - model.upper[i];
    if (over > 0) sum += model.hinge[i] * over * over;
  }
  let gains = 0;
  for (const s of sections) gains += s.gain * s.gain;
  return sum / model.norm + GAIN_PENALTY * gains;
}

// Solves the symmetric positive definite system a·x = b in place by Cholesky.
function choleskySolve(a, b) {
  const n = b.length;
  for (let j = 0; j < n; j++) {
    let d = a[j][j];
    for (let k = 0; k < j; k++) d -= a[j][k] * a[j][k];
    d = Math.sqrt(Math.max(d, 1e-15));
    a[j][j] = d;
    for (let i = j + 1; i < n; i++) {
      let s = a[i][j];
      for (let k = 0; k < j; k++) s -= a[i][k] * a[j][k];
      a[i][j] = s / d;
    }
  }
  const x = Float64Array.from(b);
  for (let i = 0; i < n; i++) {
    for (let k = 0; k < i; k++) x[i] -= a[i][k] * x[k];
    x[i] /= a[i][i];
  }
  for (let i = n - 1; i >= 0; i--) {
    for (let k = i + 1; k < n; k++) x[i] -= a[k][i] * x[k];
    x[i] /= a[i][i];
  }
  return x;
}

// A state: the sections, each one's response on the model's points, and their sum.
function makeState(model) {
  return { sections: [], responses: [], total: new Float64Array(model.frequencies.length) };
}

function sumResponses(state) {
  state.total.fill(0);
  for (const response of state.responses) {
    for (let i = 0; i < response.length; i++) state.total[i] += response[i];
  }
}

// Levenberg-Marquardt over the sections named by `active` (indices), with every value projected
// back into its limits after each step.
function optimise(state, model, active, iterations) {
  const m = model.frequencies.length;
  const params = [];
  for (const k of active) for (const name of paramsOf(state.sections[k])) params.push({ k, name });
  const n = params.length;
  if (n === 0) return;
  let current = objective(state.total, state.sections, model);
  let damping = 1e-3;
  const scratch = new Float64Array(m);
  const columns = params.map(() => new Float64Array(m));
  for (let iteration = 0; iteration < iterations; iteration++) {
    params.forEach(({ k, name }, p) => {
      const section = state.sections[k];
      const moved = { ...section, [name]: section[name] + STEP[name] };
      sectionResponse(moved, model, scratch);
      const base = state.responses[k];
      const column = columns[p];
      for (let i = 0; i < m; i++) column[i] = (scratch[i] - base[i]) / STEP[name];
    });
    const factor = new Float64Array(m);
    const curvature = new Float64Array(m);
    for (let i = 0; i < m; i++) {
      const over = state.total[i] - model.upper[i];
      factor[i] = model.weight[i] * (state.total[i] - model.want[i]) + (over > 0 ? model.hinge[i] * over : 0);
      curvature[i] = model.weight[i] + (over > 0 ? model.hinge[i] : 0);
    }
    const hessian = Array.from({ length: n }, () => new Float64Array(n));
    const gradient = new Float64Array(n);
    for (let p = 0; p < n; p++) {
      const cp = columns[p];
      let g = 0;
      for (let i = 0; i < m; i++) g += cp[i] * factor[i];
      gradient[p] = g / model.norm;
      for (let q = 0; q <= p; q++) {
        const cq = columns[q];
        let h = 0;
        for (let i = 0; i < m; i++) h += curvature[i] * cp[i] * cq[i];
        hessian[p][q] = hessian[q][p] = h / model.norm;
      }
      if (params[p].name === 'gain') {
        hessian[p][p] += GAIN_PENALTY;
        gradient[p] += GAIN_PENALTY * state.sections[params[p].k].gain;
      }
    }
    let accepted = false;
    while (damping < 1e8) {
      const system = hessian.map((row, p) => Float64Array.from(row, (v, q) => (p === q ? v * (1 + damping) + 1e-12 : v)));
      const step = choleskySolve(system, Float64Array.from(gradient, (g) => -g));
      const trial = state.sections.map((s) => ({ ...s }));
      params.forEach(({ k, name }, p) => {
        trial[k][name] = clamp(trial[k][name] + step[p], model.bounds[name]);
      });
      const responses = state.responses.slice();
      for (const k of active) responses[k] = sectionResponse(trial[k], model, new Float64Array(m));
      const total = new Float64Array(m);
      for (const response of responses) for (let i = 0; i < m; i++) total[i] += response[i];
      const value = objective(total, trial, model);
      if (value < current) {
        const gain = current - value;
        Object.assign(state, { sections: trial, responses, total });
        current = value;
        damping = Math.max(damping / 3, 1e-9);
        // Steps that win almost nothing end the run: the rounding to tenths of a dB and
        // hundredths of Q that follows would undo them anyway.
        accepted = gain > CONVERGED_SHARE * current;
        break;
      }
      damping *= 4;
    }
    if (!accepted) break;
  }
}

// Q of a peaking section whose half-gain points lie `octaves` apart (the cookbook's bandwidth).
function qOfBandwidth(octaves) {
  return 1 / (2 * Math.sinh((Math.LN2 / 2) * octaves));
}

// Where the remaining error is largest: its place, height and the width of its lobe.
function largestError(state, model) {
  let best = -1;
  let largest = 0;
  for (let i = 0; i < model.want.length; i++) {
    if (model.weight[i] === 0 || model.frequencies[i] < Math.exp(model.bounds.lnF[0]) - 1e-9 ||
      model.frequencies[i] > Math.exp(model.bounds.lnF[1]) + 1e-9) continue;
    const error = model.want[i] - state.total[i];
    if (Math.abs(error) > Math.abs(largest)) {
      largest = error;
      best = i;
    }
  }
  if (best < 0) return null;
  // The lobe: neighbours whose error has the same sign and at least half the height. The
  // model's points rise in frequency up to the first headroom point, which has no weight.
  const half = Math.abs(largest) / 2;
  const same = (i) => i >= 0 && i < model.want.length && model.weight[i] > 0 &&
    (model.want[i] - state.total[i]) * Math.sign(largest) >= half;
  let left = best;
  let right = best;
  while (same(left - 1)) left--;
  while (same(right + 1)) right++;
  const octaves = Math.max(Math.log2(model.frequencies[right] / model.frequencies[left]), 1 / 24);
  return { frequency: model.frequencies[best], error: largest, octaves };
}

function addSection(state, model, section) {
  state.sections.push(section);
  state.responses.push(sectionResponse(section, model, new Float64Array(model.frequencies.length)));
  sumResponses(state);
}

function removeLast(state) {
  state.sections.pop();
  state.responses.pop();
  sumResponses(state);
}

function roundSection(section, model) {
  const [lowF, highF] = model.bounds.lnF.map(Math.exp);
  const [lowQ, highQ] = model.bounds.lnQ.map(Math.exp);
  const frequency = clamp(Math.round(Math.exp(section.lnF) * 10) / 10, [Math.ceil(lowF * 10) / 10, Math.floor(highF * 10) / 10]);
  const gainDb = clamp(Math.round(section.gain * 10) / 10, model.bounds.gain);
  const q = section.type === 'peaking'
    ? clamp(Math.round(Math.exp(section.lnQ) * 100) / 100, [Math.ceil(lowQ * 100) / 100, Math.floor(highQ * 100) / 100])
    : SHELF_Q;
  return { type: section.type, frequency, gainDb: gainDb === 0 ? 0 : gainDb, q };
}

// Rounds the sections and holds the result to the overall boost: where rounding or the sum of
// neighbours overshoots, the boosting sections that cause it are lowered a little at a time
// until it fits.
function finalFilters(state, model, settings) {
  const sections = state.sections.map((s) => ({ ...s }));
  for (let attempt = 0; attempt < LIMIT_ATTEMPTS; attempt++) {
    const filters = sections.map((s) => roundSection(s, model)).filter((f) => f.gainDb !== 0);
    const frequencies = checkFrequencies(filters, settings.sampleRate);
    const total = filtersResponseDb(filters, frequencies, settings.sampleRate);
    const offenders = new Set();
    frequencies.forEach((f, i) => {
      if (total[i] <= settings.maxTotalBoostDb + 1e-9) return;
      sections.forEach((s, k) => {
        if (s.gain <= 0) return;
        const [own] = filtersResponseDb([roundSection(s, model)], Float64Array.of(f), settings.sampleRate);
        if (own > 0.05) offenders.add(k);
      });
    });
    if (offenders.size === 0) return filters.sort((a, b) => a.frequency - b.frequency);
    for (const k of offenders) sections[k].gain = Math.max(0, sections[k].gain * 0.95 - 0.02);
  }
  throw new Error('Die Korrektur lässt sich nicht in den Grenzen halten.');
}

// Fits one channel. frequencies/db: the measured response on a logarithmic grid; options: see
// CORRECTION_DEFAULTS (correction_settings.js), and target: { type: 'flat' | 'house' | 'curve', … } (target.js).
export function fitParametric(frequencies, db, options = {}) {
  const settings = correctionSettings(options);
  const measured = smoothCurve(frequencies, db, settings.smoothing);
  const target = targetCurve(frequencies, settings.target);
  const range = [settings.lowestHz, settings.highestHz];
  const inRange = [];
  for (let i = 0; i < frequencies.length; i++) {
    if (frequencies[i] >= range[0] && frequencies[i] <= range[1]) inRange.push(measured[i] - target[i]);
  }
  if (inRange.length < 4) throw new RangeError('Die Messung deckt den Korrekturbereich nicht ab.');
  const level = median(inRange);
  const reference = Float64Array.from(target, (v) => v + level);
  const nulls = findNulls(frequencies, db, reference, range, settings.smoothing);
  const model = buildModel(frequencies, measured, reference, nulls, settings);

  const state = makeState(model);
  const all = () => state.sections.map((_, k) => k);
  if (settings.lowShelf) addSection(state, model, { type: 'lowshelf', lnF: Math.log(Math.min(range[0] * 2, range[1])), gain: 0, lnQ: Math.log(SHELF_Q) });
  if (settings.highShelf) addSection(state, model, { type: 'highshelf', lnF: Math.log(Math.max(range[1] / 2, range[0])), gain: 0, lnQ: Math.log(SHELF_Q) });
  if (state.sections.length) optimise(state, model, all(), PLACE_ITERATIONS * 2);
  for (let placed = 0; placed < settings.filterCount; placed++) {
    const spot = largestError(state, model);
    if (!spot || Math.abs(spot.error) < PLACE_ABOVE_DB) break;
    const before = objective(state.total, state.sections, model);
    addSection(state, model, {
      type: 'peaking',
      lnF: Math.log(spot.frequency),
      gain: clamp(spot.error, model.bounds.gain),
      lnQ: clamp(Math.log(qOfBandwidth(spot.octaves)), model.bounds.lnQ),
    });
    optimise(state, model, [state.sections.length - 1], PLACE_ITERATIONS);
    optimise(state, model, all(), PLACE_ITERATIONS);
    if (objective(state.total, state.sections, model) > before * (1 - KEEP_GAIN_SHARE)) {
      removeLast(state);
      break;
    }
  }
  optimise(state, model, all(), FINAL_ITERATIONS);

  const filters = finalFilters(state, model, settings);
  const correction = filtersResponseDb(filters, frequencies, settings.sampleRate);
  const predicted = Float64Array.from(measured, (v, i) => v + correction[i]);
  let square = 0;
  let count = 0;
  let worst = 0;
  frequencies.forEach((f, i) => {
    if (f < range[0] || f > range[1] || inNull(nulls, f)) return;
    const d = predicted[i] - reference[i];
    square += d * d;
    count++;
    worst = Math.max(worst, Math.abs(d));
  });
  return {
    filters,
    preampDb: preampFor(filters, settings.sampleRate),
    sampleRate: settings.sampleRate,
    level,
    range,
    nulls,
    measured,
    target: reference,
    correction,
    // Without the preamp: the preamp lowers everything alike, and the curves stay comparable
    // with the measurement and the target at its level.
    predicted,
    residual: { rmsDb: Math.sqrt(square / Math.max(count, 1)), worstDb: worst },
    deviation: { before: bassDeviation(frequencies, db), predicted: bassDeviation(frequencies, predicted) },
  };
}

// Fits both channels. responses: { left, right } on the same grid (right may be missing). By
// default the two are averaged (as power) and both get the same filters; with separate: true
// each gets its own. The preamp is shared so the balance stays as it was.
export function fitCorrection(frequencies, responses, options = {}) {
  const settings = correctionSettings(options);
  const left = responses.left;
  const right = responses.right ?? left;
  if (!left) throw new RangeError('Keine Messung für die Raumkorrektur.');
  let channels;
  if (settings.separate && right !== left) {
    channels = { left: fitParametric(frequencies, left, settings), right: fitParametric(frequencies, right, settings) };
  } else {
    const both = fitParametric(frequencies, right === left ? left : averageResponses([left, right]), settings);
    channels = { left: both, right: both };
  }
  const preampDb = Math.min(channels.left.preampDb, channels.right.preampDb);
  return {
    settings,
    channels,
    filterSet: {
      sampleRate: settings.sampleRate,
      preampDb,
      left: channels.left.filters,
      right: channels.right.filters,
    },
  };
}
