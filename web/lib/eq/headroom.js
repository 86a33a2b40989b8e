// The headroom a finished filter set needs: its largest total boost anywhere in the audio band,
// and the preamp that keeps that boost from clipping.

import { logFrequencyGrid } from '../dsp/analysis.js';
import { filtersResponseDb } from './biquad.js';
import { CORRECTION_DEFAULTS } from './correction_settings.js';

// Where a boost is looked for: from below the lowest audible band up to just under Nyquist.
export const HEADROOM_LOWEST_HZ = 10;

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
  const total = filtersResponseDb(filters, checkFrequencies(filters, sampleRate), sampleRate);
  return Math.max(0, ...total);
}

// The preamp that keeps a boost from clipping: minus the largest boost, rounded outwards to a
// tenth of a dB as the exports write it.
export function preampFor(filters, sampleRate = CORRECTION_DEFAULTS.sampleRate) {
  const boost = largestBoostDb(filters, sampleRate);
  const preamp = -Math.ceil(boost * 10 - 1e-6) / 10;
  return preamp === 0 ? 0 : preamp;
}
