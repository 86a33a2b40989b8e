// The room's resonances from its dimensions, and Sabine's reverberation time from its volume.
//
// A rectangular room with rigid walls resonates at f = c/2 · √((nx/L)² + (ny/W)² + (nz/H)²).
// Modes with one non-zero index run between two parallel walls (axial, the strongest), two
// indices between four walls (tangential, about 3 dB weaker), three all around (oblique, about
// 6 dB weaker). Real rooms are not rigid boxes, but the axial modes in particular are what
// peaks in the bass trace back to, so they are drawn on the response.

import { OCTAVE_CENTRES } from './reverberation.js';

// Speed of sound in air at 20 °C, the reference value of ISO 9613-1.
export const SPEED_OF_SOUND_20C = 343.2;
export const MODE_LIMIT_HZ = 300;

const KINDS = ['', 'axial', 'tangential', 'oblique'];
const AXES = [['length', 'Länge'], ['width', 'Breite'], ['height', 'Höhe']];
// Nobody's room is smaller than a cupboard or larger than a hall; outside that the figures
// are typing errors, and the mode list would be empty or endless.
const DIMENSION_RANGE = { lowest: 0.5, highest: 100 };

function checkedDimensions({ length, width, height }) {
  const values = [length, width, height].map(Number);
  if (values.some((v) => !(v >= DIMENSION_RANGE.lowest && v <= DIMENSION_RANGE.highest))) {
    throw new RangeError('Länge, Breite und Höhe des Raums müssen zwischen 0,5 und 100 m liegen.');
  }
  return values;
}

// Returns the modes up to maxFrequency, lowest first: { frequency, indices: [nx, ny, nz],
// kind: 'axial' | 'tangential' | 'oblique', label } where label names the dimensions in
// German ("Länge 1", "Länge 1 · Breite 2"), so a peak can be traced to a wall pair.
export function roomModes(dimensions, { maxFrequency = MODE_LIMIT_HZ, speedOfSound = SPEED_OF_SOUND_20C } = {}) {
  const sizes = checkedDimensions(dimensions);
  const limits = sizes.map((size) => Math.floor((2 * maxFrequency * size) / speedOfSound));
  const modes = [];
  for (let nx = 0; nx <= limits[0]; nx++) {
    for (let ny = 0; ny <= limits[1]; ny++) {
      for (let nz = 0; nz <= limits[2]; nz++) {
        const indices = [nx, ny, nz];
        const order = indices.filter((n) => n > 0).length;
        if (order === 0) continue;
        const sum = indices.reduce((acc, n, axis) => acc + (n / sizes[axis]) ** 2, 0);
        const frequency = (speedOfSound / 2) * Math.sqrt(sum);
        if (frequency > maxFrequency) continue;
        const label = indices
          .map((n, axis) => (n > 0 ? `${AXES[axis][1]} ${n}` : null))
          .filter(Boolean)
          .join(' · ');
        modes.push({ frequency, indices, kind: KINDS[order], label });
      }
    }
  }
  return modes.sort((a, b) => a.frequency - b.frequency);
}

// Rough mean absorption coefficients per octave band (63 Hz … 8 kHz) for rooms a user can
// describe without measuring: soft furnishings absorb the treble far more than the bass.
export const ABSORPTION_CLASSES = Object.freeze({
  hallig: {
    label: 'Hallig (kahle Wände, Fliesen, wenig Möbel)',
    coefficients: [0.05, 0.06, 0.07, 0.08, 0.09, 0.10, 0.11, 0.11],
  },
  wohnlich: {
    label: 'Wohnlich (Möbel, Teppich, Vorhänge)',
    coefficients: [0.10, 0.13, 0.17, 0.21, 0.24, 0.26, 0.27, 0.27],
  },
  gedaempft: {
    label: 'Stark gedämpft (Polster, dicke Vorhänge, Absorber)',
    coefficients: [0.14, 0.20, 0.28, 0.36, 0.42, 0.45, 0.46, 0.46],
  },
});

// Sabine's estimate RT60 = 0.161 s/m · V / (S · ᾱ) per octave band. It assumes a diffuse field,
// which a small room's bass is not, so it is shown beside the measurement, not instead of it.
export function sabineReverberation(dimensions, absorptionClass) {
  const [length, width, height] = checkedDimensions(dimensions);
  const room = ABSORPTION_CLASSES[absorptionClass];
  if (!room) throw new RangeError('Unbekannte Raumdämpfung.');
  const volume = length * width * height;
  const surface = 2 * (length * width + length * height + width * height);
  return {
    volume,
    surface,
    bands: OCTAVE_CENTRES.map((centre, i) => ({
      centre,
      seconds: (0.161 * volume) / (surface * room.coefficients[i]),
    })),
  };
}
