// The parametric room correction: up to twenty peaking sections per channel, each with its own
// frequency, gain and Q, and optionally a low and a high shelf, fitted so that the measured
// response plus the correction meets the target inside the correction range.
//
// The sections are the cookbook biquads at the output's sample rate, the shapes the sound
// server's built-in filters realise, and the fit's last step rounds every value to what the
// exported files carry (0.1 Hz, 0.1 dB, Q to 0.01), so the prediction is exactly what the
// listener gets.
//
// What is minimised is described in parametric_model.js: every seat of a set against its own
// level, one correction for all. Sections are placed one at a time where the largest error is
// left that a section may still correct (a dip already at the boost limit or a null is passed
// over, not a reason to stop), each followed by a damped Gauss-Newton (Levenberg-Marquardt) run
// over all sections with their values kept inside the limits; a placement that does not pay
// is taken back and its place not tried again.

import { averageResponses, bassDeviation } from '../dsp/analysis.js';
import { filtersResponseDb } from './biquad.js';
import { SHELF_Q, clamp, correctionSettings } from './correction_settings.js';
import { inNull } from './nulls.js';
import { checkFrequencies, preampFor } from './headroom.js';
import { GAIN_PENALTY, NULL_DEEPEN_LIMIT_DB, buildModel, objective, pointTerms, sectionResponse, seatBasis } from './parametric_model.js';
import { seatSpread } from './seat_spread.js';

// A further section is placed only where the remaining correctable error is larger than this,
// and kept only when it lowers the error measure by more than the share below.
const PLACE_ABOVE_DB = 0.4;
const KEEP_GAIN_SHARE = 0.01;
// How many of the largest lobes of error a placement tries a section at.
const PLACE_CANDIDATES = 4;
// At most this many sections are moved after all are placed, each only when the error falls
// by more than the share below.
const REFINE_ROUNDS = 4;
const REFINE_GAIN_SHARE = 0.002;
// Two sections closer than this are tried as one.
const MERGE_OCTAVES = 1 / 6;
// A placement that did not pay rules out its neighbourhood for later ones.
const TRIED_OCTAVES = 1 / 6;
const PLACE_ITERATIONS = 15;
const FINAL_ITERATIONS = 60;
const LIMIT_ATTEMPTS = 80;
const CONVERGED_SHARE = 1e-5;
const STEP = { lnF: 1e-4, gain: 1e-3, lnQ: 1e-4 };

function paramsOf(section) {
  return section.type === 'peaking' ? ['lnF', 'gain', 'lnQ'] : ['lnF', 'gain'];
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

const gainsOf = (sections) => sections.map((s) => s.gain);

function stateObjective(state, model) {
  return objective(state.total, gainsOf(state.sections), model);
}

// Levenberg-Marquardt over the sections named by `active` (indices), with every value projected
// back into its limits after each step.
function optimise(state, model, active, iterations) {
  const m = model.frequencies.length;
  const params = [];
  for (const k of active) for (const name of paramsOf(state.sections[k])) params.push({ k, name });
  const n = params.length;
  if (n === 0) return;
  let current = stateObjective(state, model);
  let damping = 1e-3;
  const scratch = new Float64Array(m);
  const columns = params.map(() => new Float64Array(m));
  const factor = new Float64Array(m);
  const curvature = new Float64Array(m);
  const terms = new Float64Array(3);
  const hessian = Array.from({ length: n }, () => new Float64Array(n));
  const system = Array.from({ length: n }, () => new Float64Array(n));
  const gradient = new Float64Array(n);
  const descent = new Float64Array(n);
  const moved = { type: '', lnF: 0, gain: 0, lnQ: 0 };
  for (let iteration = 0; iteration < iterations; iteration++) {
    for (let p = 0; p < n; p++) {
      const { k, name } = params[p];
      Object.assign(moved, state.sections[k]);
      moved[name] += STEP[name];
      sectionResponse(moved, model, scratch);
      const base = state.responses[k];
      const column = columns[p];
      for (let i = 0; i < m; i++) column[i] = (scratch[i] - base[i]) / STEP[name];
    }
    // Only points that weigh in count: most headroom points lie under their ceiling.
    let used = 0;
    for (let i = 0; i < m; i++) {
      pointTerms(model, i, state.total[i], terms);
      if (terms[2] === 0 && terms[1] === 0) continue;
      factor[used] = terms[1];
      curvature[used] = terms[2];
      for (let p = 0; p < n; p++) columns[p][used] = columns[p][i];
      used++;
    }
    for (let p = 0; p < n; p++) {
      const cp = columns[p];
      let g = 0;
      for (let i = 0; i < used; i++) g += cp[i] * factor[i];
      gradient[p] = g / model.norm;
      for (let q = 0; q <= p; q++) {
        const cq = columns[q];
        let h = 0;
        for (let i = 0; i < used; i++) h += curvature[i] * cp[i] * cq[i];
        hessian[p][q] = hessian[q][p] = h / model.norm;
      }
      if (params[p].name === 'gain') {
        hessian[p][p] += GAIN_PENALTY;
        gradient[p] += GAIN_PENALTY * state.sections[params[p].k].gain;
      }
    }
    let accepted = false;
    while (damping < 1e8) {
      for (let p = 0; p < n; p++) {
        system[p].set(hessian[p]);
        system[p][p] = hessian[p][p] * (1 + damping) + 1e-12;
        descent[p] = -gradient[p];
      }
      const step = choleskySolve(system, descent);
      const trial = state.sections.map((s) => ({ ...s }));
      params.forEach(({ k, name }, p) => {
        trial[k][name] = clamp(trial[k][name] + step[p], model.bounds[name]);
      });
      const responses = state.responses.slice();
      for (const k of active) responses[k] = sectionResponse(trial[k], model);
      const total = new Float64Array(m);
      for (const response of responses) for (let i = 0; i < m; i++) total[i] += response[i];
      const value = objective(total, gainsOf(trial), model);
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

// How much of the error at point i a further section could still take away: a boost only up
// to the overall limit and never into a null, a cut never into a null.
function correctableError(state, model, i) {
  if (model.weight[i] === 0) return 0;
  const c = state.total[i];
  const error = model.want[i] - c;
  if (error > 0) {
    const ceiling = model.nullHinge[i] > 0 ? Math.min(model.upper[i], 0) : model.upper[i];
    return Math.max(0, Math.min(error, ceiling - c)) * model.weight[i];
  }
  if (model.nullHinge[i] > 0) return 0;
  return error * model.weight[i];
}

// The lobes of correctable error, away from places already tried, largest first: each one's
// place, height and width. A lobe reaches over its neighbours whose error has the same sign
// and at least half its height; the model's points rise in frequency up to the first
// headroom point, which has no weight.
function errorLobes(state, model, tried, count) {
  const [lowF, highF] = model.bounds.lnF.map(Math.exp);
  const errors = new Float64Array(model.want.length);
  const order = [];
  for (let i = 0; i < model.want.length; i++) {
    const f = model.frequencies[i];
    if (f < lowF - 1e-9 || f > highF + 1e-9) continue;
    errors[i] = correctableError(state, model, i);
    if (errors[i] !== 0 && !tried.some((t) => Math.abs(Math.log2(f / t)) < TRIED_OCTAVES)) order.push(i);
  }
  order.sort((a, b) => Math.abs(errors[b]) - Math.abs(errors[a]));
  const lobes = [];
  const covered = new Uint8Array(errors.length);
  for (const best of order) {
    if (lobes.length === count) break;
    if (covered[best]) continue;
    const largest = errors[best];
    const half = Math.abs(largest) / 2;
    const same = (i) => i >= 0 && i < errors.length && model.weight[i] > 0 && errors[i] * Math.sign(largest) >= half;
    let left = best;
    let right = best;
    while (same(left - 1)) left--;
    while (same(right + 1)) right++;
    covered.fill(1, left, right + 1);
    const octaves = Math.max(Math.log2(model.frequencies[right] / model.frequencies[left]), 1 / 24);
    lobes.push({ frequency: model.frequencies[best], error: largest / model.weight[best], octaves });
  }
  return lobes;
}

function copyState(state) {
  return { sections: state.sections.map((s) => ({ ...s })), responses: state.responses.slice(), total: Float64Array.from(state.total) };
}

// The new section that lowers the error most among those started at the largest lobes, each
// fitted alone first (cheap); the winner is then fitted together with the rest. Returns the
// state with it and the lobes tried, or null when no lobe is left.
function bestPlacement(state, model, tried) {
  const lobes = errorLobes(state, model, tried, PLACE_CANDIDATES).filter((lobe) => Math.abs(lobe.error) >= PLACE_ABOVE_DB);
  let best = null;
  for (const lobe of lobes) {
    const trial = copyState(state);
    addSection(trial, model, {
      type: 'peaking',
      lnF: Math.log(lobe.frequency),
      gain: clamp(lobe.error, model.bounds.gain),
      lnQ: clamp(Math.log(qOfBandwidth(lobe.octaves)), model.bounds.lnQ),
    });
    optimise(trial, model, [trial.sections.length - 1], PLACE_ITERATIONS);
    const value = stateObjective(trial, model);
    if (!best || value < best.value) best = { state: trial, value };
  }
  if (!best) return null;
  optimise(best.state, model, best.state.sections.map((_, k) => k), PLACE_ITERATIONS);
  return { state: best.state, lobes };
}

function addSection(state, model, section) {
  state.sections.push(section);
  state.responses.push(sectionResponse(section, model));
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

// Rounds the sections and holds the result to the overall boost and out of the nulls: where
// rounding or the sum of neighbours overshoots, or a cut's skirt still reaches into a null,
// the sections that cause it are made a little weaker at a time until it fits.
function finalFilters(state, model, settings) {
  const sections = state.sections.map((s) => ({ ...s }));
  for (let attempt = 0; attempt < LIMIT_ATTEMPTS; attempt++) {
    const filters = sections.map((s) => roundSection(s, model)).filter((f) => f.gainDb !== 0);
    const frequencies = checkFrequencies(filters, settings.sampleRate);
    const total = filtersResponseDb(filters, frequencies, settings.sampleRate);
    const offenders = new Set();
    const blame = (f, cutting) => sections.forEach((s, k) => {
      if (cutting ? s.gain >= 0 : s.gain <= 0) return;
      const [own] = filtersResponseDb([roundSection(s, model)], Float64Array.of(f), settings.sampleRate);
      if (cutting ? own < -0.05 : own > 0.05) offenders.add(k);
    });
    frequencies.forEach((f, i) => {
      if (total[i] > settings.maxTotalBoostDb + 1e-9) blame(f, false);
    });
    const inNulls = filtersResponseDb(filters, model.protectedNulls, settings.sampleRate);
    model.protectedNulls.forEach((f, i) => {
      if (inNulls[i] < -NULL_DEEPEN_LIMIT_DB) blame(f, true);
    });
    if (offenders.size === 0) return filters.sort((a, b) => a.frequency - b.frequency);
    for (const k of offenders) {
      const gain = sections[k].gain;
      sections[k].gain = gain > 0 ? Math.max(0, gain * 0.95 - 0.02) : Math.min(0, gain * 0.95 + 0.02);
    }
  }
  throw new Error('Die Korrektur lässt sich nicht in den Grenzen halten.');
}

// The state without section k.
function withoutSection(state, k) {
  const without = copyState(state);
  without.sections.splice(k, 1);
  without.responses.splice(k, 1);
  sumResponses(without);
  return without;
}

// Ways to free a section: two peaking sections close together merged into one (greedy
// placement often corrects one resonance in two steps), or the one missed least taken out.
function freeingMoves(state, model) {
  const moves = [];
  const peaking = state.sections.map((s, k) => k).filter((k) => state.sections[k].type === 'peaking');
  for (const a of peaking) {
    for (const b of peaking) {
      const [sa, sb] = [state.sections[a], state.sections[b]];
      if (b <= a || Math.abs(sa.lnF - sb.lnF) > MERGE_OCTAVES * Math.LN2 || Math.sign(sa.gain) !== Math.sign(sb.gain)) continue;
      const merged = withoutSection(withoutSection(state, b), a);
      const weight = Math.abs(sa.gain) + Math.abs(sb.gain) || 1;
      addSection(merged, model, {
        type: 'peaking',
        lnF: (sa.lnF * Math.abs(sa.gain) + sb.lnF * Math.abs(sb.gain)) / weight,
        gain: clamp(sa.gain + sb.gain, model.bounds.gain),
        lnQ: Math.max(sa.lnQ, sb.lnQ),
      });
      moves.push(merged);
    }
  }
  let weakest = -1;
  let weakestValue = Infinity;
  for (const k of peaking) {
    const total = Float64Array.from(state.total, (v, i) => v - state.responses[k][i]);
    const value = objective(total, gainsOf(state.sections.filter((_, j) => j !== k)), model);
    if (value < weakestValue) [weakest, weakestValue] = [k, value];
  }
  if (weakest >= 0) moves.push(withoutSection(state, weakest));
  return moves;
}

// Greedy placement commits early: a section placed for the first large error may be worth
// less at the end than one at an error that only showed later. Frees a section and places a
// new one where it helps most, for as long as that pays.
function refinePlacements(state, model, tried) {
  let current = stateObjective(state, model);
  for (let round = 0; round < REFINE_ROUNDS; round++) {
    let improved = false;
    for (const freed of freeingMoves(state, model)) {
      optimise(freed, model, freed.sections.map((_, k) => k), PLACE_ITERATIONS);
      const placement = bestPlacement(freed, model, tried);
      const next = placement ? placement.state : freed;
      optimise(next, model, next.sections.map((_, k) => k), PLACE_ITERATIONS);
      const value = stateObjective(next, model);
      if (value < current * (1 - REFINE_GAIN_SHARE)) {
        state = next;
        current = value;
        improved = true;
        break;
      }
    }
    if (!improved) break;
  }
  return state;
}

// Places and fits the sections on a model.
function fitSections(model, settings) {
  const range = [settings.lowestHz, settings.highestHz];
  let state = makeState(model);
  const all = () => state.sections.map((_, k) => k);
  if (settings.lowShelf) addSection(state, model, { type: 'lowshelf', lnF: Math.log(Math.min(range[0] * 2, range[1])), gain: 0, lnQ: Math.log(SHELF_Q) });
  if (settings.highShelf) addSection(state, model, { type: 'highshelf', lnF: Math.log(Math.max(range[1] / 2, range[0])), gain: 0, lnQ: Math.log(SHELF_Q) });
  if (state.sections.length) optimise(state, model, all(), PLACE_ITERATIONS * 2);
  const tried = [];
  let placed = 0;
  while (placed < settings.filterCount) {
    const before = stateObjective(state, model);
    const placement = bestPlacement(state, model, tried);
    if (!placement) break;
    if (stateObjective(placement.state, model) > before * (1 - KEEP_GAIN_SHARE)) {
      for (const lobe of placement.lobes) tried.push(lobe.frequency);
      continue;
    }
    state = placement.state;
    placed++;
  }
  optimise(state, model, all(), PLACE_ITERATIONS);
  state = refinePlacements(state, model, tried);
  optimise(state, model, state.sections.map((_, k) => k), FINAL_ITERATIONS);
  return finalFilters(state, model, settings);
}

// Root mean square and worst deviation of a predicted response from its reference inside the
// range, nulls left out.
function residualOf(frequencies, predicted, reference, range, nulls) {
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
  return { rmsDb: Math.sqrt(square / Math.max(count, 1)), worstDb: worst };
}

const isCurve = (value) => Array.isArray(value) || ArrayBuffer.isView(value);

// A response or a set of them as a list of seats.
function seatList(responses) {
  if (!isCurve(responses) || responses.length === 0) throw new RangeError('Keine Messung für die Raumkorrektur.');
  return isCurve(responses[0]) ? Array.from(responses) : [responses];
}

// Fits one channel to one seat or several. frequencies: the grid; responses: one measured
// response (dB) or a list of them, one per seat, on that grid; options: see
// CORRECTION_DEFAULTS (correction_settings.js), and target: { type: 'flat' | 'house' | 'curve',
// … } (target.js). `measured`, `target` and `predicted` are of the seats' power average; `seats`
// has each seat's own, with its residual and its spread before and after (seat_spread.js).
export function fitParametric(frequencies, responses, options = {}) {
  const settings = correctionSettings(options);
  const range = [settings.lowestHz, settings.highestHz];
  const rawSeats = seatList(responses);
  const bases = rawSeats.map((db) => seatBasis(frequencies, db, settings));
  const model = buildModel(frequencies, bases, settings);
  const filters = fitSections(model, settings);
  const correction = filtersResponseDb(filters, frequencies, settings.sampleRate);
  const corrected = (curve) => Float64Array.from(curve, (v, i) => v + correction[i]);

  const seats = bases.map((basis, s) => {
    const predicted = corrected(basis.measured);
    return {
      measured: basis.measured,
      target: basis.reference,
      predicted,
      nulls: basis.nulls,
      residual: residualOf(frequencies, predicted, basis.reference, range, basis.nulls),
      spread: {
        before: seatSpread(frequencies, rawSeats[s], basis.nulls),
        predicted: seatSpread(frequencies, corrected(rawSeats[s]), basis.nulls),
      },
    };
  });
  const one = bases.length === 1;
  const raw = one ? Float64Array.from(rawSeats[0]) : averageResponses(rawSeats);
  const average = one ? bases[0] : seatBasis(frequencies, raw, settings);
  const predicted = corrected(average.measured);
  // The nulls named to the user: every seat's, once each.
  const nulls = [];
  for (const seat of seats) {
    for (const n of seat.nulls) if (!nulls.some((known) => known.frequency === n.frequency)) nulls.push(n);
  }
  nulls.sort((a, b) => a.frequency - b.frequency);
  return {
    filters,
    preampDb: preampFor(filters, settings.sampleRate),
    sampleRate: settings.sampleRate,
    level: average.level,
    range,
    nulls,
    measured: average.measured,
    target: average.reference,
    correction,
    // Without the preamp: the preamp lowers everything alike, and the curves stay comparable
    // with the measurement and the target at its level.
    predicted,
    residual: one ? seats[0].residual : residualOf(frequencies, predicted, average.reference, range, average.nulls),
    deviation: { before: bassDeviation(frequencies, raw), predicted: bassDeviation(frequencies, corrected(raw)) },
    seats,
  };
}

// The seats of both channels fitted together: each seat's two measurements as the microphone
// hears them together; sets of different sizes by their averages.
function bothChannels(left, right) {
  if (left.length === right.length) return left.map((curve, s) => averageResponses([curve, right[s]]));
  return [averageResponses([averageResponses(left), averageResponses(right)])];
}

// Fits both channels. responses: { left, right }, each a response or a list of seats on the
// same grid (right may be missing). By default both get the same filters, fitted to the two
// together; with separate: true each gets its own. The preamp is shared so the balance stays
// as it was.
export function fitCorrection(frequencies, responses, options = {}) {
  const settings = correctionSettings(options);
  if (!responses.left) throw new RangeError('Keine Messung für die Raumkorrektur.');
  const left = seatList(responses.left);
  const right = responses.right ? seatList(responses.right) : left;
  let channels;
  if (settings.separate && right !== left) {
    channels = { left: fitParametric(frequencies, left, settings), right: fitParametric(frequencies, right, settings) };
  } else {
    const both = fitParametric(frequencies, right === left ? left : bothChannels(left, right), settings);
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
