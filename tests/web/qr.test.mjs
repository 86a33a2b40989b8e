// The page's QR encoder against codes made by a reference encoder, and a drawn code read back
// by a real decoder.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';

import { encodeQr } from '../../web/lib/qr/encoder.js';
import { drawQr } from '../../web/lib/qr/canvas.js';

// Codes made once by libqrencode (see "generator" in the file) in byte mode.
const fixture = JSON.parse(readFileSync(new URL('./fixtures/qr_known_good.json', import.meta.url)));

// Reads level and mask from the first copy of the format information, independently of the
// encoder: 15 bits around the top-left finder, masked with 101010000010010.
function formatOf(rows) {
  const at = (x, y) => Number(rows[y][x]);
  const bits = [];
  for (let i = 0; i <= 5; i++) bits.push(at(8, i));
  bits.push(at(8, 7), at(8, 8), at(7, 8));
  for (let i = 9; i < 15; i++) bits.push(at(14 - i, 8));
  const value = bits.reduce((v, bit, i) => v | (bit << i), 0) ^ 0x5412;
  return { level: { 1: 'L', 0: 'M' }[value >> 13], mask: (value >> 10) & 7 };
}

function rowsOf(code) {
  return code.modules.map((row) => Array.from(row).join(''));
}

test('codes match the reference encoder module for module', () => {
  for (const { text, level, rows } of fixture.cases) {
    const format = formatOf(rows);
    assert.equal(format.level, level, text);
    const code = encodeQr(text, { level, mask: format.mask });
    assert.equal(code.size, rows.length, text);
    assert.deepEqual(rowsOf(code), rows, text);
    // The chosen mask may differ from the reference's (encoders weigh the penalty rules
    // slightly differently), but the version and everything under the mask may not.
    const chosen = encodeQr(text, { level });
    assert.equal(chosen.version, code.version, text);
  }
});

test('level M is the default and text that no version holds is refused', () => {
  assert.equal(encodeQr('Vesmiro').level, 'M');
  assert.equal(encodeQr('Vesmiro').version, 1);
  assert.equal(encodeQr('x'.repeat(2331)).version, 40);
  assert.throws(() => encodeQr('x'.repeat(2332)), RangeError);
  assert.throws(() => encodeQr('x', { level: 'Q' }), RangeError);
});

// A canvas context reduced to what drawQr uses, painting into a grey image.
function rasterContext(width) {
  const pixels = new Uint8Array(width * width).fill(128);
  let colour = 0;
  return {
    canvas: { width, height: width },
    pixels,
    set fillStyle(value) {
      colour = value === '#000000' ? 0 : 255;
    },
    fillRect(x, y, w, h) {
      for (let row = y; row < y + h; row++) pixels.fill(colour, row * width + x, row * width + x + w);
    },
  };
}

const zbar = spawnSync('zbarimg', ['--version']).status === 0;

test('a drawn handoff link decodes to the link', { skip: !zbar && 'zbarimg (zbar-tools) is not installed' }, () => {
  const folder = mkdtempSync(join(tmpdir(), 'vesmiro-qr-'));
  try {
    for (const { text, level } of fixture.cases) {
      const code = encodeQr(text, { level });
      const context = rasterContext(400);
      const drawn = drawQr(context, code);
      assert.equal(drawn, Math.floor(400 / (code.size + 8)) * (code.size + 8));
      const image = join(folder, 'code.pgm');
      const header = Buffer.from(`P5 400 400 255\n`);
      writeFileSync(image, Buffer.concat([header, Buffer.from(context.pixels)]));
      const decoded = execFileSync('zbarimg', ['--raw', '-q', '-Sbinary', image]).toString();
      assert.equal(decoded.replace(/\n$/, ''), text);
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
