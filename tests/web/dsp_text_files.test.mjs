// Calibration files and measurement texts as microphone makers and other programs write them,
// and the text the page writes itself.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { CalibrationError, parseCalibration } from '../../web/lib/dsp/calibration.js';
import {
  formatMeasurementText, MEASUREMENT_TEXT_COLUMNS, MeasurementTextError, parseMeasurementText,
} from '../../web/lib/dsp/measurement_text.js';

const fixture = (name) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'latin1');

test('calibration files in the layouts in use are read to the same numbers', () => {
  const cases = [
    {
      name: 'USB microphone file: quoted header, tabs, CRLF, trailing blank lines',
      text: fixture('calibration_usb_mic.txt'),
      first: [10.054, -2.31], last: [20000, 3.4], rows: 10, phase: false,
      header: { sensitivityDb: -1.378, gainDb: 18, serial: '7000001' },
    },
    {
      name: 'generic with phase, comments and a note between the rows',
      text: fixture('calibration_generic_phase.txt'),
      first: [20, -1.5], last: [20000, 2.5], rows: 5, phase: true,
    },
    {
      name: 'spreadsheet export: semicolons and decimal commas',
      text: fixture('calibration_decimal_comma.csv'),
      first: [20, -1.25], last: [20000, 2.5], rows: 3, phase: false,
    },
    { name: 'space-separated decimal commas', text: '20,5 -1,25\n1000 0\n', first: [20.5, -1.25], last: [1000, 0], rows: 2, phase: false },
    { name: 'comma without spaces, exponent', text: '2e1,-1.0\n1e3,0\n2E4,+2\n', first: [20, -1], last: [20000, 2], rows: 3, phase: false },
    { name: 'byte order mark and old Mac line ends', text: '\uFEFF20 1\r1000 0\r', first: [20, 1], last: [1000, 0], rows: 2, phase: false },
  ];
  for (const c of cases) {
    const calibration = parseCalibration(c.text);
    assert.equal(calibration.frequencies.length, c.rows, c.name);
    assert.deepEqual([calibration.frequencies[0], calibration.db[0]], c.first, c.name);
    assert.deepEqual([calibration.frequencies.at(-1), calibration.db.at(-1)], c.last, c.name);
    assert.equal(calibration.phase !== null, c.phase, c.name);
    if (c.header) {
      for (const [key, value] of Object.entries(c.header)) assert.equal(calibration[key], value, `${c.name}: ${key}`);
    }
  }
});

test('a file that is no calibration is refused with a German message naming the line', () => {
  const cases = [
    { name: 'falling frequencies', text: fixture('calibration_falling.txt'), line: 4,
      message: 'In Zeile 4 der Kalibrierdatei steigt die Frequenz nicht (500 Hz nach 1000 Hz in Zeile 3).' },
    { name: 'repeated frequency', text: '20 1\n20 2\n', line: 2, message: /Zeile 2 der Kalibrierdatei steigt die Frequenz nicht/ },
    { name: 'a word among the numbers', text: '20 1\n100 abc\n1000 0\n', line: 2,
      message: 'Zeile 2 der Kalibrierdatei („100 abc“) lässt sich nicht als Zahlen lesen.' },
    { name: 'frequency without level', text: '20 1\n100\n', line: 2, message: /Zeile 2 der Kalibrierdatei/ },
    { name: 'four columns', text: '20 1 0 5\n100 0 0 5\n', line: 1, message: /Zeile 1 der Kalibrierdatei .* hat mehr als 3 Spalten/ },
    { name: 'zero hertz', text: '0 1\n100 0\n', line: 1, message: /Zeile 1 der Kalibrierdatei nennt die Frequenz 0 Hz/ },
    { name: 'a measurement, not a calibration', text: fixture('speaker_response.frd'), line: 1, message: /Ist das eine Messung/ },
    { name: 'no numbers at all', text: '<html><body>Seite nicht gefunden</body></html>\n', line: 0,
      message: 'Die Kalibrierdatei enthält keine Tabelle aus Frequenz und Pegel.' },
    { name: 'empty', text: '', line: 0, message: /keine Tabelle/ },
  ];
  for (const c of cases) {
    assert.throws(() => parseCalibration(c.text), (error) => {
      assert.ok(error instanceof CalibrationError, c.name);
      assert.equal(error.line, c.line, c.name);
      if (typeof c.message === 'string') assert.equal(error.message, c.message, c.name);
      else assert.match(error.message, c.message, c.name);
      return true;
    }, c.name);
  }
});

test('measurement texts of other programs and .frd files are read, refused files name the line', () => {
  const exported = parseMeasurementText(fixture('measurement_export.txt'));
  assert.deepEqual(Array.from(exported.frequencies), [20, 40, 80, 160, 320, 640]);
  assert.deepEqual(Array.from(exported.db), [71.25, 78.5, 82, 80.75, 79, 78.25]);
  assert.equal(exported.phase[3], -170.5);
  assert.ok(exported.comments.includes('Source: Left, Right'));

  const frd = parseMeasurementText(fixture('speaker_response.frd'));
  assert.deepEqual(Array.from(frd.frequencies), [10, 20, 100, 1000, 10000, 20000]);
  assert.equal(frd.db[3], 88.2);
  assert.equal(frd.phase[4], -170.3);

  const twoColumns = parseMeasurementText('Freq(Hz) SPL(dB)\n20 80\n40 81\n\n\n');
  assert.equal(twoColumns.phase, null);

  assert.throws(() => parseMeasurementText('20, 80, 0\n10, 81, 0\n'), (error) =>
    error instanceof MeasurementTextError && error.line === 2 &&
    error.message === 'In Zeile 2 der Messdatei steigt die Frequenz nicht (10 Hz nach 20 Hz in Zeile 1).');
});

test('the page writes the exchange layout and reads its own text back unchanged', () => {
  const curve = {
    frequencies: [20, 20.2902, 1000, 19999.99],
    db: [75.123456, -3.5, 0, 80.00004],
    phase: [-179.99, 12.34567, 0, 180],
  };
  const text = formatMeasurementText(curve, ['Wohnzimmer, Platz 1', 'Kalibrierung: 7000001\nangewandt']);
  const lines = text.split('\n');
  assert.deepEqual(lines.slice(0, 4), [
    '* Wohnzimmer, Platz 1', '* Kalibrierung: 7000001', '* angewandt', MEASUREMENT_TEXT_COLUMNS,
  ]);
  assert.equal(lines[4], '20, 75.1235, -179.99');
  const back = parseMeasurementText(text);
  curve.frequencies.forEach((f, i) => {
    assert.ok(Math.abs(back.frequencies[i] - f) < 1e-6);
    assert.ok(Math.abs(back.db[i] - curve.db[i]) < 1e-4);
    assert.ok(Math.abs(back.phase[i] - curve.phase[i]) < 1e-4);
  });
  assert.deepEqual(back.comments, ['Wohnzimmer, Platz 1', 'Kalibrierung: 7000001', 'angewandt']);
  // Without a phase the column still exists, as readers expect three.
  assert.match(formatMeasurementText({ frequencies: [20, 40], db: [1, 2] }), /\n20, 1, 0\n40, 2, 0\n$/);
  assert.throws(() => formatMeasurementText({ frequencies: [20, 40], db: [1, NaN] }), RangeError);
});
