// Fits the band gains of an equalizer to bring a measured response to a target.
//
// The bands overlap, so reading the curve at the band centres would count every correction
// two or three times. Instead the fit minimises, over the grid points between the lowest and
// highest band centre, the mean square of
//     measured(f) + Σ_b band_b(f; g_b) − (target(f) + level)
// with the bands' real filter shapes, each g_b between −12 dB and PLAYER_MAX_BOOST_DB. An equalizer without a preamp
// cannot move the whole curve, so the target sits at the measurement's own level: the median
// of measured − target over the fitted band. The median, unlike the mean, is not dragged down
// by a deep room notch, which would otherwise make the fit cut every other band to meet it.
// A tiny penalty on Σ g² picks the smallest gains among equally good fits. The filter response
// is nearly linear in its gain, so a few Gauss-Newton steps with an active set for the bounds
// converge.

import { smoothCurve } from '../dsp/analysis.js';
import { bandResponseDb, equalizerResponseDb } from './biquad.js';
import { GAIN_LIMIT_DB } from './bands.js';
import { targetCurve } from './target.js';
import { CORRECTION_DEFAULTS } from './correction_settings.js';

// The most a band may lift: the room correction's own limit per filter. A dip in a room is
// mostly a cancellation that more level does not fill, and treble lost to the microphone or the
// room's absorption is no fault of the speaker; lifting either by the players' full 12 dB costs
// headroom and strains tweeters for nothing. The correction's overall limit (3 dB) would be too
// tight: these equalizers have no preamp, so their target sits at the measurement's median and
// a band must reach the ordinary unevenness around it. Cuts keep the players' full range.
export const PLAYER_MAX_BOOST_DB = CORRECTION_DEFAULTS.maxBoostDb;

const GAIN_PENALTY = 1e-3;
const ITERATIONS = 40;
const DERIVATIVE_STEP_DB = 0.01;
const CONVERGED_DB = 1e-5;
// Both players store tenths of a dB; the prediction uses what they will actually hold.
const GAIN_STEP_DB = 0.1;

function solve(matrix, vector) {
  const n = vector.length;
  const a = matrix.map((row, i) => [...row, vector[i]]);
  for (let col = 0; col < n; col++) {
    let pivot = col;
    for (let row = col + 1; row < n; row++) {
      if (Math.abs(a[row][col]) > Math.abs(a[pivot][col])) pivot = row;
    }
    [a[col], a[pivot]] = [a[pivot], a[col]];
    const p = a[col][col];
    if (Math.abs(p) < 1e-15) continue;
    for (let row = 0; row < n; row++) {
      if (row === col) continue;
      const factor = a[row][col] / p;
      if (factor === 0) continue;
      for (let k = col; k <= n; k++) a[row][k] -= factor * a[col][k];
    }
  }
  return a.map((row, i) => (Math.abs(row[i]) < 1e-15 ? 0 : row[n] / row[i]));
}

function clampGain(value, maxBoost) {
  return Math.min(maxBoost, Math.max(-GAIN_LIMIT_DB, value));
}

// frequencies/db: the measured response on a logarithmic grid. options.target: { type: 'flat' }
// or { type: 'house', bassRiseDb, trebleFallDb }; options.smoothing: the fraction of an octave
// the response is smoothed to before fitting (default 1/6; 0 fits it as given);
// options.maxBoostDb: the most a band may lift (PLAYER_MAX_BOOST_DB, at most the players' 12 dB).
export function fitEqualizer(frequencies, db, bandSet, options = {}) {
  const smoothing = options.smoothing ?? 6;
  const maxBoost = Math.min(GAIN_LIMIT_DB, Math.max(0, options.maxBoostDb ?? PLAYER_MAX_BOOST_DB));
  const measured = smoothCurve(frequencies, db, smoothing);
  const target = targetCurve(frequencies, options.target);
  const lowest = bandSet.bands[0].frequency;
  const highest = bandSet.bands[bandSet.bands.length - 1].frequency;
  const points = [];
  for (let i = 0; i < frequencies.length; i++) {
    if (frequencies[i] >= lowest * 0.999 && frequencies[i] <= highest * 1.001) points.push(i);
  }
  if (points.length < bandSet.bands.length) {
    throw new RangeError('Die Messung deckt den Bereich der Bänder nicht ab.');
  }
  const grid = Float64Array.from(points, (i) => frequencies[i]);
  const want = Float64Array.from(points, (i) => target[i] - measured[i]);
  const bands = bandSet.bands.length;
  const count = grid.length;
  const gains = new Array(bands).fill(0);
  const sorted = Float64Array.from(want).sort();
  const middle = sorted.length >> 1;
  const level = -(sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2);

  for (let iteration = 0; iteration < ITERATIONS; iteration++) {
    const current = equalizerResponseDb(bandSet, gains, grid);
    const residual = Float64Array.from(current, (v, i) => v - want[i] - level);
    const jacobian = bandSet.bands.map((band, b) => {
      const up = bandResponseDb(band, gains[b] + DERIVATIVE_STEP_DB, grid);
      const down = bandResponseDb(band, gains[b] - DERIVATIVE_STEP_DB, grid);
      return Float64Array.from(up, (v, i) => (v - down[i]) / (2 * DERIVATIVE_STEP_DB));
    });
    // Unknowns: the step of every free gain.
    let fixed = new Set();
    let step;
    for (let pass = 0; pass <= bands; pass++) {
      const free = [...Array(bands).keys()].filter((b) => !fixed.has(b));
      const columns = free.map((b) => jacobian[b]);
      const size = columns.length;
      const normal = Array.from({ length: size }, () => new Array(size).fill(0));
      const right = new Array(size).fill(0);
      for (let r = 0; r < size; r++) {
        for (let c = r; c < size; c++) {
          let sum = 0;
          for (let i = 0; i < count; i++) sum += columns[r][i] * columns[c][i];
          normal[r][c] = normal[c][r] = sum / count;
        }
        let sum = 0;
        for (let i = 0; i < count; i++) sum += columns[r][i] * residual[i];
        right[r] = -sum / count;
      }
      free.forEach((b, r) => {
        normal[r][r] += GAIN_PENALTY;
        right[r] -= GAIN_PENALTY * gains[b];
      });
      const delta = solve(normal, right);
      step = new Array(bands).fill(0);
      free.forEach((b, r) => (step[b] = delta[r]));
      // A gain already at its limit that the step would push further out stays there.
      const pushedOut = free.filter((b) => (step[b] > 0 && gains[b] >= maxBoost - 1e-9) ||
        (step[b] < 0 && gains[b] <= -GAIN_LIMIT_DB + 1e-9));
      if (pushedOut.length === 0) break;
      fixed = new Set([...fixed, ...pushedOut]);
    }
    let largest = 0;
    for (let b = 0; b < bands; b++) {
      const next = clampGain(gains[b] + step[b], maxBoost);
      largest = Math.max(largest, Math.abs(next - gains[b]));
      gains[b] = next;
    }
    if (largest < CONVERGED_DB) break;
  }

  const rounded = gains.map((g) => Number(clampGain(Math.round(g / GAIN_STEP_DB) * GAIN_STEP_DB, maxBoost).toFixed(1)));
  const correction = equalizerResponseDb(bandSet, rounded, frequencies);
  return {
    gains: rounded,
    level,
    target: Float64Array.from(target, (v) => v + level),
    measured,
    predicted: Float64Array.from(measured, (v, i) => v + correction[i]),
    range: [lowest, highest],
  };
}
