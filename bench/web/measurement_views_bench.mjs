// How long a measurement takes from its recording to every view's data: a 5.5 s sweep at
// 48 kHz recorded through a small room with a little distortion and noise, deconvolved and
// windowed as the page does, then the impulse, energy-time, step, phase and group delay views,
// reverberation times, harmonic distortion and, separately, the waterfall. Prints the median
// of several runs per step and the totals as a share of the goals (1 s without the waterfall,
// 2 s with it). Node runs the same engine family as the page but not the page's own engine, so
// the figures are Node's.
//   node bench/web/measurement_views_bench.mjs [runs]

import { logSweep } from '../../web/lib/dsp/sweep.js';
import { fft, nextPowerOfTwo } from '../../web/lib/dsp/fft.js';
import { analyzeRecording } from '../../web/lib/measurement.js';
import { impulseView, phaseView, stepResponse, waterfall } from '../../web/lib/dsp/impulse_views.js';
import { reverberationTimes } from '../../web/lib/dsp/reverberation.js';
import { harmonicDistortion } from '../../web/lib/dsp/distortion.js';

const runs = Math.max(3, Number(process.argv[2]) || 7);
const RATE = 48000;
const sweep = logSweep(RATE);

// A room: direct sound, a few reflections and a decaying tail of 0.5 s, then a square-law
// distortion and noise 70 dB down.
function recordingThroughRoom() {
  let seed = 1;
  const random = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff - 0.5;
  };
  const room = new Float64Array(RATE);
  room[0] = 1;
  for (const [ms, gain] of [[3.1, -0.4], [7.9, 0.3], [12.4, 0.2]]) room[Math.round(ms * 48)] += gain;
  for (let n = 600; n < room.length; n++) room[n] += 0.05 * random() * Math.pow(10, (-3 * n) / (0.5 * RATE));
  const lead = Math.round(0.3 * RATE);
  const size = nextPowerOfTwo(lead + sweep.samples.length + room.length);
  const xr = new Float64Array(size);
  const xi = new Float64Array(size);
  const hr = new Float64Array(size);
  const hi = new Float64Array(size);
  xr.set(sweep.samples, lead);
  hr.set(room);
  fft(xr, xi);
  fft(hr, hi);
  for (let k = 0; k < size; k++) {
    const r = xr[k] * hr[k] - xi[k] * hi[k];
    xi[k] = xr[k] * hi[k] + xi[k] * hr[k];
    xr[k] = r;
  }
  fft(xr, xi, true);
  const length = lead + sweep.samples.length + Math.round(0.3 * RATE);
  const recording = new Float32Array(length);
  for (let n = 0; n < length; n++) {
    const y = xr[n];
    recording[n] = y + 0.02 * y * y + 3e-4 * random();
  }
  return { recording, offsets: [lead / RATE] };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

const { recording, offsets } = recordingThroughRoom();
const times = {};

// Every view works on the analysis of the same recording, made once per run as the page does.
function run() {
  const start = performance.now();
  const analysis = analyzeRecording(recording, sweep, { offsets });
  const lap = { 'Entfaltung und Frequenzgang': performance.now() - start };
  const options = { peakIndex: analysis.peakIndex };
  const views = {
    'Impuls und ETC': () => impulseView(analysis.impulse, RATE, options),
    Sprungantwort: () => stepResponse(analysis.impulse, RATE, options),
    'Phase und Gruppenlaufzeit': () => phaseView(analysis.impulse, RATE, options),
    Nachhallzeiten: () => reverberationTimes(analysis.impulse, RATE, options),
    Klirrfaktor: () => harmonicDistortion(analysis.impulse, sweep, options),
    Wasserfall: () => waterfall(analysis.impulse, RATE, options),
  };
  for (const [name, view] of Object.entries(views)) {
    const begin = performance.now();
    view();
    lap[name] = performance.now() - begin;
  }
  return lap;
}

run();
for (let r = 0; r < runs; r++) {
  for (const [name, ms] of Object.entries(run())) (times[name] ||= []).push(ms);
}
let withoutWaterfall = 0;
for (const [name, list] of Object.entries(times)) {
  const ms = median(list);
  if (name !== 'Wasserfall') withoutWaterfall += ms;
  console.log(`${name}: Median ${ms.toFixed(0)} ms über ${runs} Läufe`);
}
const withWaterfall = withoutWaterfall + median(times.Wasserfall);
console.log(`Alles ohne Wasserfall: ${withoutWaterfall.toFixed(0)} ms, ${(withoutWaterfall / 1000).toFixed(2)} des Ziels von 1 s`);
console.log(`Alles mit Wasserfall: ${withWaterfall.toFixed(0)} ms, ${(withWaterfall / 2000).toFixed(2)} des Ziels von 2 s`);
console.log(`Anteil des Wasserfalls: ${(median(times.Wasserfall) / withWaterfall).toFixed(2)}`);
console.log(`(Node ${process.versions.node}, V8 ${process.versions.v8}; die Seite läuft in WebKits JavaScriptCore)`);
