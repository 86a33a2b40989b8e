// Reverberation times per octave band from an impulse response, after the integrated
// impulse response method: the band-filtered squared response is integrated backwards
// (Schroeder), and straight lines are fitted to the decay curve between 0 and −10 dB (EDT),
// −5 and −25 dB (T20) and −5 and −35 dB (T30), each extrapolated to 60 dB.
//
// A measured response ends in noise, and integrating noise bends the decay curve upwards, so
// the late part is handled as Lundeby et al. proposed: find where the decay meets the noise,
// integrate only up to there, and add the energy the exponential decay would still have had
// after that point. A band whose decay does not reach far enough above the noise for a figure
// gets no value for it but a reason, so nobody reads a number the data cannot carry.

import { fft, nextPowerOfTwo } from './fft.js';
import { findPeak, toDb } from './analysis.js';

// Nominal centres; the filters use the exact ones (1 kHz · 2^k).
export const OCTAVE_CENTRES = Object.freeze([63, 125, 250, 500, 1000, 2000, 4000, 8000]);

export const REVERBERATION_DEFAULTS = Object.freeze({
  // Longer than any living room's decay to the noise, shorter than the part of a sweep
  // recording that still holds the room's answer in the top octave.
  maxSeconds: 2,
  // Before the direct sound, for the band filters' ringing, which is symmetric (zero phase).
  preSeconds: 0.1,
});

// Order of the Butterworth prototype behind each octave band's magnitude. Three gives the
// slopes of a class 1 octave filter without a long impulse response of its own.
const FILTER_ORDER = 3;
const ONSET_BELOW_PEAK_DB = 20;
const FIGURES = Object.freeze({
  edt: { from: 0, to: -10, bandwidthTime: 16 },
  t20: { from: -5, to: -25, bandwidthTime: 8 },
  t30: { from: -5, to: -35, bandwidthTime: 8 },
});
// A band filter rings for a while itself, so a decay shorter than that shows the filter, not
// the room. Decays of known length through these filters read within 3 % from B·T = 8 on for
// T20 and T30; EDT, taken from the steep start where the filter's ringing weighs most, needs
// B·T = 16 for 5 % (B: the octave's bandwidth, 0.707 · f).
const OCTAVE_BANDWIDTH_SHARE = Math.SQRT1_2;
// The noise must lie this far below the end of a fit's range, or the noise still lifts the
// decay curve inside the range.
const NOISE_MARGIN_DB = 10;
// Above this non-linearity (‰, from the fit's correlation) the decay is not a straight line,
// and the figure depends on the range it was taken from.
const CURVATURE_LIMIT = 10;
const LUNDEBY = Object.freeze({
  firstIntervalSeconds: 0.01,
  intervalsPer10Db: 5,
  // The noise is read from this far (in dB of decay) past the crossing point, and from at least
  // the last tenth of the response.
  noiseAfterCrossDb: 7.5,
  lateFitAboveNoiseDb: [25, 5],
  iterations: 5,
});

function bandGain(frequency, centre) {
  if (frequency <= 0) return 0;
  // Octave band: Q = f0 / (f0·√2 − f0/√2) = √2.
  const x = Math.SQRT2 * (frequency / centre - centre / frequency);
  return 1 / Math.sqrt(1 + Math.pow(x * x, FILTER_ORDER));
}

// Least-squares line through y over x; r is the correlation coefficient.
function fitLine(x, y) {
  const n = x.length;
  let sx = 0;
  let sy = 0;
  for (let i = 0; i < n; i++) {
    sx += x[i];
    sy += y[i];
  }
  const mx = sx / n;
  const my = sy / n;
  let sxx = 0;
  let syy = 0;
  let sxy = 0;
  for (let i = 0; i < n; i++) {
    sxx += (x[i] - mx) ** 2;
    syy += (y[i] - my) ** 2;
    sxy += (x[i] - mx) * (y[i] - my);
  }
  const slope = sxy / sxx;
  return { slope, intercept: my - slope * mx, r: syy > 0 ? sxy / Math.sqrt(sxx * syy) : 0 };
}

// Mean energy in consecutive blocks: { centres (samples), levels (dB) }.
function blocks(energy, length, interval) {
  const centres = [];
  const levels = [];
  for (let start = 0; start + interval <= length; start += interval) {
    let sum = 0;
    for (let n = start; n < start + interval; n++) sum += energy[n];
    centres.push(start + (interval - 1) / 2);
    levels.push(toDb(sum / interval));
  }
  return { centres, levels };
}

function meanDb(energy, from, to) {
  let sum = 0;
  for (let n = from; n < to; n++) sum += energy[n];
  return toDb(sum / Math.max(1, to - from));
}

// Fit over the blocks from the first at or below `upper` dB to the last above `lower` dB.
function fitBetween({ centres, levels }, upper, lower) {
  let peak = 0;
  for (let i = 1; i < levels.length; i++) if (levels[i] > levels[peak]) peak = i;
  let first = peak;
  while (first < levels.length && levels[first] > upper) first++;
  let last = first;
  while (last + 1 < levels.length && levels[last + 1] > lower) last++;
  if (last - first < 2) return null;
  const fit = fitLine(centres.slice(first, last + 1), levels.slice(first, last + 1));
  return fit.slope < 0 ? fit : null;
}

// Lundeby's iteration on the band's energy (from the onset on). Returns { cross (samples),
// noiseDb, slope (dB per sample), intercept } or null when no decay shows above the noise.
export function lundeby(energy, length, sampleRate) {
  let interval = Math.max(1, Math.round(LUNDEBY.firstIntervalSeconds * sampleRate));
  let noiseDb = meanDb(energy, Math.floor(length * 0.9), length);
  let smoothed = blocks(energy, length, interval);
  const top = Math.max(...smoothed.levels);
  let fit = fitBetween(smoothed, top, noiseDb + 10);
  if (!fit) return null;
  let cross = Math.min(length - 1, (noiseDb - fit.intercept) / fit.slope);
  for (let round = 0; round < LUNDEBY.iterations; round++) {
    interval = Math.max(1, Math.round(-10 / fit.slope / LUNDEBY.intervalsPer10Db));
    smoothed = blocks(energy, length, interval);
    if (smoothed.levels.length < 4) break;
    const noiseStart = Math.min(
      Math.max(0, Math.round(cross - LUNDEBY.noiseAfterCrossDb / fit.slope)),
      Math.floor(length * 0.9));
    noiseDb = meanDb(energy, noiseStart, length);
    const [above, below] = LUNDEBY.lateFitAboveNoiseDb;
    const late = fitBetween(smoothed, Math.min(top, noiseDb + above), noiseDb + below);
    if (!late) break;
    fit = late;
    const next = Math.min(length - 1, Math.max(0, (noiseDb - fit.intercept) / fit.slope));
    const settled = Math.abs(next - cross) < interval;
    cross = next;
    if (settled) break;
  }
  return { cross: Math.round(cross), noiseDb, slope: fit.slope, intercept: fit.intercept };
}

// Schroeder's backward integral up to the crossing point, plus the energy the fitted late decay
// would still have carried after it. The noise's own energy is taken out before integrating:
// up to the crossing point it is still as strong as the decay's late part, and left in it would
// flatten the curve's lower end (T20 reads 10 % long with the noise 40 dB down). Returns the
// decay curve in dB (0 at the start).
export function schroederDecay(energy, cross, late) {
  const curve = new Float64Array(cross + 1);
  const noise = Math.pow(10, late.noiseDb / 10);
  const levelAtCross = Math.pow(10, (late.intercept + late.slope * cross) / 10);
  let sum = (levelAtCross * -10) / (late.slope * Math.LN10);
  const floor = sum * 1e-3;
  for (let n = cross; n >= 0; n--) {
    sum += energy[n] - noise;
    // Noise can make a partial sum dip below the true tail for a moment; a decay curve never
    // rises, so the dip is held at a small positive value rather than becoming a log of zero.
    curve[n] = Math.max(sum, floor);
  }
  const start = curve[0];
  for (let n = 0; n <= cross; n++) curve[n] = toDb(curve[n] / start);
  return curve;
}

function figureFrom(curve, sampleRate, { from, to, bandwidthTime }, rangeDb, centre) {
  const needed = -to + NOISE_MARGIN_DB;
  if (rangeDb < needed) {
    return {
      seconds: null,
      reason: `Rauschabstand ${Math.round(rangeDb)} dB, nötig sind ${needed} dB.`,
    };
  }
  let first = 0;
  while (first < curve.length && curve[first] > from) first++;
  let last = first;
  while (last < curve.length && curve[last] > to) last++;
  if (last >= curve.length || last - first < 3) {
    return { seconds: null, reason: 'Die Abklingkurve reicht nicht weit genug hinab.' };
  }
  const x = [];
  const y = [];
  for (let n = first; n <= last; n++) {
    x.push(n / sampleRate);
    y.push(curve[n]);
  }
  const fit = fitLine(x, y);
  if (!(fit.slope < 0)) return { seconds: null, reason: 'Keine Abklingkurve erkennbar.' };
  const seconds = -60 / fit.slope;
  const shortest = bandwidthTime / (OCTAVE_BANDWIDTH_SHARE * centre);
  if (seconds < shortest) {
    return {
      seconds: null,
      reason: `Kürzer, als das Oktavfilter auflöst (unter ${shortest.toFixed(shortest < 0.1 ? 3 : 2).replace('.', ',')} s).`,
    };
  }
  const correlation = Math.abs(fit.r);
  const curvature = 1000 * (1 - correlation * correlation);
  const result = { seconds, correlation, curvature };
  // EDT is taken where the direct sound and early reflections bend the curve by nature.
  if (curvature > CURVATURE_LIMIT && from < 0) {
    result.warning = `Die Abklingkurve ist gekrümmt (ξ = ${Math.round(curvature)} ‰); der Wert hängt vom Bereich ab.`;
  }
  return result;
}

// The response of each octave band, zero-phase filtered, as squared samples from preSeconds
// before the direct sound. The filters work on one transform of the whole span.
function bandEnergies(impulse, sampleRate, peak, o, centres) {
  const pre = Math.round(o.preSeconds * sampleRate);
  const available = impulse.length - pre - 1;
  const length = Math.min(Math.round((o.preSeconds + o.maxSeconds) * sampleRate), available);
  // Padding keeps the filters' ringing from wrapping round onto the start.
  const size = nextPowerOfTwo(length + Math.round(0.25 * sampleRate));
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  const n0 = impulse.length;
  for (let i = 0; i < length; i++) re[i] = impulse[(((peak - pre + i) % n0) + n0) % n0];
  fft(re, im);
  return centres.map((centre) => {
    const br = new Float64Array(size);
    const bi = new Float64Array(size);
    for (let k = 0; k <= size / 2; k++) {
      const g = bandGain((k * sampleRate) / size, centre);
      br[k] = re[k] * g;
      bi[k] = im[k] * g;
      if (k > 0 && k < size / 2) {
        br[size - k] = re[size - k] * g;
        bi[size - k] = im[size - k] * g;
      }
    }
    fft(br, bi, true);
    const energy = new Float64Array(length);
    for (let i = 0; i < length; i++) energy[i] = br[i] * br[i];
    return energy;
  });
}

// Returns { bands: [{ centre, edt, t20, t30, noiseDb (below the decay's start), truncationSeconds
// }] }, each figure { seconds, correlation, curvature (‰), warning? } or { seconds: null,
// reason } when the band's decay cannot carry it.
export function reverberationTimes(impulse, sampleRate, options = {}) {
  const o = { ...REVERBERATION_DEFAULTS, ...options };
  const peak = o.peakIndex ?? findPeak(impulse);
  const centres = o.centres || OCTAVE_CENTRES;
  const exact = centres.map((c) => 1000 * Math.pow(2, Math.round(Math.log2(c / 1000))));
  const energies = bandEnergies(impulse, sampleRate, peak, o, exact);
  const bands = centres.map((centre, b) => {
    const energy = energies[b];
    // The band filter's own ringing at the cut end is no decay of the room.
    const guard = Math.min(Math.round((4 / exact[b]) * sampleRate), Math.floor(energy.length / 4));
    const end = energy.length - guard;
    let loudest = 0;
    let peakAt = 0;
    for (let n = 0; n < end; n++) {
      if (energy[n] > loudest) {
        loudest = energy[n];
        peakAt = n;
      }
    }
    const unusable = (reason) => ({
      centre, edt: { seconds: null, reason }, t20: { seconds: null, reason },
      t30: { seconds: null, reason }, noiseDb: null, truncationSeconds: null,
    });
    if (!(loudest > 0)) return unusable('Das Band ist leer.');
    // The decay starts where the band's level first comes within 20 dB of its peak.
    const threshold = loudest * Math.pow(10, -ONSET_BELOW_PEAK_DB / 10);
    let onset = 0;
    while (onset < peakAt && energy[onset] < threshold) onset++;
    const decay = energy.subarray(onset, end);
    const late = lundeby(decay, decay.length, sampleRate);
    if (!late) return unusable('Keine Abklingkurve über dem Rauschen erkennbar.');
    const curve = schroederDecay(decay, late.cross, late);
    // How far the decay falls before it meets the noise: from where the fitted decay starts,
    // not from the peak sample, which stands several dB above the decay it begins.
    const rangeDb = late.intercept - late.noiseDb;
    return {
      centre,
      edt: figureFrom(curve, sampleRate, FIGURES.edt, rangeDb, exact[b]),
      t20: figureFrom(curve, sampleRate, FIGURES.t20, rangeDb, exact[b]),
      t30: figureFrom(curve, sampleRate, FIGURES.t30, rangeDb, exact[b]),
      noiseDb: -rangeDb,
      truncationSeconds: late.cross / sampleRate,
    };
  });
  return { bands };
}
