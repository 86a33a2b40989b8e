// The figures derived from a measurement and from a room, in the plain form they are stored
// and written to the room file: numbers rounded to what the measurement can carry, missing
// values as null with the reason beside them, so another program reading the file needs
// nothing of Vesmiro to understand it.

import { roomModes, sabineReverberation, ABSORPTION_CLASSES, SPEED_OF_SOUND_20C } from './room_modes.js';

const FIGURE_KEYS = ['edt', 't20', 't30'];
// Distortion is stored at three points per octave; the curve on screen is finer, but a file
// that repeats every 1/24 octave would outgrow the page's storage after a few measurements.
const DISTORTION_POINTS_PER_OCTAVE = 3;

function rounded(value, digits) {
  return Number.isFinite(value) ? Number(value.toFixed(digits)) : null;
}

// The Aufmaß keeps German keys (laenge, breite, hoehe, daempfung); the measurement maths takes
// English ones. Null while a dimension is missing.
export function roomDimensions(aufmass) {
  if (!aufmass) return null;
  const length = Number(aufmass.laenge);
  const width = Number(aufmass.breite);
  const height = Number(aufmass.hoehe);
  if (!(length > 0 && width > 0 && height > 0)) return null;
  const absorption = ABSORPTION_CLASSES[aufmass.daempfung] ? aufmass.daempfung : undefined;
  return { length, width, height, absorption };
}

// reverberation: the result of reverberationTimes. Each band keeps its centre frequency and
// each figure either { seconds, correlation, warning? } or { seconds: null, reason }.
export function reverberationFigures(reverberation) {
  return reverberation.bands.map((band) => {
    const entry = { centre: band.centre };
    for (const key of FIGURE_KEYS) {
      const figure = band[key];
      entry[key] = figure.seconds === null
        ? { seconds: null, reason: figure.reason }
        : { seconds: rounded(figure.seconds, 3), correlation: rounded(figure.correlation, 4),
          ...(figure.warning ? { warning: figure.warning } : {}) };
    }
    if (Number.isFinite(band.noiseDb)) entry.noiseDb = rounded(band.noiseDb, 1);
    return entry;
  });
}

// distortion: the result of harmonicDistortion. Levels in dB relative to the fundamental at
// the fundamental's frequency; null where nothing was measured.
export function distortionFigures(distortion) {
  const { frequencies } = distortion;
  const picked = [];
  let next = 0;
  for (let i = 0; i < frequencies.length; i++) {
    const octaves = Math.log2(frequencies[i] / frequencies[0]) * DISTORTION_POINTS_PER_OCTAVE;
    if (octaves >= next - 1e-6) {
      picked.push(i);
      next = Math.floor(octaves + 1e-6) + 1;
    }
  }
  const at = (values) => picked.map((i) => rounded(values[i], 1));
  return {
    frequencies: picked.map((i) => rounded(frequencies[i], 1)),
    thd: at(distortion.thd.db),
    harmonics: distortion.harmonics.map((h) => ({ order: h.order, db: at(h.db) })),
  };
}

// What the room file carries of the room beside its measurements: the modes from the Aufmaß
// (all kinds, up to 300 Hz) and Sabine's estimate when an absorption class is chosen.
export function roomFigures(room) {
  const dimensions = roomDimensions(room && room.aufmass);
  if (!dimensions) return {};
  let modes;
  try {
    modes = roomModes(dimensions);
  } catch {
    // Dimensions outside any real room give no modes; the file simply has none.
    return {};
  }
  const figures = {
    speedOfSound: SPEED_OF_SOUND_20C,
    modes: modes.map((mode) => ({
      frequency: rounded(mode.frequency, 2), kind: mode.kind, indices: mode.indices, label: mode.label,
    })),
  };
  if (dimensions.absorption) {
    const sabine = sabineReverberation(dimensions, dimensions.absorption);
    figures.sabine = {
      absorption: dimensions.absorption,
      volume: rounded(sabine.volume, 2),
      surface: rounded(sabine.surface, 2),
      bands: sabine.bands.map((band) => ({ centre: band.centre, seconds: rounded(band.seconds, 3) })),
    };
  }
  return figures;
}
