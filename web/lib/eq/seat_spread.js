// How uneven the bass is at one seat: the standard deviation of the response's 1/6-octave band
// levels from 30 to 250 Hz, bands inside a deep null left out (no correction fills those, and
// they would drown what one does change). The figure a seat shows before and after correction.

import { BASS_DEVIATION } from '../dsp/analysis.js';
import { inNull } from './nulls.js';

// The bands' centres: 30 Hz and every sixth of an octave above, up to 250 Hz.
export function spreadBandCentres() {
  const centres = [];
  const { lowest, highest, fraction } = BASS_DEVIATION;
  for (let f = lowest; f <= highest * (1 + 1e-9); f *= Math.pow(2, 1 / fraction)) centres.push(f);
  return centres;
}

// Each band's level: the mean power of the response's points within it (dB).
export function bandLevels(frequencies, db, centres = spreadBandCentres()) {
  const half = Math.pow(2, 1 / (2 * BASS_DEVIATION.fraction));
  return centres.map((centre) => {
    let sum = 0;
    let count = 0;
    for (let i = 0; i < frequencies.length; i++) {
      if (frequencies[i] < centre / half || frequencies[i] > centre * half) continue;
      sum += Math.pow(10, db[i] / 10);
      count++;
    }
    return count ? 10 * Math.log10(sum / count) : NaN;
  });
}

// The spread in dB; nulls as findNulls gives them.
export function seatSpread(frequencies, db, nulls = []) {
  const centres = spreadBandCentres();
  const levels = bandLevels(frequencies, db, centres).filter((v, k) => Number.isFinite(v) && !inNull(nulls, centres[k]));
  if (levels.length < 2) return NaN;
  const mean = levels.reduce((a, b) => a + b, 0) / levels.length;
  return Math.sqrt(levels.reduce((s, v) => s + (v - mean) ** 2, 0) / levels.length);
}
