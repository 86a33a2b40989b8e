// Rectangular rooms for tests and benchmarks, by the image-source method (Allen and Berkley,
// 1979): every reflection path from the loudspeaker to a seat is a mirror image of the
// loudspeaker, attenuated by the walls it bounced off and by its distance. Walls reflect the
// bass better than the rest (furnishing and porous absorbers hardly touch long waves), so the
// room's modes ring longer than its treble, as in real rooms; the two reflection sets are
// joined by a smooth crossover in the frequency domain.
//
// The result is an impulse response at the seat as a measurement microphone would record it
// through a loudspeaker with a sealed-box low end, ready for PipeWire's convolver or for the
// page's own analysis.

import { fft, nextPowerOfTwo } from '../../web/lib/dsp/fft.js';
import { averageSeats } from '../../web/lib/dsp/seats.js';

export const SPEED_OF_SOUND = 343;
// Where the bass's reflection hands over to the rest's, and how steeply.
const CROSSOVER_HZ = 300;
const CROSSOVER_ORDER = 4;
// A response is computed until its bass has decayed this far; longer adds nothing measurable.
const DECAY_DB = 60;
const MAX_SECONDS = 1.2;
// Taps of the windowed sinc that places a treble image between samples; the bass, low-passed
// later, needs only linear interpolation.
const SINC_HALF_TAPS = 8;

// A few rooms of different size and damping, each with a loudspeaker and the three seats of a
// sofa, half a metre apart. Positions in metres from one corner: x along the length, y across,
// z up. `reflection`: pressure
// reflection factors of the walls along x, along y and of floor and ceiling.
export const ROOMS = Object.freeze({
  living: {
    name: 'Wohnzimmer, möbliert',
    size: [5.6, 4.2, 2.6],
    reflection: { bass: [0.93, 0.92, 0.88], treble: [0.8, 0.78, 0.6] },
    speaker: [0.6, 1.3, 1.0],
    seats: [[3.6, 2.1, 1.1], [3.6, 1.6, 1.1], [3.6, 2.6, 1.1]],
  },
  narrow: {
    name: 'Schmaler Raum, kahl',
    size: [6.8, 3.3, 2.5],
    reflection: { bass: [0.95, 0.95, 0.92], treble: [0.85, 0.85, 0.7] },
    speaker: [0.5, 0.9, 1.0],
    seats: [[4.4, 1.65, 1.1], [4.4, 1.15, 1.1], [4.4, 2.15, 1.1]],
  },
  studio: {
    name: 'Großer Raum, gedämpft',
    size: [8.2, 6.1, 3.0],
    reflection: { bass: [0.88, 0.88, 0.84], treble: [0.6, 0.6, 0.5] },
    speaker: [0.8, 2.0, 1.1],
    seats: [[4.8, 2.9, 1.2], [4.8, 2.4, 1.2], [4.8, 3.4, 1.2]],
  },
  bedroom: {
    name: 'Kleines Zimmer, hallig',
    size: [3.9, 3.1, 2.45],
    reflection: { bass: [0.94, 0.94, 0.9], treble: [0.82, 0.82, 0.72] },
    speaker: [0.45, 0.8, 0.9],
    seats: [[2.6, 1.45, 1.05], [2.6, 0.95, 1.05], [2.6, 1.95, 1.05]],
  },
});

// The 60 dB decay time of a reflection set by Eyring's formula, used to size the response.
function decaySeconds(size, reflection) {
  const [lx, ly, lz] = size;
  const areas = [ly * lz, lx * lz, lx * ly];
  let absorption = 0;
  areas.forEach((area, axis) => { absorption += 2 * area * -2 * Math.log(reflection[axis]); });
  return (0.161 * lx * ly * lz) / absorption;
}

// Every image along one axis within `reach` metres of the receiver: its offset from the
// receiver and how many walls of that axis the path meets.
function axisImages(length, source, receiver, reach) {
  const images = [];
  const span = Math.ceil(reach / (2 * length)) + 1;
  for (let m = -span; m <= span; m++) {
    for (const mirrored of [0, 1]) {
      const offset = (mirrored ? -source : source) + 2 * m * length - receiver;
      if (Math.abs(offset) <= reach) images.push({ offset, bounces: Math.abs(2 * m - mirrored) });
    }
  }
  return images;
}

function addLinear(out, position, amplitude) {
  const n = Math.floor(position);
  const fraction = position - n;
  if (n + 1 >= out.length) return;
  out[n] += amplitude * (1 - fraction);
  out[n + 1] += amplitude * fraction;
}

function addSinc(out, position, amplitude) {
  const n = Math.floor(position);
  for (let k = n - SINC_HALF_TAPS + 1; k <= n + SINC_HALF_TAPS; k++) {
    if (k < 0 || k >= out.length) continue;
    const x = k - position;
    const sinc = x === 0 ? 1 : Math.sin(Math.PI * x) / (Math.PI * x);
    const window = 0.5 + 0.5 * Math.cos((Math.PI * x) / SINC_HALF_TAPS);
    out[k] += amplitude * sinc * window;
  }
}

// A sealed loudspeaker's low end: a second-order high-pass (Q 0.7) at `hz`, run over the
// response in place.
function loudspeakerLowEnd(samples, hz, sampleRate) {
  const w = (2 * Math.PI * hz) / sampleRate;
  const alpha = Math.sin(w) / (2 * 0.7);
  const c = Math.cos(w);
  const [b0, b1, b2] = [(1 + c) / 2, -(1 + c), (1 + c) / 2];
  const [a0, a1, a2] = [1 + alpha, -2 * c, 1 - alpha];
  let [x1, x2, y1, y2] = [0, 0, 0, 0];
  for (let n = 0; n < samples.length; n++) {
    const x = samples[n];
    const y = (b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
    [x2, x1, y2, y1] = [x1, x, y1, y];
    samples[n] = y;
  }
}

// The impulse response from the room's loudspeaker to `seat` ([x, y, z]), direct sound at unit
// level for one metre. Options: sampleRate (48000), seconds (from the bass's decay),
// loudspeakerHz (the loudspeaker's low corner, 35 Hz; 0 for none).
export function roomImpulse(room, seat, options = {}) {
  const sampleRate = options.sampleRate ?? 48000;
  const bassSeconds = decaySeconds(room.size, room.reflection.bass);
  const trebleSeconds = decaySeconds(room.size, room.reflection.treble);
  const seconds = options.seconds ?? Math.min(MAX_SECONDS, bassSeconds + 0.05);
  const length = Math.round(seconds * sampleRate);
  const bass = new Float64Array(length);
  const treble = new Float64Array(length);
  const reach = seconds * SPEED_OF_SOUND;
  const trebleReach = Math.min(reach, trebleSeconds * SPEED_OF_SOUND);
  const [xs, ys, zs] = [0, 1, 2].map((axis) => axisImages(room.size[axis], room.speaker[axis], seat[axis], reach));
  const lnBass = room.reflection.bass.map(Math.log);
  const lnTreble = room.reflection.treble.map(Math.log);
  const samplesPerMetre = sampleRate / SPEED_OF_SOUND;
  for (const x of xs) {
    for (const y of ys) {
      const planar = x.offset * x.offset + y.offset * y.offset;
      if (planar > reach * reach) continue;
      for (const z of zs) {
        const squared = planar + z.offset * z.offset;
        if (squared > reach * reach) continue;
        const distance = Math.max(Math.sqrt(squared), 0.05);
        const position = distance * samplesPerMetre;
        const attenuation = lnBass[0] * x.bounces + lnBass[1] * y.bounces + lnBass[2] * z.bounces;
        addLinear(bass, position, Math.exp(attenuation) / distance);
        if (distance <= trebleReach) {
          const trebleAttenuation = lnTreble[0] * x.bounces + lnTreble[1] * y.bounces + lnTreble[2] * z.bounces;
          addSinc(treble, position, Math.exp(trebleAttenuation) / distance);
        }
      }
    }
  }
  // The two sets joined by a zero-phase crossover whose two parts add up to one.
  const size = nextPowerOfTwo(length * 2);
  const [bassRe, bassIm, trebleRe, trebleIm] = [bass, new Float64Array(0), treble, new Float64Array(0)].map((part) => {
    const padded = new Float64Array(size);
    padded.set(part);
    return padded;
  });
  fft(bassRe, bassIm);
  fft(trebleRe, trebleIm);
  for (let k = 0; k < size; k++) {
    const bin = k <= size / 2 ? k : size - k;
    const lowShare = 1 / (1 + Math.pow((bin * sampleRate) / size / CROSSOVER_HZ, CROSSOVER_ORDER));
    bassRe[k] = lowShare * bassRe[k] + (1 - lowShare) * trebleRe[k];
    bassIm[k] = lowShare * bassIm[k] + (1 - lowShare) * trebleIm[k];
  }
  fft(bassRe, bassIm, true);
  const impulse = bassRe.slice(0, length);
  const loudspeakerHz = options.loudspeakerHz ?? 35;
  if (loudspeakerHz > 0) loudspeakerLowEnd(impulse, loudspeakerHz, sampleRate);
  return impulse;
}

// Each seat's response as the page measures it (windowed, 1/48-octave smoothed, on the page's
// logarithmic grid): { frequencies, seats: [dB per seat], impulses }.
export function roomResponses(room, options = {}) {
  const sampleRate = options.sampleRate ?? 48000;
  const impulses = room.seats.map((seat) => roomImpulse(room, seat, options));
  const set = averageSeats(impulses.map((impulse) => ({ impulse })), sampleRate);
  return { frequencies: set.frequencies, seats: set.seats, power: set.power, impulses };
}

// The room's modes below `highest` Hz: { frequency, order: [nx, ny, nz] }, lowest first.
export function roomModes(room, highest) {
  const [lx, ly, lz] = room.size;
  const modes = [];
  for (let nx = 0; nx * SPEED_OF_SOUND / (2 * lx) <= highest; nx++) {
    for (let ny = 0; ny * SPEED_OF_SOUND / (2 * ly) <= highest; ny++) {
      for (let nz = 0; nz * SPEED_OF_SOUND / (2 * lz) <= highest; nz++) {
        if (nx + ny + nz === 0) continue;
        const frequency = (SPEED_OF_SOUND / 2) * Math.hypot(nx / lx, ny / ly, nz / lz);
        if (frequency <= highest) modes.push({ frequency, order: [nx, ny, nz] });
      }
    }
  }
  return modes.sort((a, b) => a.frequency - b.frequency);
}
