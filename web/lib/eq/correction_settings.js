// The settings of the parametric room correction: what a fit runs with when nothing is given,
// what a user may set, and the one parse that applies both to whatever the page stored.

export const CORRECTION_DEFAULTS = Object.freeze({
  filterCount: 10,
  lowShelf: false,
  highShelf: false,
  // The modal region, where a room's own resonances rule and a correction is heard everywhere
  // in the room; above it the response changes from seat to seat.
  lowestHz: 20,
  highestHz: 300,
  maxBoostDb: 6,
  maxTotalBoostDb: 3,
  maxCutDb: 20,
  minQ: 0.5,
  maxQ: 10,
  // A room's resonances are as narrow as the narrowest section and are corrected at the seat
  // as they are: 1/6 octave, as the band fit uses, would show a mode at two thirds of its
  // height and leave the rest in place.
  smoothing: 24,
  sampleRate: 48000,
  separate: false,
});

// What a user may set; a value outside is moved to the nearest end.
export const CORRECTION_BOUNDS = Object.freeze({
  filterCount: [1, 20],
  lowestHz: [20, 20000],
  highestHz: [20, 20000],
  maxBoostDb: [0, 12],
  maxTotalBoostDb: [0, 12],
  maxCutDb: [0, 20],
  minQ: [0.5, 10],
  maxQ: [0.5, 10],
  smoothing: [0, 48],
  sampleRate: [8000, 384000],
});

// The sound server's shelves of the current Debian release take no Q and use the cookbook's
// steepest slope without overshoot (S = 1, Q = 1/√2); later releases honour Q. The fit keeps
// the shelves at that slope, written with two decimals as every export carries it, so both
// realise the same shape within 0.02 dB.
export const SHELF_Q = 0.71;

// A number held within [low, high].
export function clamp(value, [low, high]) {
  return Math.min(high, Math.max(low, value));
}

function finiteOr(value, fallback) {
  const number = typeof value === 'string' && value.trim() !== '' ? Number(value.replace(',', '.')) : value;
  return typeof number === 'number' && Number.isFinite(number) ? number : fallback;
}

// The settings a fit runs with: defaults for what is missing, every number within its bounds.
export function correctionSettings(raw = {}) {
  const source = raw && typeof raw === 'object' ? raw : {};
  const settings = { ...CORRECTION_DEFAULTS };
  for (const [key, bounds] of Object.entries(CORRECTION_BOUNDS)) {
    settings[key] = clamp(finiteOr(source[key], CORRECTION_DEFAULTS[key]), bounds);
  }
  settings.filterCount = Math.round(settings.filterCount);
  for (const key of ['lowShelf', 'highShelf', 'separate']) {
    settings[key] = typeof source[key] === 'boolean' ? source[key] : CORRECTION_DEFAULTS[key];
  }
  // Nothing above the output's own limit can be filtered.
  settings.highestHz = Math.min(settings.highestHz, settings.sampleRate * 0.45);
  if (settings.highestHz <= settings.lowestHz) {
    throw new RangeError('Die obere Grenze des Korrekturbereichs muss über der unteren liegen.');
  }
  if (settings.minQ > settings.maxQ) {
    throw new RangeError('Die kleinste Güte darf nicht größer als die größte sein.');
  }
  if (source.target !== undefined) settings.target = source.target;
  return settings;
}
