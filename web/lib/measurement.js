// The measurement flow against the program's capture engine.
//
// Exported API (all functions take the page bridge: request/send/on/device):
//
//   measureSweep(bridge, options) → Promise<result>
//     options: {
//       device: input device name ('' = the system's default input),
//       sweepOptions: overrides of SWEEP_DEFAULTS (startFrequency, endFrequency, sweepSeconds,
//         levelDbfs, fadeInSeconds, fadeOutSeconds, silenceBeforeSeconds, silenceAfterSeconds),
//       repeats: sweeps played one after another in the same recording and averaged (1),
//       window: { preWindowMs, roomWindowMs } around the direct sound (WINDOW_DEFAULTS),
//       smoothing: n for 1/n-octave smoothing of `response` (0 = none; default 48),
//       onProgress({ phase: 'starting'|'sweep'|'receiving'|'analysing', repeat, repeats }),
//       onLevel({ peakDbfs, rmsDbfs, seconds }),
//       signal: an AbortSignal; aborting discards the recording,
//     }
//     result: {
//       sampleRate (of the sweep and the analysis), inputRate, outputRate,
//       recording (Float32Array, channel 0, drift-corrected, at sampleRate),
//       offsetSeconds (where the first sweep starts in the recording), offsets (all repeats),
//       offsetMethod ('correlation' where the program found the sweeps in the recording,
//         'clock' where it placed them by the sound server's timing alone),
//       clockPpm (the input clock's offset that was taken out: number, or null when the
//         program could not estimate it or the recording did not bear its estimate out),
//       impulse (Float64Array, first repeat, circular), peakIndex, impulses (every repeat),
//       spectrum ({ sampleRate, binHz, power }: averaged power spectrum, for re-smoothing),
//       response: { frequencies, db }, responses (every repeat's db on the same grid),
//       bassDeviation (dB; see dsp/analysis.js), device (the program's label of the input),
//     }
//
//   startLevelCheck(bridge, { device, onLevel, onEvent, signal }) → Promise<session>
//     Starts a recording for setting levels. session: { sampleRate, outputRate, device,
//       playTone({ amplitude, pan }), playNoise({ amplitude, pan }), fade(), stop() }.
//     playTone/playNoise loop a 1 kHz tone or noise until fade() or stop(); each resolves with
//     the program's "playing" event. stop() discards the recording.
//
//   analyzeRecording(recording, sweep, options) → the analysis part of measureSweep's result,
//     for recordings that did not come through the bridge.
//   findInsertedSilence(recording, sweep, offsets, inputRate) → [{ start, length }] of runs of
//     exact zeros inside the sounding sweeps.
//   placeSweeps(offsets, signals) → { offsets, method }: where the sweeps lie, from the offsets
//     of the "playing" events and the "signals" of the "done" event.
//
// Every failure rejects with a MeasurementError: `message` is the German text to show (the
// program's own text where it sent one), `code` names the reason: 'permission', 'error' (start
// or playback refused), 'interrupted', 'restarted', 'limit', 'timeout', 'aborted',
// 'unavailable' (the page runs outside the program), 'empty' (nothing was recorded), 'gap'
// (the recording has a hole where the sweep played).

import { logSweep } from './dsp/sweep.js';
import { deconvolve } from './dsp/deconvolve.js';
import { correctDrift } from './dsp/resample.js';
import {
  bassDeviation, findPeak, logFrequencyGrid, powerSpectrum, smoothSpectrum, windowImpulse,
} from './dsp/analysis.js';

export const MEASUREMENT_TEXTS = Object.freeze({
  restarted: 'Die Aufnahme wurde während der Messung neu gestartet. Bitte erneut messen.',
  limit: 'Die Aufnahme hat ihre Höchstdauer von 600 Sekunden erreicht. Bitte erneut messen.',
  timeout: 'Die Aufnahme antwortet nicht. Bitte erneut messen.',
  aborted: 'Die Messung wurde abgebrochen.',
  unavailable: 'Messen geht nur im Programm Vesmiro.',
  empty: 'Die Aufnahme ist leer. Bitte Mikrofon und Ausgabe prüfen und erneut messen.',
  gap: 'Die Aufnahme hat während des Sweeps eine Lücke. Bitte erneut messen.',
});

// How long each step may take before the measurement gives up. Starting includes aligning the
// input's sample rate, which can take a moment on some interfaces.
const START_TIMEOUT_MS = 15000;
const PLAY_TIMEOUT_MS = 10000;
// Beyond the signal's own length, for output latency and a busy main thread.
const ENDED_GRACE_MS = 10000;
// A recording of several minutes arrives in pieces and is decoded first.
const DONE_TIMEOUT_MS = 60000;
// After the last sweep ends, the output still holds its buffered latency.
const TAIL_MS = 300;
// The sweep starts only once the input has delivered this much: some inputs deliver nothing
// for a second or more after "started", and a sweep played into that time is lost in part.
// Early buffers also come irregularly, and the capture fills such gaps with silence, which
// would shift the rest of a sweep that had already begun.
const SETTLED_INPUT_SECONDS = 0.5;
// The recording is cut this long before each sweep's reported start, so jitter in the
// reported offset cannot cut off the start of the response.
const LEAD_SECONDS = 0.05;
const DEFAULT_SMOOTHING = 48;
// A sounding sweep never holds this many exact zeros in a row (a sine crosses zero in one
// sample), a microphone's noise none at all; such a run is silence the capture inserted for
// a hole in its input, and the part of the sweep after it is shifted against the part before.
const INSERTED_SILENCE_SAMPLES = 16;
// The sweep counts as sounding from the first sample above this level after its offset.
const ONSET_LEVEL = 1e-3;
const SOUNDING_SHARE = 0.98;

export class MeasurementError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'MeasurementError';
    this.code = code;
  }
}

// The error a capture event means for a running measurement, or null when it is none.
// "restarted" is fatal for a sweep (the restart leaves a gap in the recording) but not for a
// level check, hence the flag.
export function captureEventError(event, restartIsFatal = true) {
  if (!event || event.event !== 'capture') return null;
  switch (event.state) {
    case 'error':
      return new MeasurementError(String(event.message || ''), event.reason || 'error');
    case 'interrupted':
      return new MeasurementError(String(event.message || ''), 'interrupted');
    case 'restarted':
      return restartIsFatal ? new MeasurementError(MEASUREMENT_TEXTS.restarted, 'restarted') : null;
    case 'limit':
      return new MeasurementError(MEASUREMENT_TEXTS.limit, 'limit');
    default:
      return null;
  }
}

// Collects "capture" events from the moment it is made, so that no reply slips past between
// sending a message and starting to wait for its answer.
class CaptureEvents {
  constructor(bridge, { onLevel, onEvent, restartIsFatal, signal }) {
    this.queue = [];
    this.recordedSeconds = 0;
    this.waiter = null;
    this.failure = null;
    this.restartIsFatal = restartIsFatal;
    this.onLevel = onLevel;
    this.onEvent = onEvent;
    this.unsubscribe = bridge.on('capture', (event) => this.receive(event));
    this.signal = signal;
    this.abortListener = () => this.fail(new MeasurementError(MEASUREMENT_TEXTS.aborted, 'aborted'));
    if (signal) {
      if (signal.aborted) this.abortListener();
      else signal.addEventListener('abort', this.abortListener);
    }
  }

  receive(event) {
    if (event.state === 'level') {
      if (Number.isFinite(event.seconds)) this.recordedSeconds = event.seconds;
      this.wake();
      if (this.onLevel) {
        this.onLevel({ peakDbfs: event.peakDbfs, rmsDbfs: event.rmsDbfs, seconds: event.seconds });
      }
      return;
    }
    if (event.state === 'chunk') return;
    if (this.onEvent) this.onEvent(event);
    const error = captureEventError(event, this.restartIsFatal);
    if (error) {
      this.fail(error);
      return;
    }
    this.queue.push(event);
    this.wake();
  }

  fail(error) {
    if (!this.failure) this.failure = error;
    this.wake();
  }

  wake() {
    if (this.waiter) this.waiter();
  }

  // Resolves once the level reports show at least `seconds` recorded.
  recorded(seconds, timeoutMs) {
    return this.until(() => (this.recordedSeconds >= seconds ? true : undefined), timeoutMs);
  }

  // Resolves with the next event whose state is one of `states`; events of other states that
  // arrive in between are dropped.
  next(states, timeoutMs) {
    return this.until(() => {
      while (this.queue.length) {
        const event = this.queue.shift();
        if (states.includes(event.state)) return event;
      }
      return undefined;
    }, timeoutMs);
  }

  // Resolves with what `found` answers once it answers something, checked on every event.
  until(found, timeoutMs) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiter = null;
        reject(new MeasurementError(MEASUREMENT_TEXTS.timeout, 'timeout'));
      }, timeoutMs);
      const check = () => {
        if (this.failure) {
          clearTimeout(timer);
          this.waiter = null;
          reject(this.failure);
          return;
        }
        const result = found();
        if (result !== undefined) {
          clearTimeout(timer);
          this.waiter = null;
          resolve(result);
        }
      };
      this.waiter = check;
      check();
    });
  }

  close() {
    this.unsubscribe();
    if (this.signal) this.signal.removeEventListener('abort', this.abortListener);
  }
}

function send(bridge, message) {
  if (bridge.send(message) === false) {
    throw new MeasurementError(MEASUREMENT_TEXTS.unavailable, 'unavailable');
  }
}

// Base64 of little-endian 16-bit samples, as the program's "pcm" playback reads them. Returns
// the text and the samples as they will actually sound, which is what the deconvolution must
// divide by.
export function encodePcm16(samples) {
  const bytes = new Uint8Array(samples.length * 2);
  const played = new Float32Array(samples.length);
  for (let n = 0; n < samples.length; n++) {
    const value = Math.max(-32768, Math.min(32767, Math.round(samples[n] * 32768)));
    bytes[2 * n] = value & 0xff;
    bytes[2 * n + 1] = (value >> 8) & 0xff;
    played[n] = value / 32768;
  }
  return { base64: bytesToBase64(bytes), played };
}

function bytesToBase64(bytes) {
  let text = '';
  // String.fromCharCode takes its arguments on the stack; blocks keep that bounded.
  const block = 0x8000;
  for (let i = 0; i < bytes.length; i += block) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + block));
  }
  return btoa(text);
}

// The recording as the program sends it: Base64 of 32-bit little-endian floats.
export function decodeFloat32(base64) {
  const text = atob(base64 || '');
  const count = text.length >> 2;
  const view = new DataView(new ArrayBuffer(count * 4));
  for (let i = 0; i < count * 4; i++) view.setUint8(i, text.charCodeAt(i));
  const samples = new Float32Array(count);
  for (let n = 0; n < count; n++) samples[n] = view.getFloat32(n * 4, true);
  return samples;
}

function peakOf(impulse) {
  return Math.abs(impulse[findPeak(impulse)]);
}

// The analysis part of a sweep measurement. recording: channel 0 at inputRate; sweep: what
// logSweep returned, with `played` holding the samples as they were sent; offsets: where each
// sweep starts in the recording, in seconds of the input clock.
export function analyzeRecording(recording, sweep, options = {}) {
  const inputRate = options.inputRate || sweep.sampleRate;
  const sampleRate = sweep.sampleRate;
  const offsets = options.offsets && options.offsets.length ? options.offsets : [0];
  const reference = sweep.played || sweep.samples;
  const lead = Math.round(LEAD_SECONDS * sampleRate);
  // The recording at the sweep's rate with the input clock's offset taken out, and each
  // sweep's impulse response from it.
  const deconvolved = (clockPpm) => {
    const ratio = (inputRate / sampleRate) * (1 + clockPpm * 1e-6);
    const corrected = ratio === 1 ? Float32Array.from(recording) : correctDrift(recording, clockPpm,
      inputRate / sampleRate);
    const starts = offsets.map((seconds) =>
      Math.max(0, Math.round((seconds * inputRate) / ratio) - lead));
    const impulses = starts.map((start, i) => {
      const end = i + 1 < starts.length ? starts[i + 1] : corrected.length;
      return deconvolve(corrected.subarray(start, Math.max(start, end)), reference, {
        sampleRate, bandLow: sweep.startFrequency, bandHigh: sweep.endFrequency,
      });
    });
    return { clockPpm, corrected, impulses };
  };
  // The capture's clock estimate can be far off (a virtual input on a busy machine reported
  // −237 and +2367 ppm on a loopback of one clock). Taken out where there was no such offset,
  // it stretches the recording against the sweep, which smears the impulse over milliseconds,
  // the bass away from the treble, and moves the bass by dB. So the estimate counts only where
  // it makes the impulse sharper than the recording as it came.
  const estimate = Number.isFinite(options.clockPpm) && options.clockPpm !== 0 ? options.clockPpm : 0;
  let taken = deconvolved(estimate);
  if (estimate !== 0) {
    const asRecorded = deconvolved(0);
    if (peakOf(asRecorded.impulses[0]) >= peakOf(taken.impulses[0])) taken = asRecorded;
  }
  const { corrected, impulses } = taken;

  const spectra = [];
  let peakIndex = 0;
  impulses.forEach((impulse, i) => {
    const windowed = windowImpulse(impulse, sampleRate, options.window);
    if (i === 0) peakIndex = windowed.peakIndex;
    spectra.push(powerSpectrum(windowed.samples, sampleRate));
  });

  // Repeats are combined by their power, like the measurements of several positions.
  const power = new Float64Array(spectra[0].power.length);
  for (const spectrum of spectra) {
    for (let k = 0; k < power.length; k++) power[k] += spectrum.power[k] / spectra.length;
  }
  const spectrum = { sampleRate, binHz: spectra[0].binHz, power };
  const smoothing = options.smoothing ?? DEFAULT_SMOOTHING;
  const frequencies = logFrequencyGrid({
    lowest: sweep.startFrequency, highest: Math.min(sweep.endFrequency, sampleRate / 2),
  });
  const db = smoothSpectrum(spectrum, smoothing, frequencies);
  return {
    sampleRate,
    recording: corrected,
    offsetSeconds: offsets[0],
    offsets,
    clockPpm: taken.clockPpm !== 0 ? taken.clockPpm : null,
    impulse: impulses[0],
    impulses,
    peakIndex,
    spectrum,
    response: { frequencies, db },
    responses: spectra.map((s) => smoothSpectrum(s, smoothing, frequencies)),
    bassDeviation: bassDeviation(frequencies, db),
  };
}

// The "playing" events place each sweep by the sound server's timing, which some inputs report
// wrongly (a remapped or filter source can be tens or hundreds of milliseconds off). When the
// recording ends, the program looks for every signal it played in the recording itself and
// sends where it found each in "done"; those places are taken where they came for every sweep.
// Looped signals (a level check's tone or noise) are among them, marked `loop`; they are no
// sweeps.
export function placeSweeps(offsets, signals) {
  const sweeps = Array.isArray(signals)
    ? signals.filter((signal) => !(signal && signal.loop === true))
    : null;
  const usable = sweeps !== null && sweeps.length === offsets.length &&
    sweeps.every((signal) => signal && Number.isFinite(signal.offsetSeconds));
  if (!usable) return { offsets: [...offsets], method: 'clock' };
  return {
    offsets: sweeps.map((signal) => signal.offsetSeconds),
    method: sweeps.every((signal) => signal.offsetMethod === 'correlation') ? 'correlation' : 'clock',
  };
}

export function findInsertedSilence(recording, sweep, offsets, inputRate) {
  const runs = [];
  // The onset is found a little after the true start, so the end stays clear of the fade-out
  // and of the exact silence after it.
  const sweepSamples = Math.floor((sweep.sweepLength / sweep.sampleRate) * inputRate * SOUNDING_SHARE);
  for (const seconds of offsets) {
    let n = Math.max(0, Math.round(seconds * inputRate));
    while (n < recording.length && Math.abs(recording[n]) <= ONSET_LEVEL) n++;
    const end = Math.min(recording.length, n + sweepSamples);
    for (let run = 0; n <= end; n++) {
      if (n < end && recording[n] === 0) {
        run++;
        continue;
      }
      if (run >= INSERTED_SILENCE_SAMPLES) runs.push({ start: n - run, length: run });
      run = 0;
    }
  }
  return runs;
}

// Below this peak (−120 dBFS) a recording holds nothing a microphone picked up: an input that
// delivered no sound (a virtual source that stalled, a muted or unplugged device) records exact
// or near zeros, and analysing them would report a response of −200 dB as a measurement.
export const SILENT_PEAK = 1e-6;

export function recordingIsSilent(samples) {
  for (let n = 0; n < samples.length; n++) if (Math.abs(samples[n]) >= SILENT_PEAK) return false;
  return true;
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function startRecording(bridge, events, device, output = {}) {
  // "warm" starts the output at once, so its clock is tracked from the beginning and the
  // drift estimate covers the whole recording; so its device is chosen here.
  send(bridge, {
    action: 'captureStart', device: device || '', stream: false, warm: true,
    output: output.output || '', throughCorrection: Boolean(output.throughCorrection),
  });
  return events.next(['started'], START_TIMEOUT_MS);
}

function discard(bridge) {
  try {
    bridge.send({ action: 'captureStop', discard: true });
  } catch {
    // The page may be outside the program; then nothing records either.
  }
}

export async function measureSweep(bridge, options = {}) {
  const repeats = Math.max(1, Math.floor(options.repeats || 1));
  const progress = options.onProgress || (() => {});
  const events = new CaptureEvents(bridge, {
    onLevel: options.onLevel, restartIsFatal: true, signal: options.signal,
  });
  let recording = false;
  try {
    progress({ phase: 'starting', repeat: 0, repeats });
    const started = await startRecording(bridge, events, options.device, options);
    recording = true;
    const inputRate = started.sampleRate;
    const outputRate = started.outputRate > 0 ? started.outputRate : inputRate;
    const sweep = logSweep(outputRate, options.sweepOptions);
    const pcm = encodePcm16(sweep.samples);
    sweep.played = pcm.played;

    await events.recorded(SETTLED_INPUT_SECONDS, START_TIMEOUT_MS);
    const offsets = [];
    for (let repeat = 0; repeat < repeats; repeat++) {
      progress({ phase: 'sweep', repeat: repeat + 1, repeats });
      send(bridge, {
        action: 'playStart',
        playback: {
          kind: 'pcm', sampleRate: outputRate, left: pcm.base64, right: 'same', loop: false,
          // An empty output is the default one; a measurement passes an installed room
          // correction by unless it is meant to check it.
          output: options.output || '',
          throughCorrection: Boolean(options.throughCorrection),
        },
      });
      const playing = await events.next(['playing'], PLAY_TIMEOUT_MS);
      offsets.push(playing.offsetSeconds);
      await events.next(['ended'], sweep.seconds * 1000 + ENDED_GRACE_MS);
    }
    await delay(TAIL_MS);

    progress({ phase: 'receiving', repeat: repeats, repeats });
    send(bridge, { action: 'captureStop', discard: false });
    recording = false;
    const done = await events.next(['done'], DONE_TIMEOUT_MS);
    const samples = decodeFloat32(done.data);
    if (samples.length === 0 || !(done.sampleRate > 0) || recordingIsSilent(samples)) {
      throw new MeasurementError(MEASUREMENT_TEXTS.empty, 'empty');
    }
    const placed = placeSweeps(offsets, done.signals);
    if (findInsertedSilence(samples, sweep, placed.offsets, done.sampleRate).length > 0) {
      throw new MeasurementError(MEASUREMENT_TEXTS.gap, 'gap');
    }

    progress({ phase: 'analysing', repeat: repeats, repeats });
    const analysis = analyzeRecording(samples, sweep, {
      inputRate: done.sampleRate,
      offsets: placed.offsets,
      clockPpm: typeof done.clockPpm === 'number' ? done.clockPpm : undefined,
      window: options.window,
      smoothing: options.smoothing,
    });
    return {
      ...analysis, offsetMethod: placed.method, inputRate: done.sampleRate, outputRate,
      device: started.device,
    };
  } catch (error) {
    if (recording) discard(bridge);
    throw error;
  } finally {
    events.close();
  }
}

export async function startLevelCheck(bridge, options = {}) {
  const events = new CaptureEvents(bridge, {
    onLevel: options.onLevel, onEvent: options.onEvent, restartIsFatal: false,
    signal: options.signal,
  });
  let started;
  try {
    started = await startRecording(bridge, events, options.device);
  } catch (error) {
    events.close();
    throw error;
  }
  let open = true;
  // A failure ends the session's current step; the next step starts afresh.
  const step = async (message, states, timeoutMs) => {
    if (!open) throw new MeasurementError(MEASUREMENT_TEXTS.aborted, 'aborted');
    events.failure = null;
    events.queue.length = 0;
    send(bridge, message);
    return events.next(states, timeoutMs);
  };
  const play = (type, { amplitude = 0.1, pan = 0 } = {}) =>
    step({ action: 'playStart', playback: { kind: 'tone', type, amplitude, pan } }, ['playing'],
      PLAY_TIMEOUT_MS);
  return {
    sampleRate: started.sampleRate,
    outputRate: started.outputRate > 0 ? started.outputRate : started.sampleRate,
    device: started.device,
    playTone: (settings) => play('sine', settings),
    playNoise: (settings) => play('noise', settings),
    fade: () => step({ action: 'captureFade' }, ['faded'], PLAY_TIMEOUT_MS),
    async stop() {
      if (!open) return;
      open = false;
      events.close();
      discard(bridge);
    },
  };
}
