// The parametric room correction: synthetic rooms are corrected within the user's limits, deep
// narrow nulls are left alone and named, and the prediction is what cookbook biquads running at
// the output's sample rate do to a signal.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { fitCorrection, fitParametric } from '../../web/lib/eq/parametric.js';
import { CORRECTION_DEFAULTS, correctionSettings } from '../../web/lib/eq/correction_settings.js';
import { largestBoostDb } from '../../web/lib/eq/headroom.js';
import { bandResponseDb } from '../../web/lib/eq/biquad.js';
import { parseTargetCurve, targetCurve } from '../../web/lib/eq/target.js';
import { logFrequencyGrid } from '../../web/lib/dsp/analysis.js';

const grid = logFrequencyGrid();

function room(bells, level = 72) {
  const out = new Float64Array(grid.length).fill(level);
  for (const { frequency, q, gain } of bells) {
    bandResponseDb({ type: 'peaking', frequency, q }, gain, grid).forEach((v, i) => { out[i] += v; });
  }
  return out;
}

function inNull(fit, f) {
  return fit.nulls.some((n) => f >= n.lowestHz && f <= n.highestHz);
}

function worstError(fit) {
  let worst = 0;
  grid.forEach((f, i) => {
    if (f >= fit.range[0] && f <= fit.range[1] && !inNull(fit, f)) {
      worst = Math.max(worst, Math.abs(fit.predicted[i] - fit.target[i]));
    }
  });
  return worst;
}

// Every limit a user sets, checked on the filters as they will be applied.
function assertWithinLimits(fit, settings, name) {
  const s = { ...CORRECTION_DEFAULTS, ...settings };
  const peaking = fit.filters.filter((f) => f.type === 'peaking');
  assert.ok(peaking.length <= s.filterCount, `${name}: ${peaking.length} sections`);
  for (const f of fit.filters) {
    assert.ok(f.frequency >= s.lowestHz && f.frequency <= s.highestHz, `${name}: frequency ${f.frequency}`);
    assert.ok(f.gainDb <= s.maxBoostDb && f.gainDb >= -s.maxCutDb, `${name}: gain ${f.gainDb}`);
    if (f.type === 'peaking') assert.ok(f.q >= s.minQ && f.q <= s.maxQ, `${name}: Q ${f.q}`);
    assert.equal(Math.round(f.gainDb * 10) / 10, f.gainDb, `${name}: gain in tenths`);
  }
  // The overall boost, looked for between the grid points too.
  const fine = logFrequencyGrid({ lowest: 5, highest: 23000, pointsPerOctave: 400 });
  const total = fit.filters.reduce((sum, f) => {
    bandResponseDb(f, f.gainDb, fine, s.sampleRate).forEach((v, i) => { sum[i] += v; });
    return sum;
  }, new Float64Array(fine.length));
  const boost = Math.max(0, ...total);
  assert.ok(boost <= s.maxTotalBoostDb + 0.005, `${name}: overall boost ${boost}`);
  assert.ok(fit.preampDb <= -boost + 1e-9 && fit.preampDb > -boost - 0.11, `${name}: preamp ${fit.preampDb} for ${boost}`);
}

test('synthetic rooms are corrected to within ±1 dB of the target, nulls excepted, inside every limit', () => {
  const cases = [
    { name: 'mode of +8 dB at 50 Hz, Q 5', bells: [{ frequency: 50, q: 5, gain: 8 }] },
    // A 6 dB dip needs 6 dB of boost, twice the default overall limit.
    { name: 'dip of −6 dB at 120 Hz', bells: [{ frequency: 120, q: 2, gain: -6 }], settings: { maxTotalBoostDb: 6 } },
    { name: 'null of −20 dB at 90 Hz', bells: [{ frequency: 90, q: 8, gain: -20 }], nullAt: 90 },
    { name: 'mode and null together', bells: [{ frequency: 50, q: 5, gain: 8 }, { frequency: 90, q: 8, gain: -20 }], nullAt: 90 },
    { name: 'house curve', bells: [{ frequency: 50, q: 5, gain: 8 }], settings: { target: { type: 'house', bassRiseDb: 4, trebleFallDb: 2 } } },
    { name: 'whole band with shelves', bells: [{ frequency: 50, q: 5, gain: 8 }, { frequency: 2500, q: 1.5, gain: -5 }, { frequency: 12000, q: 0.7, gain: 4 }],
      settings: { highestHz: 20000, lowShelf: true, highShelf: true, maxTotalBoostDb: 6 } },
  ];
  for (const { name, bells, settings = {}, nullAt } of cases) {
    const fit = fitParametric(grid, room(bells), settings);
    assert.ok(worstError(fit) <= 1, `${name}: off by ${worstError(fit).toFixed(2)} dB`);
    assertWithinLimits(fit, settings, name);
    if (nullAt) {
      assert.equal(fit.nulls.length, 1, `${name}: ${JSON.stringify(fit.nulls)}`);
      const [found] = fit.nulls;
      assert.ok(Math.abs(Math.log2(found.frequency / nullAt)) < 0.05 && found.depthDb < -15, `${name}: ${JSON.stringify(found)}`);
      // Left alone: no boost aimed at it.
      const atNull = fit.filters.reduce((sum, f) => sum + bandResponseDb(f, f.gainDb, Float64Array.of(nullAt))[0], 0);
      assert.ok(atNull < 0.5, `${name}: the null got ${atNull} dB: ${JSON.stringify(fit.filters)}`);
    } else {
      assert.deepEqual(fit.nulls, [], name);
    }
  }
});

test('the limits hold where the room asks for more', () => {
  const cases = [
    // The default overall boost of +3 dB stops the dip's correction there, and uses it.
    { name: 'dip deeper than the overall boost', bells: [{ frequency: 120, q: 2, gain: -6 }], settings: {}, boostUsed: 3 },
    { name: 'mode taller than the cut', bells: [{ frequency: 60, q: 3, gain: 26 }], settings: {} },
    { name: 'narrow settings', bells: [{ frequency: 50, q: 5, gain: 8 }, { frequency: 75, q: 6, gain: 7 }, { frequency: 150, q: 4, gain: -5 }],
      settings: { filterCount: 2, minQ: 1, maxQ: 3, maxBoostDb: 2, maxTotalBoostDb: 1.5, lowestHz: 40, highestHz: 200 } },
    { name: 'boost near the lowest frequency', bells: [{ frequency: 25, q: 1, gain: -12 }], settings: { maxBoostDb: 12, maxTotalBoostDb: 10 } },
  ];
  for (const { name, bells, settings, boostUsed } of cases) {
    const fit = fitParametric(grid, room(bells), settings);
    assertWithinLimits(fit, settings, name);
    // A bell's top under the flat ceiling of the limit stays a little below it.
    if (boostUsed) assert.ok(largestBoostDb(fit.filters) > boostUsed - 0.25, `${name}: boost ${largestBoostDb(fit.filters)}`);
  }
  // The mode's top is cut by the limit's 20 dB, not by its 26.
  const tall = fitParametric(grid, room([{ frequency: 60, q: 3, gain: 26 }]));
  const i = grid.findIndex((f) => f >= 60);
  assert.ok(Math.abs(tall.correction[i] + 20) < 1, `cut at the mode: ${tall.correction[i]}`);
});

// Cookbook coefficients written out again here, run as a difference equation over an impulse;
// the magnitude of the resulting impulse response at each frequency is what a listener hears.
function cookbook({ type, frequency, gainDb, q }, rate) {
  const a = 10 ** (gainDb / 40);
  const w = (2 * Math.PI * frequency) / rate;
  const alpha = Math.sin(w) / (2 * q);
  const c = Math.cos(w);
  const r = 2 * Math.sqrt(a) * alpha;
  if (type === 'peaking') return [[1 + alpha * a, -2 * c, 1 - alpha * a], [1 + alpha / a, -2 * c, 1 - alpha / a]];
  if (type === 'lowshelf') {
    return [[a * ((a + 1) - (a - 1) * c + r), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - r)],
      [(a + 1) + (a - 1) * c + r, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - r]];
  }
  return [[a * ((a + 1) + (a - 1) * c + r), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - r)],
    [(a + 1) - (a - 1) * c + r, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - r]];
}

function impulseThrough(filters, rate, seconds) {
  let signal = new Float64Array(Math.round(rate * seconds));
  signal[0] = 1;
  for (const filter of filters) {
    const [[b0, b1, b2], [a0, a1, a2]] = cookbook(filter, rate);
    const out = new Float64Array(signal.length);
    for (let n = 0; n < signal.length; n++) {
      out[n] = (b0 * signal[n] + b1 * (signal[n - 1] ?? 0) + b2 * (signal[n - 2] ?? 0) -
        a1 * (out[n - 1] ?? 0) - a2 * (out[n - 2] ?? 0)) / a0;
    }
    signal = out;
  }
  return signal;
}

function magnitudeDbAt(impulse, frequency, rate) {
  let re = 0;
  let im = 0;
  const step = (2 * Math.PI * frequency) / rate;
  for (let n = 0; n < impulse.length; n++) {
    re += impulse[n] * Math.cos(step * n);
    im -= impulse[n] * Math.sin(step * n);
  }
  return 10 * Math.log10(re * re + im * im);
}

test('the prediction is what the cookbook biquads do at the output sample rate', () => {
  const measured = room([{ frequency: 45, q: 4, gain: 7 }, { frequency: 130, q: 3, gain: -5 }, { frequency: 3000, q: 2, gain: 5 },
    { frequency: 15000, q: 2, gain: 6 }]);
  for (const sampleRate of [48000, 44100]) {
    const fit = fitParametric(grid, measured, { sampleRate, highestHz: 20000, lowShelf: true, highShelf: true, maxTotalBoostDb: 6 });
    const impulse = impulseThrough(fit.filters, sampleRate, 3);
    const probes = [25, 45, 60, 130, 500, 3000, 9000, 15000, 19500];
    for (const f of probes) {
      const i = grid.findIndex((g) => g >= f);
      const heard = magnitudeDbAt(impulse, grid[i], sampleRate);
      assert.ok(Math.abs(fit.correction[i] - heard) < 1e-3, `${sampleRate} Hz, ${grid[i].toFixed(1)} Hz: ${fit.correction[i]} vs ${heard}`);
      assert.ok(Math.abs(fit.predicted[i] - fit.measured[i] - fit.correction[i]) < 1e-9);
    }
    // The rate is not a detail: the same filters run at the other rate sound different up high.
    const other = sampleRate === 48000 ? 44100 : 48000;
    const elsewhere = impulseThrough(fit.filters, other, 0.2);
    let apart = 0;
    grid.forEach((f, i) => {
      if (f >= 10000 && i % 8 === 0) apart = Math.max(apart, Math.abs(magnitudeDbAt(elsewhere, f, other) - fit.correction[i]));
    });
    assert.ok(apart > 0.2, `${sampleRate}: ${apart}`);
  }
});

test('left and right share the averaged fit unless they are fitted apart, and share the preamp', () => {
  const left = room([{ frequency: 50, q: 5, gain: 8 }, { frequency: 150, q: 2, gain: -4 }]);
  const right = room([{ frequency: 70, q: 5, gain: 8 }]);
  const together = fitCorrection(grid, { left, right });
  assert.deepEqual(together.filterSet.left, together.filterSet.right);
  assert.equal(together.channels.left, together.channels.right);
  const apart = fitCorrection(grid, { left, right }, { separate: true });
  const deepest = (filters) => filters.reduce((a, b) => (b.gainDb < a.gainDb ? b : a));
  assert.ok(Math.abs(deepest(apart.filterSet.left).frequency - 50) < 3, JSON.stringify(apart.filterSet.left));
  assert.ok(Math.abs(deepest(apart.filterSet.right).frequency - 70) < 4, JSON.stringify(apart.filterSet.right));
  assert.equal(apart.filterSet.preampDb, Math.min(apart.channels.left.preampDb, apart.channels.right.preampDb));
  assert.ok(apart.channels.left.preampDb !== apart.channels.right.preampDb, 'the channels need different preamps');
  const one = fitCorrection(grid, { left });
  assert.deepEqual(one.filterSet.left, one.filterSet.right);
});

test('a target curve file is read as measuring programs write it and the fit follows it', () => {
  const file = '* Zielkurve Wohnzimmer\r\nFrequenz;Pegel\r\n20;3,0\r\n60;3,0\r\n150;0\r\n20000;-3\r\n';
  const target = parseTargetCurve(file);
  assert.deepEqual(target.points, [[20, 3], [60, 3], [150, 0], [20000, -3]]);
  const atPoints = targetCurve(Float64Array.of(10, 60, Math.sqrt(60 * 150), 150, 30000), target);
  assert.deepEqual(Array.from(atPoints, (v) => Math.round(v * 1000) / 1000), [3, 3, 1.5, 0, -3]);
  const fit = fitParametric(grid, room([{ frequency: 50, q: 5, gain: 8 }]), { target, maxTotalBoostDb: 6, maxBoostDb: 6 });
  assert.ok(worstError(fit) <= 1, `off by ${worstError(fit)}`);
  assert.deepEqual(parseTargetCurve('20 1\n100\t2 0.5\n1000,3\n').points, [[20, 1], [100, 2], [1000, 3]]);

  const broken = [
    ['20 1\n40 1\nfünfzig 2\n', /Zeile 3: „fünfzig 2“/],
    ['20 1\n40\n', /Zeile 2: „40“ ist kein Paar/],
    ['Hz dB\n0 1\n40 1\n', /Zeile 2: Die Frequenz muss über 0 Hz/],
    ['20 1\n40 1\n30 1\n', /Zeile 3: Die Frequenzen müssen/],
    ['# nur ein Kommentar\n', /keine Zielkurve/],
  ];
  for (const [text, message] of broken) assert.throws(() => parseTargetCurve(text), message, JSON.stringify(text));
});

test('settings take defaults and bounds, and contradictions are named', () => {
  const s = correctionSettings({ filterCount: 40, maxCutDb: 30, lowestHz: '10', highestHz: '500', maxQ: 50, separate: 'ja' });
  assert.equal(s.filterCount, 20);
  assert.equal(s.maxCutDb, 20);
  assert.equal(s.lowestHz, 20);
  assert.equal(s.highestHz, 500);
  assert.equal(s.maxQ, 10);
  assert.equal(s.separate, false);
  assert.deepEqual(correctionSettings({}), { ...CORRECTION_DEFAULTS });
  assert.equal(correctionSettings({ highestHz: 30000, sampleRate: 44100 }).highestHz, 44100 * 0.45);
  assert.throws(() => correctionSettings({ lowestHz: 300, highestHz: 100 }), /obere Grenze des Korrekturbereichs/);
  assert.throws(() => correctionSettings({ minQ: 5, maxQ: 2 }), /kleinste Güte/);
  const narrow = logFrequencyGrid({ lowest: 1000, highest: 2000 });
  assert.throws(() => fitParametric(narrow, new Float64Array(narrow.length)), /deckt den Korrekturbereich nicht ab/);
});
