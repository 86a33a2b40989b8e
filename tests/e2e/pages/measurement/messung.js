// Test harness: sweep measurements through whatever path the test set up, reported as
// diagnosis lines. The lines are posted together at the end, because the program ends half a
// second after the first one. The last measurement's response is reported; every run reports
// how its sweeps were placed, or its failure. With SIGNAL 'tone' each run instead loops the
// level check's tone into a fresh recording and reports where the program placed it and where
// the recording holds it.
import { createBridge } from './lib/bridge.js';
import { decodeFloat32, measureSweep } from './lib/measurement.js';
import { RUNS, SIGNAL, SWEEP_OPTIONS } from './runs.js';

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

// The next capture event that `wanted` accepts; an error event or a wait of 15 s rejects.
function nextCapture(bridge, wanted) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => done(reject, new Error('timeout')), 15000);
    const unsubscribe = bridge.on('capture', (event) => {
      if (event.state === 'error' || event.state === 'interrupted') {
        done(reject, new Error(event.state + ': ' + event.message));
      } else if (wanted(event)) {
        done(resolve, event);
      }
    });
    function done(settle, value) {
      clearTimeout(timer);
      unsubscribe();
      settle(value);
    }
  });
}

const inState = (state) => (event) => event.state === state;
const recorded = (seconds) => (event) => event.state === 'level' && event.seconds >= seconds;

// Loops the level check's tone into a fresh recording once it holds sound, and stops half a
// second after where the clocks put the tone. A null sink is silent in exact zeros and the tone's fade-in starts at zero, so the tone
// begins one frame before the first frame that is not zero.
async function locateTone(bridge) {
  const started = nextCapture(bridge, inState('started'));
  const sounding = nextCapture(bridge, recorded(1e-9));
  bridge.send({ action: 'captureStart', device: '', stream: false, warm: true, output: '' });
  await started;
  await sounding;
  const playing = nextCapture(bridge, inState('playing'));
  bridge.send({ action: 'playStart', playback: { kind: 'tone', type: 'sine', amplitude: 0.5 } });
  const { offsetSeconds } = await playing;
  await nextCapture(bridge, recorded(offsetSeconds + 0.5));
  const done = nextCapture(bridge, inState('done'));
  bridge.send({ action: 'captureStop', discard: false });
  const { data, sampleRate, signals } = await done;
  const first = decodeFloat32(data).findIndex((sample) => sample !== 0);
  const located = (signals || []).find((signal) => signal.loop) || {};
  return 'ton ' + [offsetSeconds, located.offsetSeconds, located.offsetMethod,
    (first - 1) / sampleRate].join(' ');
}

async function toneLines(bridge) {
  const lines = [];
  for (let run = 0; run < RUNS; run++) {
    try {
      lines.push(await locateTone(bridge));
    } catch (error) {
      lines.push('fehler ' + error.message);
    }
  }
  return lines;
}

async function sweepLines(bridge) {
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
  return lines;
}

async function run() {
  const bridge = createBridge(window);
  const lines = SIGNAL === 'tone' ? await toneLines(bridge) : await sweepLines(bridge);
  lines.push('fertig');
  for (const line of lines) window.webkit.messageHandlers.vesmiro.postMessage(line);
}

run();
