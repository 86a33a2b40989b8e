// Replays the text importers' kept corpora, or fuzzes them for longer by hand:
//
//   node fuzz/fuzz_text_importers.mjs [--seconds 60] [--seed 1] [target …]
//
// targets: calibration_text, measurement_text, filter_text, target_curve (all by default). An
// input that breaks a promise or runs over its time is written to the current folder as
// text-importer-<target>-<hash>; kept in fuzz/corpus/<target>/, it is replayed by the tests.

import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { Worker } from 'node:worker_threads';

import { TARGETS, timeBoundMs } from './text_importers.mjs';

const CORPUS = new URL('./corpus/', import.meta.url);
const WORKER = new URL('./text_importer_worker.mjs', import.meta.url);
// The shared memory shows the watcher the first 256 K characters of the input in work.
const SHOWN_CHARACTERS = 1 << 18;

// The kept inputs of the targets, as { name, file, text }, read as UTF-8 as the page reads them.
export function corpusInputs(names = Object.keys(TARGETS)) {
  return names.flatMap((name) => readdirSync(new URL(`${name}/`, CORPUS)).sort()
    .map((file) => ({ name, file, text: readFileSync(new URL(`${name}/${file}`, CORPUS), 'utf8') })));
}

// Runs the worker and watches it: when it finishes no input for the time the current one may
// take (and a second more), it is ended and that input reported as a hang. Resolves to the
// faults found, each { name, file?, text, fault }.
export function runWorker(workerData, { onFault = () => {}, onDone = () => {} } = {}) {
  const shared = new SharedArrayBuffer(12 + 2 * SHOWN_CHARACTERS);
  const finished = new Int32Array(shared, 0, 3);
  const current = new Uint16Array(shared, 12);
  const worker = new Worker(WORKER, { workerData: { ...workerData, shared } });
  const faults = [];
  return new Promise((resolve, reject) => {
    let seen = -1;
    let since = Date.now();
    const watch = setInterval(() => {
      const count = Atomics.load(finished, 0);
      if (count !== seen) {
        seen = count;
        since = Date.now();
        return;
      }
      const length = Atomics.load(finished, 1);
      if (Date.now() - since < timeBoundMs(length) + 1000) return;
      clearInterval(watch);
      let text = '';
      for (let at = 0; at < length; at += 4096) text += String.fromCharCode(...current.slice(at, Math.min(length, at + 4096)));
      const input = workerData.mode === 'replay'
        ? workerData.inputs[count] : { name: Object.keys(TARGETS)[Atomics.load(finished, 2)] };
      const fault = { ...input, text, fault: `no answer after ${Date.now() - since} ms: the parse hangs` };
      faults.push(fault);
      onFault(fault);
      worker.terminate().then(() => resolve(faults));
    }, 50);
    worker.on('message', (message) => {
      if (message.fault) {
        faults.push(message.fault);
        onFault(message.fault);
      }
      if (message.faults) faults.push(...message.faults);
      if (message.done !== undefined) onDone(message.done);
      if (message.faults || message.done !== undefined) {
        clearInterval(watch);
        worker.terminate().then(() => resolve(faults));
      }
    });
    worker.on('error', (error) => {
      clearInterval(watch);
      reject(error);
    });
  });
}

export function replayCorpus(names) {
  return runWorker({ mode: 'replay', inputs: corpusInputs(names) });
}

async function main() {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: { seconds: { type: 'string', default: '60' }, seed: { type: 'string', default: String(Date.now()) } },
  });
  const names = positionals.length ? positionals : Object.keys(TARGETS);
  for (const name of names) if (!TARGETS[name]) throw new Error(`unknown target ${name}`);
  const inputs = corpusInputs(names);
  const replayed = await runWorker({ mode: 'replay', inputs });
  let faults = replayed.length;
  for (const fault of replayed) console.log(`${fault.name}/${fault.file}: ${fault.fault}`);
  const keep = (fault) => {
    const hash = createHash('sha1').update(fault.text).digest('hex').slice(0, 16);
    const file = `text-importer-${fault.name}-${hash}`;
    writeFileSync(file, fault.text, 'utf8');
    console.log(`${file}: ${fault.fault}`);
    faults += 1;
  };
  const seconds = Number(values.seconds);
  const seed = Number(values.seed);
  console.log(`fuzzing ${names.join(', ')} for ${seconds} s from ${inputs.length} inputs, seed ${seed}`);
  // After a hang the worker is ended, so fuzzing starts again for the time that is left.
  const until = Date.now() + seconds * 1000;
  let runs = 0;
  for (let round = 0; Date.now() < until; round++) {
    await runWorker({ mode: 'fuzz', inputs, seconds: (until - Date.now()) / 1000, seed: seed + round },
      { onFault: keep, onDone: (count) => { runs += count; } });
  }
  console.log(`${runs} inputs, ${faults ? `${faults} faults` : 'no faults'}`);
  process.exitCode = faults ? 1 : 0;
}

if (process.argv[1] && pathToFileURL(process.argv[1]).href === import.meta.url) await main();
