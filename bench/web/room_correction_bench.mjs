// The room correction on simulated rooms with real modes, three seats each, against a slow and
// thorough reference fit of the same model: many starts of Levenberg-Marquardt over all
// sections' frequency, gain and Q at once, the best kept. Prints per room the spread of the
// bass at each seat before, with the program's fit and with the reference's, the largest band
// of the seats' average above the target after correction, both fits' objective (without the
// part no correction changes, how the seats differ from each other), and the CPU time the
// program's fit takes.
//   node bench/web/room_correction_bench.mjs [starts]

import { ROOMS, roomResponses } from '../../tests/support/room_simulator.mjs';
import { fitParametric } from '../../web/lib/eq/parametric.js';
import { buildModel, filtersObjective, objective, pointTerms, sectionResponse, seatBasis } from '../../web/lib/eq/parametric_model.js';
import { correctionSettings } from '../../web/lib/eq/correction_settings.js';
import { filtersResponseDb } from '../../web/lib/eq/biquad.js';
import { inNull } from '../../web/lib/eq/nulls.js';
import { bandLevels, seatSpread, spreadBandCentres } from '../../web/lib/eq/seat_spread.js';
import { averageResponses } from '../../web/lib/dsp/analysis.js';

const STARTS = Math.max(1, Number(process.argv[2]) || 24);
const ITERATIONS = 400;
const TIMING_RUNS = 7;
// CPU time of the fit, which the load of other processes on the machine disturbs less than
// the wall clock.

// A small generator of its own, so every run of the benchmark starts the reference alike.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

// Solves a·x = b by Gaussian elimination with partial pivoting.
function solve(a, b) {
  const n = b.length;
  const m = a.map((row, i) => [...row, b[i]]);
  for (let c = 0; c < n; c++) {
    let pivot = c;
    for (let r = c + 1; r < n; r++) if (Math.abs(m[r][c]) > Math.abs(m[pivot][c])) pivot = r;
    [m[c], m[pivot]] = [m[pivot], m[c]];
    for (let r = c + 1; r < n; r++) {
      const f = m[r][c] / m[c][c];
      for (let k = c; k <= n; k++) m[r][k] -= f * m[c][k];
    }
  }
  const x = new Array(n).fill(0);
  for (let r = n - 1; r >= 0; r--) {
    let s = m[r][n];
    for (let k = r + 1; k < n; k++) s -= m[r][k] * x[k];
    x[r] = s / m[r][r];
  }
  return x;
}

// Parameters as one vector: [lnF, gain, lnQ] per section.
function sectionsOf(vector) {
  const sections = [];
  for (let k = 0; k < vector.length; k += 3) {
    sections.push({ type: 'peaking', lnF: vector[k], gain: vector[k + 1], lnQ: vector[k + 2] });
  }
  return sections;
}

function totalOf(vector, model) {
  const total = new Float64Array(model.frequencies.length);
  for (const section of sectionsOf(vector)) {
    const response = sectionResponse(section, model);
    for (let i = 0; i < total.length; i++) total[i] += response[i];
  }
  return total;
}

function valueOf(vector, model) {
  return objective(totalOf(vector, model), sectionsOf(vector).map((s) => s.gain), model);
}

const BOUND_KEYS = ['lnF', 'gain', 'lnQ'];

function project(vector, model) {
  return vector.map((v, p) => {
    const [low, high] = model.bounds[BOUND_KEYS[p % 3]];
    return Math.min(high, Math.max(low, v));
  });
}

// Projected Levenberg-Marquardt from one start, with a Jacobian by central differences.
function levenbergMarquardt(start, model) {
  let vector = project(start, model);
  let value = valueOf(vector, model);
  let damping = 1e-2;
  const m = model.frequencies.length;
  for (let iteration = 0; iteration < ITERATIONS && damping < 1e10; iteration++) {
    const total = totalOf(vector, model);
    const slope = new Float64Array(m);
    const curvature = new Float64Array(m);
    const terms = new Float64Array(3);
    for (let i = 0; i < m; i++) [, slope[i], curvature[i]] = pointTerms(model, i, total[i], terms);
    const jacobian = vector.map((_, p) => {
      const h = p % 3 === 1 ? 1e-3 : 1e-4;
      const up = [...vector];
      const down = [...vector];
      up[p] += h;
      down[p] -= h;
      const k = Math.floor(p / 3);
      const a = sectionResponse(sectionsOf(up)[k], model);
      const b = sectionResponse(sectionsOf(down)[k], model);
      return Float64Array.from(a, (v, i) => (v - b[i]) / (2 * h));
    });
    const n = vector.length;
    const gradient = jacobian.map((column, p) => {
      let g = 0;
      for (let i = 0; i < m; i++) g += column[i] * slope[i];
      return g / model.norm + (p % 3 === 1 ? 1e-4 * vector[p] : 0);
    });
    const hessian = jacobian.map((cp, p) => jacobian.map((cq, q) => {
      let h = 0;
      for (let i = 0; i < m; i++) h += curvature[i] * cp[i] * cq[i];
      return h / model.norm + (p === q && p % 3 === 1 ? 1e-4 : 0);
    }));
    let improved = false;
    while (damping < 1e10) {
      const system = hessian.map((row, p) => row.map((v, q) => (p === q ? v * (1 + damping) + 1e-12 : v)));
      const step = solve(system, gradient.map((g) => -g));
      const trial = project(vector.map((v, p) => v + step[p]), model);
      const trialValue = valueOf(trial, model);
      if (trialValue < value) {
        improved = value - trialValue > 1e-10 * value;
        vector = trial;
        value = trialValue;
        damping = Math.max(damping / 4, 1e-9);
        break;
      }
      damping *= 5;
    }
    if (!improved) break;
    if (n === 0) break;
  }
  return { vector, value };
}

// The best of many starts: sections spread at random over the range with random gains and Q.
function referenceFit(model, settings) {
  const next = random(20261218);
  const [lowF, highF] = model.bounds.lnF;
  let best = null;
  for (let start = 0; start < STARTS; start++) {
    const vector = [];
    for (let k = 0; k < settings.filterCount; k++) {
      vector.push(lowF + next() * (highF - lowF), -8 + next() * 10, Math.log(1 + next() * 7));
    }
    const found = levenbergMarquardt(vector, model);
    if (!best || found.value < best.value) best = found;
  }
  // Rounded as the files carry it, like the program's.
  return sectionsOf(best.vector).map((s) => ({
    type: 'peaking',
    frequency: Math.round(Math.exp(s.lnF) * 10) / 10,
    gainDb: Math.round(s.gain * 10) / 10,
    q: Math.round(Math.exp(s.lnQ) * 100) / 100,
  })).filter((f) => f.gainDb !== 0);
}

// The largest 1/6-octave band of the seats' power average above the target after correction:
// the target at the level the fit gives it, the one the page draws; nulls of the average left
// out.
function peakAboveTarget(frequencies, seats, filters, settings) {
  const correction = filtersResponseDb(filters, frequencies, settings.sampleRate);
  const before = averageResponses(seats);
  const after = averageResponses(seats.map((db) => Float64Array.from(db, (v, i) => v + correction[i])));
  const basis = seatBasis(frequencies, before, settings);
  const centres = spreadBandCentres();
  const measured = bandLevels(frequencies, after, centres);
  const target = bandLevels(frequencies, basis.reference, centres);
  let peak = -Infinity;
  centres.forEach((c, k) => {
    if (!inNull(basis.nulls, c)) peak = Math.max(peak, measured[k] - target[k]);
  });
  return peak;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

const format = (values) => values.map((v) => v.toFixed(2)).join(' / ');
const settings = correctionSettings(JSON.parse(process.env.FIT_SETTINGS ?? "{}"));
const summary = [];
for (const [key, room] of Object.entries(ROOMS)) {
  const { frequencies, seats } = roomResponses(room);
  const times = [];
  let fit;
  for (let run = 0; run < TIMING_RUNS; run++) {
    const begin = process.cpuUsage();
    fit = fitParametric(frequencies, seats, settings);
    const used = process.cpuUsage(begin);
    times.push((used.user + used.system) / 1000);
  }
  const bases = seats.map((db) => seatBasis(frequencies, db, settings));
  const model = buildModel(frequencies, bases, settings);
  const begin = performance.now();
  const reference = referenceFit(model, settings);
  const referenceSeconds = (performance.now() - begin) / 1000;
  const spreadWith = (filters) => seats.map((db, s) => {
    const correction = filtersResponseDb(filters, frequencies, settings.sampleRate);
    return seatSpread(frequencies, Float64Array.from(db, (v, i) => v + correction[i]), bases[s].nulls);
  });
  const before = seats.map((db, s) => seatSpread(frequencies, db, bases[s].nulls));
  const program = spreadWith(fit.filters);
  const referenceSpread = spreadWith(reference);
  const ratios = program.map((v, s) => v / before[s]);
  const referenceRatios = referenceSpread.map((v, s) => v / before[s]);
  const meanRatio = ratios.reduce((a, b) => a + b) / ratios.length;
  const referenceMean = referenceRatios.reduce((a, b) => a + b) / referenceRatios.length;
  const programObjective = filtersObjective(fit.filters, model);
  const referenceObjective = filtersObjective(reference, model);
  const peak = peakAboveTarget(frequencies, seats, fit.filters, settings);
  const referencePeak = peakAboveTarget(frequencies, seats, reference, settings);
  console.log(`${room.name} (${key}), ${room.size.join(' × ')} m`);
  console.log(`  Streuung je Platz, dB: vorher ${format(before)}; Programm ${format(program)}; Referenz ${format(referenceSpread)}`);
  console.log(`  Verhältnis nachher/vorher: Programm ${format(ratios)} (Mittel ${meanRatio.toFixed(3)}), Referenz ${format(referenceRatios)} (Mittel ${referenceMean.toFixed(3)})`);
  console.log(`  Mittel der Plätze, höchstes Band über dem Ziel: Programm ${peak.toFixed(2)} dB, Referenz ${referencePeak.toFixed(2)} dB`);
  console.log(`  Zielfunktion: Programm ${programObjective.toFixed(4)}, Referenz ${referenceObjective.toFixed(4)} (Verhältnis ${(programObjective / referenceObjective).toFixed(3)})`);
  console.log(`  Filter: Programm ${fit.filters.length}, Referenz ${reference.length}; Zeit: Programm Median ${median(times).toFixed(1)} ms CPU, Referenz ${referenceSeconds.toFixed(1)} s (${STARTS} Starts)`);
  summary.push({
    meanRatio, peak, objectiveRatio: programObjective / referenceObjective, ms: median(times),
    worstSeat: Math.max(...ratios) <= Math.max(...referenceRatios) + 1e-9,
  });
}
const goals = [
  ['Mittel der Verhältnisse ≤ 0,55 in jedem Raum', summary.every((r) => r.meanRatio <= 0.55)],
  ['schlechtester Platz nicht schlechter als die Referenz', summary.every((r) => r.worstSeat)],
  ['kein Band mehr als +2 dB über dem Ziel', summary.every((r) => r.peak <= 2)],
  ['Zielfunktion höchstens 5 % über der Referenz', summary.every((r) => r.objectiveRatio <= 1.05)],
  ['Anpassung unter 200 ms', summary.every((r) => r.ms < 200)],
];
for (const [goal, met] of goals) console.log(`Ziel: ${goal}: ${met ? 'erreicht' : 'nicht erreicht'}`);
