// Writes the impulse responses of one simulated room, one mono 32-bit float WAV per seat
// ("sitz1.wav", "sitz2.wav", …, 48 kHz), for PipeWire's convolver to play the room in the
// end-to-end tests: node write_room_impulses.mjs OUTDIR ROOMKEY
//
// All seats share one scale factor, so their levels stay comparable as they are in the room.
// It puts the loudest response's peak magnitude at HEADROOM: no sample and no sine through the
// room can then come near full scale (a sample never exceeds the largest magnitude).

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fft, nextPowerOfTwo } from '../../web/lib/dsp/fft.js';
import { encodeFloatWav } from '../../web/lib/dsp/wav.js';
import { ROOMS, roomImpulse } from './room_simulator.mjs';

const SAMPLE_RATE = 48000;
const HEADROOM = 0.5;

function peakMagnitude(impulse) {
  const size = nextPowerOfTwo(impulse.length * 2);
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  re.set(impulse);
  fft(re, im);
  let peak = 0;
  for (let k = 0; k <= size / 2; k++) peak = Math.max(peak, Math.hypot(re[k], im[k]));
  return peak;
}

const [outDir, roomKey] = process.argv.slice(2);
const room = ROOMS[roomKey];
if (!outDir || !room) {
  console.error(`usage: write_room_impulses.mjs OUTDIR ROOMKEY (${Object.keys(ROOMS).join(', ')})`);
  process.exit(2);
}
const impulses = room.seats.map((seat) => roomImpulse(room, seat, { sampleRate: SAMPLE_RATE }));
const scale = HEADROOM / Math.max(...impulses.map(peakMagnitude));
mkdirSync(outDir, { recursive: true });
impulses.forEach((impulse, s) => {
  const file = join(outDir, `sitz${s + 1}.wav`);
  writeFileSync(file, encodeFloatWav(Float32Array.from(impulse, (v) => v * scale), SAMPLE_RATE));
  console.log(file);
});
