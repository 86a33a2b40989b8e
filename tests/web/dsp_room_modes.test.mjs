// Room modes and Sabine's reverberation time from the room's dimensions.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ABSORPTION_CLASSES, roomModes, sabineReverberation } from '../../web/lib/dsp/room_modes.js';

const C = 343.2;

test('the modes of a 5 × 4 × 2.5 m room up to 300 Hz are those of the formula', () => {
  const room = { length: 5, width: 4, height: 2.5 };
  const modes = roomModes(room);
  // Every index triple the formula allows below 300 Hz, found by a wide search.
  const want = [];
  for (let x = 0; x < 20; x++) {
    for (let y = 0; y < 20; y++) {
      for (let z = 0; z < 20; z++) {
        const f = (C / 2) * Math.hypot(x / 5, y / 4, z / 2.5);
        if (x + y + z > 0 && f <= 300) want.push({ f, key: `${x},${y},${z}`, order: [x, y, z].filter(Boolean).length });
      }
    }
  }
  want.sort((a, b) => a.f - b.f);
  assert.equal(modes.length, want.length);
  const byKey = new Map(modes.map((m) => [m.indices.join(','), m]));
  for (const w of want) {
    const mode = byKey.get(w.key);
    assert.ok(mode, `mode ${w.key} missing`);
    assert.ok(Math.abs(mode.frequency - w.f) < 0.1, `${w.key}: ${mode.frequency} vs ${w.f}`);
    assert.equal(mode.kind, ['', 'axial', 'tangential', 'oblique'][w.order], w.key);
  }
  for (let i = 1; i < modes.length; i++) assert.ok(modes[i].frequency >= modes[i - 1].frequency);
  // The lowest ones, by hand: c/2L, c/2W, c/L, and the first tangential and oblique ones.
  const cases = [
    ['1,0,0', 34.32, 'axial', 'Länge 1'],
    ['0,1,0', 42.9, 'axial', 'Breite 1'],
    ['0,0,1', 68.64, 'axial', 'Höhe 1'],
    ['1,1,0', 54.94, 'tangential', 'Länge 1 · Breite 1'],
    ['1,1,1', 87.92, 'oblique', 'Länge 1 · Breite 1 · Höhe 1'],
  ];
  for (const [key, frequency, kind, label] of cases) {
    const mode = byKey.get(key);
    assert.ok(Math.abs(mode.frequency - frequency) < 0.01, `${key}: ${mode.frequency}`);
    assert.equal(mode.kind, kind);
    assert.equal(mode.label, label);
  }
  assert.throws(() => roomModes({ length: 5, width: 0, height: 2.5 }), /zwischen 0,5 und 100 m/);
  assert.throws(() => roomModes({ length: '', width: 4, height: 2.5 }), RangeError);
});

test('Sabine estimates the reverberation time from volume, surface and the absorption class', () => {
  const { volume, surface, bands } = sabineReverberation({ length: 5, width: 4, height: 2.5 }, 'wohnlich');
  assert.equal(volume, 50);
  assert.equal(surface, 85);
  assert.equal(bands.length, 8);
  bands.forEach((band, i) => {
    const want = (0.161 * 50) / (85 * ABSORPTION_CLASSES.wohnlich.coefficients[i]);
    assert.ok(Math.abs(band.seconds - want) < 1e-12, `${band.centre} Hz`);
  });
  // A bare room rings longer than a furnished one in every band.
  const bare = sabineReverberation({ length: 5, width: 4, height: 2.5 }, 'hallig').bands;
  bare.forEach((band, i) => assert.ok(band.seconds > bands[i].seconds));
  assert.throws(() => sabineReverberation({ length: 5, width: 4, height: 2.5 }, 'unbekannt'), /Raumdämpfung/);
});
