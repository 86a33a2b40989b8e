// The headroom a finished filter set needs: its largest total boost anywhere in the audio band,
// and the preamp that keeps that boost from clipping.

import { logFrequencyGrid } from '../dsp/analysis.js';
import { filtersResponseDb } from './biquad.js';
import { CORRECTION_DEFAULTS } from './correction_settings.js';

// Where a boost is looked for: from below the lowest audible band up to just under Nyquist.
export const HEADROOM_LOWEST_HZ = 10;
// Points between two checked frequencies where a top of the sum is looked at again.
const REFINE_POINTS = 32;

// The frequencies the limits are checked at: a fine grid over the whole band and every
// section's own centre, where a narrow peak has its top.
export function checkFrequencies(filters, sampleRate) {
  const grid = Array.from(logFrequencyGrid({ lowest: HEADROOM_LOWEST_HZ, highest: sampleRate * 0.49, pointsPerOctave: 96 }));
  for (const filter of filters) grid.push(filter.frequency);
  return Float64Array.from(grid.sort((a, b) => a - b));
}

// Largest total boost of a filter list anywhere in the audio band, in dB (0 when it only cuts).
export function largestBoostDb(filters, sampleRate = CORRECTION_DEFAULTS.sampleRate) {
  if (filters.length === 0) return 0;
  const frequencies = checkFrequencies(filters, sampleRate);
  const total = filtersResponseDb(filters, frequencies, sampleRate);
  let largest = 0;
  // The sum of several sections can peak between two checked frequencies: every local top is
  // looked at again on a finer grid between its neighbours.
  for (let i = 0; i < total.length; i++) {
    if (total[i] <= 0 || total[i] < (total[i - 1] ?? -Infinity) || total[i] < (total[i + 1] ?? -Infinity)) continue;
    const low = frequencies[Math.max(i - 1, 0)];
    const high = frequencies[Math.min(i + 1, total.length - 1)];
    const fine = Float64Array.from({ length: REFINE_POINTS + 1 }, (_, k) => low * Math.pow(high / low, k / REFINE_POINTS));
    largest = Math.max(largest, total[i], ...filtersResponseDb(filters, fine, sampleRate));
  }
  return largest;
}

// The preamp that keeps a boost from clipping: minus the largest boost, rounded outwards to a
// tenth of a dB as the exports write it.
export function preampFor(filters, sampleRate = CORRECTION_DEFAULTS.sampleRate) {
  const boost = largestBoostDb(filters, sampleRate);
  const preamp = -Math.ceil(boost * 10 - 1e-6) / 10;
  return preamp === 0 ? 0 : preamp;
}
