// The equalizer fit: known bells in a response are corrected with the bands' real shapes.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { PLAYER_MAX_BOOST_DB, fitEqualizer } from '../../web/lib/eq/fit.js';
import { CORRECTION_DEFAULTS } from '../../web/lib/eq/correction_settings.js';
import { GAIN_LIMIT_DB, MUSIC_BANDS, SPOTIFY_BANDS } from '../../web/lib/eq/bands.js';
import { bandResponseDb, equalizerResponseDb } from '../../web/lib/eq/biquad.js';
import { targetCurve } from '../../web/lib/eq/target.js';
import { logFrequencyGrid } from '../../web/lib/dsp/analysis.js';

const grid = logFrequencyGrid();

function responseWithBell(bell, level = 72) {
  return Float64Array.from(bandResponseDb({ type: 'peaking', ...bell }, bell.gain, grid), (v) => v + level);
}

function worstError(fit) {
  let worst = 0;
  grid.forEach((f, i) => {
    if (f >= fit.range[0] && f <= fit.range[1]) worst = Math.max(worst, Math.abs(fit.predicted[i] - fit.target[i]));
  });
  return worst;
}

test('the band filters have their gain at the centre and the shelves theirs at the ends', () => {
  const probe = Float64Array.of(20, 60, 1000, 15000, 22000);
  const [peak] = bandResponseDb(MUSIC_BANDS.bands[5], 6, Float64Array.of(1000));
  assert.ok(Math.abs(peak - 6) < 1e-6, `peak ${peak}`);
  const low = bandResponseDb(SPOTIFY_BANDS.bands[0], -6, probe);
  assert.ok(Math.abs(low[0] + 6) < 0.3 && Math.abs(low[1] + 3) < 0.1 && Math.abs(low[2]) < 0.05, `low shelf ${low}`);
  const high = bandResponseDb(SPOTIFY_BANDS.bands[5], 6, probe);
  assert.ok(Math.abs(high[2]) < 0.05 && Math.abs(high[3] - 3) < 0.3, `high shelf ${high}`);
  assert.throws(() => bandResponseDb({ type: 'notch', frequency: 100, q: 1 }, 3, probe), RangeError);
});

test('a known bell is corrected to within ±1 dB of the target between the outer band centres', () => {
  const cases = [
    { set: MUSIC_BANDS, bell: { frequency: 120, q: 1.4, gain: 8 }, target: { type: 'flat' } },
    { set: MUSIC_BANDS, bell: { frequency: 120, q: 1.4, gain: 8 }, target: { type: 'house', bassRiseDb: 4, trebleFallDb: 2 } },
    { set: MUSIC_BANDS, bell: { frequency: 4000, q: 1, gain: -6 }, target: { type: 'flat' } },
    { set: SPOTIFY_BANDS, bell: { frequency: 2000, q: 0.7, gain: -5 }, target: { type: 'flat' } },
    { set: SPOTIFY_BANDS, bell: { frequency: 400, q: 1, gain: 7 }, target: { type: 'flat' } },
  ];
  for (const { set, bell, target } of cases) {
    const name = `${set.name}, bell ${bell.gain} dB at ${bell.frequency} Hz, ${target.type}`;
    const fit = fitEqualizer(grid, responseWithBell(bell), set, { target });
    assert.equal(fit.gains.length, set.bands.length, name);
    assert.deepEqual(fit.range, [set.bands[0].frequency, set.bands.at(-1).frequency], name);
    for (const gain of fit.gains) assert.ok(Math.abs(gain) <= GAIN_LIMIT_DB, `${name}: gain ${gain}`);
    assert.ok(worstError(fit) <= 1, `${name}: off by ${worstError(fit)} dB`);
    // The fit uses the overlap: the band under the bell takes less than the bell's height.
    const nearest = set.bands.reduce((best, band, i) =>
      Math.abs(Math.log(band.frequency / bell.frequency)) < Math.abs(Math.log(set.bands[best].frequency / bell.frequency)) ? i : best, 0);
    assert.ok(Math.sign(fit.gains[nearest]) === -Math.sign(bell.gain), `${name}: ${fit.gains}`);
  }
});

test('the prediction is the measurement plus the rounded bands, and the target sits at its level', () => {
  const measured = responseWithBell({ frequency: 500, q: 2, gain: 5 }, 60);
  const fit = fitEqualizer(grid, measured, MUSIC_BANDS, { smoothing: 0 });
  const correction = equalizerResponseDb(MUSIC_BANDS, fit.gains, grid);
  grid.forEach((f, i) => assert.ok(Math.abs(fit.predicted[i] - measured[i] - correction[i]) < 1e-9, `${f} Hz`));
  for (const gain of fit.gains) assert.equal(Math.round(gain * 10) / 10, gain);
  assert.ok(Math.abs(fit.level - 60) < 0.1, `level ${fit.level}`);
});

test('cuts stay within the players\' 12 dB and boosts within the correction\'s limit, each used when asked for', () => {
  const deep = responseWithBell({ frequency: 1000, q: 1.4, gain: -30 });
  const tall = responseWithBell({ frequency: 62, q: 1, gain: 25 });
  // Treble that falls away as a room and a microphone lose it, 15 dB down at 16 kHz.
  const dull = Float64Array.from(grid, (f) => 72 - (f > 8000 ? 15 * Math.log2(f / 8000) : 0));
  for (const [set, measured, side] of [[MUSIC_BANDS, deep, 'boost'], [MUSIC_BANDS, tall, 'cut'], [SPOTIFY_BANDS, deep, 'boost'],
    [SPOTIFY_BANDS, tall, 'cut'], [MUSIC_BANDS, dull, 'boost'], [SPOTIFY_BANDS, dull, 'boost']]) {
    const fit = fitEqualizer(grid, measured, set);
    const name = `${set.name}, ${side}: ${fit.gains}`;
    assert.ok(Math.max(...fit.gains) <= PLAYER_MAX_BOOST_DB && Math.min(...fit.gains) >= -GAIN_LIMIT_DB, name);
    if (side === 'boost') assert.equal(Math.max(...fit.gains), PLAYER_MAX_BOOST_DB, name);
    else assert.equal(Math.min(...fit.gains), -GAIN_LIMIT_DB, name);
  }
  assert.equal(PLAYER_MAX_BOOST_DB, CORRECTION_DEFAULTS.maxBoostDb);
  // A caller may allow the players' whole range.
  assert.equal(Math.max(...fitEqualizer(grid, deep, MUSIC_BANDS, { maxBoostDb: GAIN_LIMIT_DB }).gains), GAIN_LIMIT_DB);
});

test('the house curve rises in the bass and falls in the treble', () => {
  const points = Float64Array.of(20, 40, 100, 200, 1000, 4472, 20000);
  const house = targetCurve(points, { type: 'house', bassRiseDb: 6, trebleFallDb: 3 });
  const want = [6, 6, null, 0, 0, -1.5, -3];
  want.forEach((v, i) => v !== null && assert.ok(Math.abs(house[i] - v) < 1e-3, `${points[i]} Hz: ${house[i]}`));
  assert.ok(house[2] > 0 && house[2] < 6);
  assert.deepEqual(Array.from(targetCurve(points, { type: 'flat' })), new Array(7).fill(0));
});

test('a response that does not reach the bands is refused', () => {
  const narrow = logFrequencyGrid({ lowest: 1000, highest: 1100 });
  assert.throws(() => fitEqualizer(narrow, new Float64Array(narrow.length), MUSIC_BANDS), RangeError);
});
