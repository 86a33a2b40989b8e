// Test harness: sweep measurements through whatever path the test set up, reported as
// diagnosis lines. The lines are posted together at the end, because the program ends half a
// second after the first one. The last measurement's response is reported; every run reports
// how its sweeps were placed, or its failure.
import { createBridge } from './lib/bridge.js';
import { measureSweep } from './lib/measurement.js';
import { RUNS, SWEEP_OPTIONS } from './runs.js';

// Third-octave centres, and the levels the test reads.
const FREQUENCIES = [31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800,
  1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000];

function levelAt(response, frequency) {
  const { frequencies, db } = response;
  let index = 0;
  while (index + 1 < frequencies.length && frequencies[index + 1] <= frequency) index += 1;
  const next = Math.min(index + 1, frequencies.length - 1);
  if (next === index) return db[index];
  const x = Math.log(frequency / frequencies[index]) / Math.log(frequencies[next] / frequencies[index]);
  return db[index] + x * (db[next] - db[index]);
}

async function run() {
  const bridge = createBridge(window);
  const lines = [];
  let result = null;
  for (let run = 0; run < RUNS; run++) {
    try {
      result = await measureSweep(bridge, { smoothing: 12, sweepOptions: SWEEP_OPTIONS });
      lines.push('gemessen ' + result.offsetMethod + ' ' + result.offsetSeconds.toFixed(4));
    } catch (error) {
      lines.push('fehler ' + (error.code || 'unbekannt') + ': ' + error.message);
    }
  }
  if (result) {
    lines.push('rate ' + result.sampleRate);
    lines.push('offset ' + result.offsetSeconds.toFixed(4));
    lines.push('clockPpm ' + (result.clockPpm === null ? 'none' : result.clockPpm.toFixed(2)));
    for (const frequency of FREQUENCIES) {
      lines.push('antwort ' + frequency + ' ' + levelAt(result.response, frequency).toFixed(3));
    }
  }
  lines.push('fertig');
  for (const line of lines) window.webkit.messageHandlers.vesmiro.postMessage(line);
}

run();
