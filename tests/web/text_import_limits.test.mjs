// The text importers against the worst files one can write: each parses in time that grows with
// the file's size and not faster, and all refuse files over the same size and row caps with a
// German message. Times are compared as ratios of a small file and a large one, since the
// machine's load slows both alike.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { parseCalibration } from '../../web/lib/dsp/calibration.js';
import { parseMeasurementText } from '../../web/lib/dsp/measurement_text.js';
import { TEXT_LIMITS } from '../../web/lib/dsp/text_columns.js';
import { parseFilterText } from '../../web/lib/eq/exports.js';
import { parseTargetCurve } from '../../web/lib/eq/target.js';

const IMPORTERS = {
  calibration: { parse: parseCalibration, name: 'Die Kalibrierdatei' },
  measurement: { parse: parseMeasurementText, name: 'Die Messdatei' },
  filters: { parse: parseFilterText, name: 'Die Filterdatei' },
  target: { parse: parseTargetCurve, name: 'Die Zielkurve' },
};

const blanks = (n) => ' '.repeat(n);
const digits = (n) => '1'.repeat(n);

// Each case builds a file of about n characters around one run that a backtracking pattern
// would scan again from every position in it. Most are valid files apart from that run, so the
// parse goes on past it.
const WORST = [
  ['calibration', 'serial number followed by blanks', (n) => `"SERNO${blanks(n)}"\n20 1\n1000 0\n`],
  ['calibration', 'sensitivity followed by digits', (n) => `"Sens Factor =${digits(n)}x"\n20 1\n1000 0\n`],
  ['calibration', 'quotes only', (n) => `${'"'.repeat(n)}\n20 1\n1000 0\n`],
  ['calibration', 'blanks before a semicolon', (n) => `20 1\n100 ${blanks(n)}1;2\n`],
  ['calibration', 'blanks before a comma', (n) => `20, 1\n100${blanks(n)}1, 2\n`],
  ['calibration', 'digits in a field', (n) => `20 1\n100 ${digits(n)}x\n`],
  ['calibration', 'one line without a line end', (n) => '20 1 '.repeat(n / 5)],
  ['calibration', 'many short rows', (n) => Array.from({ length: n / 8 }, (_, i) => `${i + 1} 0`).join('\n')],
  ['measurement', 'comment line of blanks', (n) => `*${blanks(n)}x\n20, 80\n40, 81\n`],
  ['measurement', 'separators and blanks', (n) => `20;${';\t '.repeat(n / 3)}80\n40; 81\n`],
  ['measurement', 'many comment lines', (n) => `${'* x\n'.repeat(n / 4)}20, 80\n40, 81\n`],
  ['filters', 'blanks after the word Filter', (n) => `Filter${blanks(n)}x\nFilter 1: ON PK Fc 63 Hz Gain -3 dB Q 4\n`],
  ['filters', 'blanks after a preamp', (n) => `Preamp: -6${blanks(n)}x\nFilter 1: ON PK Fc 63 Hz Gain -3 dB Q 4\n`],
  ['filters', 'digits in a frequency', (n) => `Filter 1: ON PK Fc ${digits(n)}x Hz Gain -3 dB Q 4\n`],
  ['filters', 'blanks before a line separator', (n) => `Filter 1: ON${blanks(n)}\u2028PK Fc 63 Hz Gain -3 dB Q 4\n`],
  ['filters', 'blanks after a channel before a line separator', (n) => `Channel:${blanks(n)}\u2028\nFilter 1: ON PK Fc 63 Hz Gain -3 dB Q 4\n`],
  ['filters', 'many words in one filter', (n) => `Filter 1: ON PK Fc 63 Hz Gain -3 dB${' Q 4'.repeat(n / 4)}\n`],
  ['filters', 'many note lines', (n) => `${'Notes: x\n'.repeat(n / 9)}Filter 1: ON PK Fc 63 Hz Gain -3 dB Q 4\n`],
  ['target', 'digits in a header', (n) => `${digits(n)}x 1\n20 0\n1000 -1\n`],
  ['target', 'digits in a level', (n) => `20 0\n1000 ${digits(n)}x\n`],
  ['target', 'blanks and semicolons', (n) => `20${' ; '.repeat(n / 3)}0\n1000 -1\n`],
  ['target', 'many points', (n) => Array.from({ length: n / 8 }, (_, i) => `${i + 1} 0`).join('\n')],
];

// The shortest of a few parses, each of a fresh copy of the text so that no cache of the
// engine's answers a repeat.
function timeOf(parse, build, size) {
  let best = Infinity;
  for (let run = 0; run < 3; run++) {
    const text = `${build(size)}\n# ${run}`;
    const start = process.hrtime.bigint();
    try {
      parse(text);
    } catch {
      // Refusing the file is an answer too; only the time to reach it counts here.
    }
    best = Math.min(best, Number(process.hrtime.bigint() - start));
  }
  return best;
}

// A file 32 times the size may take up to 512 times as long; a square law takes 1024 times. The
// bound lies that far above 32 because a small file's parse runs in the processor's cache and
// between two collections of the engine's young objects and a large one does not: on a loaded
// machine that alone made linear parses of the files below up to 240 times slower.
const SIZE_FACTOR = 32;
const TIME_FACTOR = 512;

test('every importer reads its worst files in time that grows with their size, not faster', () => {
  const base = 1500;
  const slow = [];
  for (const [importer, name, build] of WORST) {
    const { parse } = IMPORTERS[importer];
    // Once first, so both are timed with the code compiled and the heap grown.
    timeOf(parse, build, base * SIZE_FACTOR);
    // A square law is slow every time; the other test files running beside this one slow a
    // single measurement now and then, so a case fails only when three of them say so.
    let ratio = Infinity;
    for (let attempt = 0; attempt < 3 && ratio > TIME_FACTOR; attempt++) {
      // Below a twentieth of a millisecond the timer's noise would decide; the floor keeps the
      // ratio meaningful and still catches a square law, which takes seconds at the larger size.
      ratio = Math.min(ratio, timeOf(parse, build, base * SIZE_FACTOR) / Math.max(timeOf(parse, build, base), 5e4));
    }
    if (ratio > TIME_FACTOR) slow.push(`${importer}, ${name}: ${ratio.toFixed(0)}×`);
  }
  assert.deepEqual(slow, [], `${SIZE_FACTOR} times the file took more than ${TIME_FACTOR} times as long`);
});

test('every importer refuses files over the same size and row caps in German', () => {
  const oversized = `20 1\n1000 0\n${blanks(TEXT_LIMITS.maxCharacters)}`;
  // The rows are counted before any is read, so the same lines serve every importer.
  const tooManyRows = '20 0\n'.repeat(TEXT_LIMITS.maxRows + 1);
  for (const [importer, { parse, name }] of Object.entries(IMPORTERS)) {
    assert.throws(() => parse(oversized), { message: `${name} ist zu groß (mehr als 8 MB).` }, importer);
    assert.throws(() => parse(tooManyRows), { message: `${name} hat mehr als ${TEXT_LIMITS.maxRows} Zeilen.` }, importer);
  }
  // The cap counts every line that says something, blank lines not, and a file at the cap is read.
  const atCap = `${'Channel: all\n\n'.repeat(TEXT_LIMITS.maxRows - 1)}Filter 1: ON PK Fc 63 Hz Gain -3 dB Q 4\n`;
  assert.equal(parseFilterText(atCap).left.length, 1);
});

test('levels beyond any sound are refused with the line that names them', () => {
  const cases = [
    [parseTargetCurve, '20 0\n1000 1e17\n', 'Zeile 2: Der Pegel muss zwischen -300 und +300 dB liegen.'],
    [parseTargetCurve, 'Hz dB\n20 -400\n1000 0\n', 'Zeile 2: Der Pegel muss zwischen -300 und +300 dB liegen.'],
    [parseTargetCurve, '20 0\n1e999 0\n', 'Zeile 2: „1e999 0“ ist kein Paar aus Frequenz und Pegel.'],
    [parseMeasurementText, '20, 80\n40, 1e17\n', 'Zeile 2 der Messdatei nennt 100000000000000000 dB; kein Pegel liegt jenseits von ±300 dB.'],
    [parseCalibration, '20 1\n40 -1e300\n', 'Zeile 2 der Kalibrierdatei nennt -1e+300 dB; kein Pegel liegt jenseits von ±300 dB.'],
  ];
  for (const [parse, text, message] of cases) assert.throws(() => parse(text), { message }, JSON.stringify(text));
  // Sound levels of either kind stay readable: a target in absolute SPL, a measurement in dBFS.
  assert.deepEqual(parseTargetCurve('20 85\n20000 75\n').points, [[20, 85], [20000, 75]]);
  assert.equal(parseMeasurementText('20, -180\n40, -190\n').db[1], -190);
});
