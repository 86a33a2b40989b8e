// The plots with curves no measurement makes: levels of 1e17 dB from a crafted target, numbers
// that are not finite, axes whose step is too fine for their span. Each must be drawn with a
// bounded grid. A grid loop that stopped advancing once hung the page for good, so the drawing
// runs in a worker that the test ends when it does not answer in time.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isMainThread, parentPort, Worker } from 'node:worker_threads';

import { gridValues, levelRange, MAX_GRID_LINES } from '../../web/app/plot.js';
import { niceAxis } from '../../web/app/analysis_charts.js';

// A canvas of 600 × 300 pixels whose context counts the grid's labels and strokes.
function countingCanvas() {
  const drawn = { labels: 0, strokes: 0 };
  const context = new Proxy({}, {
    get: (target, key) => {
      if (key === 'fillText') return () => { drawn.labels += 1; };
      if (key === 'stroke') return () => { drawn.strokes += 1; };
      return target[key] ?? (() => {});
    },
    set: (target, key, value) => {
      target[key] = value;
      return true;
    },
  });
  return { drawn, canvas: { clientWidth: 600, clientHeight: 300, addEventListener() {}, getContext: () => context } };
}

const frequencies = [20, 100, 1000, 20000];
const RESPONSE_CURVES = {
  'a target of 1e17 dB': [1e17, 1e17, 1e17, 1e17],
  'a target of -1e17 dB beside a flat one': [-1e17, 0, 0, 1e17],
  'the largest numbers there are': [-Number.MAX_VALUE, Number.MAX_VALUE, 0, 0],
  'levels that are no numbers': [NaN, Infinity, -Infinity, NaN],
};
const CHART_AXES = {
  'values around 1e17 a few dB apart': niceAxis(1e17, 1e17 + 16, 'dB'),
  'values from the least to the largest number': niceAxis(-Number.MAX_VALUE, Number.MAX_VALUE, 'dB'),
  'a step far finer than the span': { scale: 'linear', min: 0, max: 1e9, step: 1e-9, unit: '' },
  'a step of zero': { scale: 'linear', min: -1, max: 1, step: 0, unit: '' },
  'an axis of no numbers': { scale: 'linear', min: NaN, max: Infinity, step: NaN, unit: '' },
};

async function drawAll() {
  globalThis.window = { devicePixelRatio: 1 };
  globalThis.ResizeObserver = class { observe() {} };
  const { ResponsePlot } = await import('../../web/app/plot.js');
  const { AnalysisPlot } = await import('../../web/app/analysis_plot.js');
  const drawings = {};
  for (const [name, levels] of Object.entries(RESPONSE_CURVES)) {
    const { canvas, drawn } = countingCanvas();
    const plot = new ResponsePlot(canvas, null, null);
    plot.setCurves([{ label: 'Ziel', frequencies, levels }, { label: 'Messung', frequencies, levels: [0, 1, 2, 3] }]);
    drawings[name] = drawn;
  }
  for (const [name, y] of Object.entries(CHART_AXES)) {
    const { canvas, drawn } = countingCanvas();
    const plot = new AnalysisPlot(canvas, {}, null);
    plot.chart = { x: y, y, curves: [{ label: 'Kurve', xs: [0, 1, 2], ys: [1e17, NaN, -1e17] }], notes: [] };
    plot.draw();
    drawings[name] = drawn;
  }
  return drawings;
}

if (isMainThread) {
  test('the grid of every plot is bounded whatever the curves hold', async () => {
    const worker = new Worker(new URL(import.meta.url));
    let timer;
    const drawings = await Promise.race([
      new Promise((resolve, reject) => {
        worker.once('message', resolve);
        worker.once('error', reject);
      }),
      new Promise((resolve) => { timer = setTimeout(() => resolve(null), 10000); }),
    ]);
    clearTimeout(timer);
    await worker.terminate();
    assert.ok(drawings, 'drawing the plots did not end within ten seconds');
    for (const [name, drawn] of Object.entries(drawings)) {
      // The grid's lines and labels on both axes, the axis names, the curves.
      assert.ok(drawn.labels <= 2 * MAX_GRID_LINES + 4, `${name}: ${drawn.labels} labels`);
      assert.ok(drawn.strokes <= 3 * MAX_GRID_LINES + 4, `${name}: ${drawn.strokes} strokes`);
    }
  });

  test('grid values step evenly and stay within their cap', () => {
    const cases = [
      [-36, 0, 6, [-36, -30, -24, -18, -12, -6, 0]],
      [-1, 1, 0.25, [-1, -0.75, -0.5, -0.25, 0, 0.25, 0.5, 0.75, 1]],
      // 641 lines wanted: every eleventh is drawn.
      [0, 640, 1, Array.from({ length: 59 }, (_, i) => i * 11)],
      [0, 1, 0, []],
      [NaN, 1, 1, []],
      [1, 0, 1, []],
    ];
    for (const [low, high, step, expected] of cases) {
      assert.deepEqual(gridValues(low, high, step), expected, `${low} … ${high} by ${step}`);
    }
    assert.equal(gridValues(0, 1e9, 1e-9).length <= MAX_GRID_LINES, true);
    // A crafted curve moves the range to the plot's bound, where 6 dB steps are still exact.
    assert.deepEqual(levelRange([{ frequencies, levels: [1e17, 1e17, NaN, 0] }]), { top: 1008, bottom: 936 });
  });
} else {
  parentPort.postMessage(await drawAll());
}
