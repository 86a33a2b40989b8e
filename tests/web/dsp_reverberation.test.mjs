// Reverberation times per octave band from synthetic impulse responses whose decay is set.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { reverberationTimes } from '../../web/lib/dsp/reverberation.js';

const RATE = 48000;

function random(seed) {
  let a = seed;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function gaussian(next) {
  return Math.sqrt(-2 * Math.log(next() + 1e-300)) * Math.cos(2 * Math.PI * next());
}

// Noise whose frequency wanders at random within a quarter octave of the band's centre but
// whose envelope is constant. Plain band noise would do as well on average, but a single draw
// of it fluctuates: at 125 Hz and 0.3 s its T20 scatters by about ±20 % (the spread ISO 3382-2
// gives for one decay), which would test the draw, not the analysis.
function wanderingNoise(length, centre, next) {
  const out = new Float64Array(length);
  const pole = Math.exp((-2 * Math.PI * (centre / 8)) / RATE);
  const gain = Math.sqrt(1 - pole * pole);
  let drift = 0;
  let phase = 2 * Math.PI * next();
  for (let n = 0; n < length; n++) {
    drift = pole * drift + gain * gaussian(next);
    phase += (2 * Math.PI * centre * Math.pow(2, 0.25 * Math.tanh(drift))) / RATE;
    out[n] = Math.SQRT2 * Math.sin(phase);
  }
  return out;
}

// bands: [[centre, seconds]] decaying by 60 dB in the given time from `start`, each over a
// steady noise floor noiseDb below the decay's start; steady: centres with noise only.
function syntheticImpulse({ bands, noiseDb, steady = [], seed }) {
  const next = random(seed);
  const length = 3 * RATE;
  const start = Math.round(0.2 * RATE);
  const impulse = new Float64Array(length);
  const floor = Math.pow(10, noiseDb / 20);
  for (const [centre, seconds] of bands) {
    const decay = wanderingNoise(length, centre, next);
    const noise = wanderingNoise(length, centre, next);
    for (let n = 0; n < length; n++) {
      const t = (n - start) / RATE;
      impulse[n] += (t >= 0 ? decay[n] * Math.pow(10, (-3 * t) / seconds) : 0) + floor * noise[n];
    }
  }
  for (const centre of steady) {
    const noise = wanderingNoise(length, centre, next);
    for (let n = 0; n < length; n++) impulse[n] += 0.01 * noise[n];
  }
  return { impulse, start };
}

const BANDS = [[125, 0.3], [1000, 0.6], [4000, 0.45]];

function within(figure, want, share, label) {
  assert.ok(figure.seconds !== null, `${label}: ${figure.reason}`);
  assert.ok(Math.abs(figure.seconds / want - 1) <= share,
    `${label}: ${figure.seconds.toFixed(3)} s, wanted ${want} s ± ${share * 100} %`);
}

test('T20 and T30 meet the set decay per band within 5 % over a noise floor at −60 dB', () => {
  const { impulse, start } = syntheticImpulse({ bands: BANDS, noiseDb: -60, seed: 3 });
  const { bands } = reverberationTimes(impulse, RATE, { peakIndex: start });
  assert.deepEqual(bands.map((b) => b.centre), [63, 125, 250, 500, 1000, 2000, 4000, 8000]);
  for (const [centre, seconds] of BANDS) {
    const band = bands.find((b) => b.centre === centre);
    within(band.t20, seconds, 0.05, `T20 ${centre} Hz`);
    within(band.t30, seconds, 0.05, `T30 ${centre} Hz`);
    within(band.edt, seconds, 0.1, `EDT ${centre} Hz`);
    // A straight decay: the fit's correlation shows it.
    assert.ok(band.t30.correlation > 0.995 && band.t30.curvature < 10 && !band.t30.warning, `${centre} Hz`);
    // The noise is found where it was put (the decay starts 3 dB under its peak envelope).
    assert.ok(band.noiseDb < -50 && band.noiseDb > -65, `${centre} Hz noise ${band.noiseDb}`);
    assert.ok(band.truncationSeconds > seconds * 0.75 && band.truncationSeconds < seconds * 1.2,
      `${centre} Hz cut at ${band.truncationSeconds}`);
  }
});

test('a decay too close to the noise is marked, not guessed', () => {
  // 40 dB above the noise: T20 (which needs 35) holds, T30 (which needs 45) is marked.
  const { impulse, start } = syntheticImpulse({ bands: BANDS, noiseDb: -40, seed: 5 });
  const { bands } = reverberationTimes(impulse, RATE, { peakIndex: start });
  for (const [centre, seconds] of BANDS) {
    const band = bands.find((b) => b.centre === centre);
    within(band.t20, seconds, 0.1, `T20 ${centre} Hz`);
    assert.equal(band.t30.seconds, null, `T30 ${centre} Hz`);
    assert.match(band.t30.reason, /^Rauschabstand 3\d dB, nötig sind 45 dB\.$/);
  }
  // A decay about as short as the band filter's own ringing shows the filter, not the room.
  const short = syntheticImpulse({ bands: [[63, 0.12], [250, 0.07]], noiseDb: -70, seed: 4 });
  const [low, , middle] = reverberationTimes(short.impulse, RATE, { peakIndex: short.start }).bands;
  for (const figure of [low.edt, low.t20, low.t30, middle.edt]) {
    assert.equal(figure.seconds, null);
    assert.match(figure.reason, /^Kürzer, als das Oktavfilter auflöst \(unter 0,\d+ s\)\.$/);
  }
  within(middle.t20, 0.07, 0.05, 'T20 250 Hz');
  within(middle.t30, 0.07, 0.05, 'T30 250 Hz');
  // Steady noise alone has no decay in any band, and every band says so.
  const steady = syntheticImpulse({ bands: [], noiseDb: -60, steady: [250, 2000], seed: 9 });
  for (const band of reverberationTimes(steady.impulse, RATE, { peakIndex: steady.start }).bands) {
    for (const figure of [band.edt, band.t20, band.t30]) {
      assert.equal(figure.seconds, null, `${band.centre} Hz`);
      assert.match(figure.reason, /Abklingkurve|Rauschabstand|leer/, `${band.centre} Hz`);
    }
  }
});
