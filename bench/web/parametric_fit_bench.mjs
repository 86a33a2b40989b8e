// How long the parametric room correction takes to fit, the wait after a user moves one of its
// sliders: ten sections on a 1/48-octave response from 20 Hz to 20 kHz, over the default
// correction range and over the whole band. Prints the median of several runs, and for
// comparison the band fit of the music player's equalizer on the same response.
//   node bench/web/parametric_fit_bench.mjs [runs]

import { fitParametric } from '../../web/lib/eq/parametric.js';
import { fitEqualizer } from '../../web/lib/eq/fit.js';
import { MUSIC_BANDS } from '../../web/lib/eq/bands.js';
import { bandResponseDb } from '../../web/lib/eq/biquad.js';
import { logFrequencyGrid } from '../../web/lib/dsp/analysis.js';

const runs = Math.max(3, Number(process.argv[2]) || 15);
const grid = logFrequencyGrid({ lowest: 20, highest: 20000, pointsPerOctave: 48 });

// A room with more modes and dips than ten sections can take, and a ripple on top, so every run
// places all ten and the optimiser has to work for each.
const room = new Float64Array(grid.length).fill(75);
const bells = [
  [32, 4, 7], [47, 6, 9], [63, 3, -5], [88, 8, -18], [110, 5, 6], [150, 2, -4], [190, 7, 5],
  [240, 4, -6], [330, 3, 4], [700, 2, -3], [1500, 1.5, 3], [4000, 2, -4], [9000, 1, 3],
];
for (const [frequency, q, gain] of bells) {
  bandResponseDb({ type: 'peaking', frequency, q }, gain, grid).forEach((v, i) => { room[i] += v; });
}
grid.forEach((f, i) => { room[i] += 0.8 * Math.sin(i * 0.7) + 0.5 * Math.sin(i * 1.9); });

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

function time(label, fit) {
  fit();
  const times = [];
  let last;
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    last = fit();
    times.push(performance.now() - start);
  }
  const count = last.filters ? `${last.filters.length} Filter` : `${last.gains.length} Bänder`;
  console.log(`${label}: Median ${median(times).toFixed(1)} ms über ${runs} Läufe (${count})`);
  return median(times);
}

const modal = time('Parametrisch, 20–300 Hz, 10 Filter', () => fitParametric(grid, room, { filterCount: 10 }));
const whole = time('Parametrisch, 20 Hz–20 kHz, 10 Filter',
  () => fitParametric(grid, room, { filterCount: 10, highestHz: 20000 }));
const bands = time('Bandanpassung Musik-Player (Vergleich)', () => fitEqualizer(grid, room, MUSIC_BANDS));
console.log(`Verhältnis zur Bandanpassung: ${(modal / bands).toFixed(1)} (20–300 Hz), ${(whole / bands).toFixed(1)} (ganzes Band)`);
console.log(`Ziel: unter 200 ms; ${modal < 200 && whole < 200 ? 'erreicht' : 'nicht erreicht'}`);
