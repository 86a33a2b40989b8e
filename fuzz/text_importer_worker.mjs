// Runs the text importers in a worker, so that the thread watching it can end a parse that no
// longer returns and still name the input: before each parse the worker copies the input into
// memory shared with that thread, and counts the inputs it has finished.

import { parentPort, workerData } from 'node:worker_threads';

import { runOne, TARGETS } from './text_importers.mjs';

const { shared, mode } = workerData;
// Inputs finished, the length of the input in work and the number of its target.
const finished = new Int32Array(shared, 0, 3);
const current = new Uint16Array(shared, 12);
const TARGET_NAMES = Object.keys(TARGETS);

function enter(name, text) {
  const shown = text.slice(0, current.length);
  for (let i = 0; i < shown.length; i++) current[i] = shown.charCodeAt(i);
  Atomics.store(finished, 1, shown.length);
  Atomics.store(finished, 2, TARGET_NAMES.indexOf(name));
  const fault = runOne(name, text);
  Atomics.add(finished, 0, 1);
  return fault;
}

// Pieces the importers look for, and the characters whose long runs once made them slow.
const PIECES = [' ', '\t', ';', ',', '.', '"', '*', '#', '-', '+', 'e', '0', '1', '9', '\n', '\r\n', '\r', '\u2028',
  '\uFEFF', 'SERNO:', 'Sens Factor =', 'AGain =', 'dB', 'Hz', 'kHz', 'Filter 1: ON ', 'Filter: OFF ', 'Preamp:',
  'Channel: ', 'L', 'R', 'all', 'PK ', 'LS ', 'HSC ', 'None', 'Fc ', 'Gain ', 'Q ', 'BW Oct ', '1e17', '-1e308',
  '12,500', '20,5', 'GraphicEQ:', 'Freq(Hz), SPL(dB), Phase(degrees)'];

// One change to a text: a piece put in, a span cut out or repeated many times over (the runs
// that make a backtracking pattern slow need thousands), or a part of another input spliced in.
function mutate(text, other, random) {
  const at = Math.floor(random() * (text.length + 1));
  const span = Math.floor(random() * Math.min(64, text.length - at + 1));
  const piece = PIECES[Math.floor(random() * PIECES.length)];
  let out;
  switch (Math.floor(random() * 5)) {
    case 0: out = text.slice(0, at) + piece + text.slice(at); break;
    case 1: out = text.slice(0, at) + text.slice(at + span); break;
    case 2: out = text.slice(0, at) + piece.repeat(1 + Math.floor(random() * random() * 40000)) + text.slice(at); break;
    case 3: out = text.slice(0, at) + text.slice(at, at + span).repeat(1 + Math.floor(random() * 2000)) + text.slice(at + span); break;
    default: out = text.slice(0, at) + other.slice(Math.floor(random() * other.length)); break;
  }
  return out.length > 1 << 20 ? out.slice(0, 1 << 20) : out;
}

if (mode === 'replay') {
  // inputs: [{ name, file, text }]
  const faults = [];
  for (const input of workerData.inputs) {
    const fault = enter(input.name, input.text);
    if (fault) faults.push({ ...input, fault });
  }
  parentPort.postMessage({ faults });
} else {
  // Mutates the corpus until the time is up, keeping the last inputs that broke something.
  const { seconds, seed } = workerData;
  const pool = workerData.inputs;
  const until = Date.now() + seconds * 1000;
  let state = seed >>> 0;
  const random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  let runs = 0;
  while (Date.now() < until) {
    const base = pool[Math.floor(random() * pool.length)];
    const others = pool.filter((input) => input.name === base.name);
    const other = others[Math.floor(random() * others.length)];
    const text = mutate(base.text, other.text, random);
    const fault = enter(base.name, text);
    runs += 1;
    if (fault) parentPort.postMessage({ fault: { name: base.name, text, fault } });
  }
  parentPort.postMessage({ done: runs });
}
