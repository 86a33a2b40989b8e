// Target curves for the equalizer fit, in dB relative to the level the fit chooses.

export const HOUSE_CURVE_DEFAULTS = Object.freeze({
  // Most listeners prefer some extra bass and a gently falling top in a room; these are the
  // usual starting values and both are adjustable.
  bassRiseDb: 4,
  trebleFallDb: 2,
});

// The bass rise is full below 40 Hz and gone above 200 Hz, with a raised-cosine transition
// over log frequency between; the treble fall grows linearly with log frequency from 0 at
// 1 kHz to its full value at 20 kHz and stays there above.
const BASS_FULL_BELOW = 40;
const BASS_ZERO_ABOVE = 200;
const TREBLE_START = 1000;
const TREBLE_FULL = 20000;

export function targetCurve(frequencies, target = { type: 'flat' }) {
  const out = new Float64Array(frequencies.length);
  if (!target || target.type !== 'house') return out;
  const bassRise = target.bassRiseDb ?? HOUSE_CURVE_DEFAULTS.bassRiseDb;
  const trebleFall = target.trebleFallDb ?? HOUSE_CURVE_DEFAULTS.trebleFallDb;
  for (let i = 0; i < frequencies.length; i++) {
    const f = frequencies[i];
    let value = 0;
    if (f <= BASS_FULL_BELOW) {
      value += bassRise;
    } else if (f < BASS_ZERO_ABOVE) {
      const x = Math.log(f / BASS_FULL_BELOW) / Math.log(BASS_ZERO_ABOVE / BASS_FULL_BELOW);
      value += bassRise * (0.5 + 0.5 * Math.cos(Math.PI * x));
    }
    if (f > TREBLE_START) {
      const x = Math.min(1, Math.log(f / TREBLE_START) / Math.log(TREBLE_FULL / TREBLE_START));
      value -= trebleFall * x;
    }
    out[i] = value;
  }
  return out;
}
