// The measuring step: level signals for setting up, the sweep measurement with repeats, and the
// program's own texts when something goes wrong, with a way to measure again.

import { h, clear } from './dom.js';
import { MEASUREMENT_TEXTS, MeasurementError, measureSweep, startLevelCheck } from '../lib/measurement.js';
import { AnalysisData } from './analysis_charts.js';
import { AnalysisViews } from './analysis_views.js';
import { CalibrationPanel, calibrationUsed } from './calibration_view.js';
import { SeatSet, seatCountText, seatSetCurves, withoutSeat } from './seats_view.js';
import { keepImpulse } from './measurement_files.js';
import { calibratedResult } from '../lib/dsp/calibration.js';
import { bassDeviation } from '../lib/dsp/analysis.js';
import { phaseView } from '../lib/dsp/impulse_views.js';
import { distortionFigures, reverberationFigures } from '../lib/dsp/figures.js';
import { MAX_SEATS } from '../lib/dsp/seats.js';
import { UntrustedMeasurement, judgeSweep } from '../lib/dsp/sweep_judgement.js';
import { storedCorrection } from '../lib/eq/room_correction.js';

const PAUSE_KEY = 'vesmiro-anhalten';
const PAUSE_TIMEOUT_MS = 20000;

// The level signals' buttons: at rest, and while their signal sounds, so a running signal
// is plain from the button alone.
export const SIGNAL_TEXTS = Object.freeze({
  sine: { idle: 'Prüfton 1 kHz', running: 'Prüfton läuft – stoppen' },
  noise: { idle: 'Rauschen', running: 'Rauschen läuft – stoppen' },
  cancelled: 'Messung abgebrochen; nichts wurde gespeichert.',
});

const PHASE_TEXTS = {
  starting: () => 'Aufnahme startet …',
  sweep: ({ repeat, repeats }) => (repeats > 1 ? `Gleitsinus ${repeat} von ${repeats} …` : 'Gleitsinus läuft …'),
  receiving: () => 'Aufnahme wird übertragen …',
  analysing: () => 'Auswertung …',
};

// The figures a measurement keeps beside its curve (reverberation per band, distortion), each
// left out when this measurement cannot give it, as a silent wall or a clipped input may.
// `data`: the AnalysisData the views draw from, so the band filters run once for both.
export function measurementFigures(result, data = new AnalysisData(result)) {
  const figures = {};
  try {
    figures.reverberation = reverberationFigures(data.reverberation);
  } catch (error) {
    console.error('Vesmiro Nachhall:', error);
  }
  try {
    figures.distortion = distortionFigures(data.distortion);
  } catch (error) {
    console.error('Vesmiro Klirrfaktor:', error);
  }
  return figures;
}

// The phase on the response's own grid, with the direct sound's delay taken out, so the
// exchange text carries it; none where it cannot be read from this impulse.
function phaseOnGrid(result) {
  try {
    const view = phaseView(result.impulse, result.sampleRate,
      { peakIndex: result.peakIndex, frequencies: result.response.frequencies });
    return Array.from(view.phase, (v) => Number(v.toFixed(1)));
  } catch {
    return undefined;
  }
}

export class MeasureView {
  // `intent` runs a page action (the check through the room correction is one), as the buttons
  // of the settings step do, so a click and a script take one path.
  constructor({ bridge, devices, book, onMeasured, onMessage, intent = (action, params) => window.vesmiroIntent(action, params) }) {
    this.bridge = bridge;
    this.intent = intent;
    this.devices = devices;
    this.book = book;
    this.onMeasured = onMeasured;
    this.onMessage = onMessage;
    this.running = false;
    this.signal = null;
    // Set while a sweep plays and records, so it can be cancelled; not while its result is kept.
    this.sweep = null;
    this.seats = new SeatSet();
    this.element = this.build();
  }

  build() {
    this.repeats = h('select', { id: 'wiederholungen' },
      [1, 2, 3, 4].map((count) => h('option', { value: String(count) },
        count === 1 ? 'einmal' : `${count}-mal, gemittelt`)));
    this.pause = h('input', { type: 'checkbox', id: 'anhalten', checked: localStorage.getItem(PAUSE_KEY) === 'ja',
      onchange: () => localStorage.setItem(PAUSE_KEY, this.pause.checked ? 'ja' : 'nein') });
    this.status = h('p', { class: 'status', 'aria-live': 'polite' });
    // The impulse response and what follows from it stay with the page until the next sweep.
    this.analysis = new AnalysisViews();
    this.error = h('div', { class: 'meldung fehler', hidden: true });
    this.startButton = h('button', { type: 'button', class: 'haupt', id: 'messen',
      onclick: () => this.startShown() }, 'Messung starten');
    this.seatButton = h('button', { type: 'button', id: 'hoerplatz',
      onclick: () => this.addSeat().catch(() => {}) }, 'Hörplatz hinzufügen');
    this.newSetButton = h('button', { type: 'button', class: 'leise', hidden: true,
      onclick: () => this.newSet() }, 'Neuer Satz');
    this.seatStatus = h('p', { class: 'hinweis', id: 'hoerplaetze' });
    this.calibration = this.book ? new CalibrationPanel({ book: this.book, devices: this.devices }) : null;
    this.cancelButton = h('button', { type: 'button', id: 'abbrechen', hidden: true,
      onclick: () => this.cancel() }, 'Abbrechen');
    this.toneButton = h('button', { type: 'button', id: 'pruefton', 'aria-pressed': 'false',
      onclick: () => this.toggleSignal('sine') }, SIGNAL_TEXTS.sine.idle);
    this.noiseButton = h('button', { type: 'button', id: 'rauschen', 'aria-pressed': 'false',
      onclick: () => this.toggleSignal('noise') }, SIGNAL_TEXTS.noise.idle);
    return h('section', { class: 'karte messen' },
      h('h3', {}, 'Messung'),
      h('p', { class: 'hinweis' },
        'Ein Gleitsinus von 20 Hz bis 20 kHz, etwa 5,5 Sekunden, bei −12 dBFS. Mikrofon an den ',
        'Hörplatz, Ohrhöhe, Raum still.'),
      h('div', { class: 'felder' },
        h('label', { for: 'wiederholungen' }, 'Wiederholungen'), this.repeats,
        h('label', { for: 'anhalten' }, 'Musik vorher anhalten'), h('div', {}, this.pause),
        h('span', {}, 'Pegel einstellen'), h('div', { class: 'zeile' }, this.toneButton, this.noiseButton)),
      h('div', { class: 'zeile' }, this.startButton, this.cancelButton, this.seatButton, this.newSetButton),
      this.seatStatus,
      this.status, this.error,
      this.calibration ? this.calibration.element : null,
      this.analysis.element);
  }

  showSeats() {
    const count = this.seats.seats.length;
    this.seatStatus.textContent = count
      ? `Satz mit ${count} von höchstens ${MAX_SEATS} Hörplätzen; im Raum steht ihr Mittel.`
      : `Für mehrere Hörplätze: Mikrofon an den ersten Platz, „Hörplatz hinzufügen“, dann an den nächsten (bis ${MAX_SEATS}).`;
    this.newSetButton.hidden = count === 0;
  }

  // The next seat starts a set of its own; the stored average of the last one stays.
  newSet() {
    this.seats.clear();
    this.showSeats();
  }

  setRole(role) {
    this.role = role;
    this.startButton.textContent = role === 'check' ? 'Kontrollmessung starten' : 'Messung starten';
    this.showSeats();
    if (this.calibration) this.calibration.show();
  }

  // `retry` measures again the way the failed measurement was meant: a seat into its set, a
  // check through the correction.
  showError(message, retry = () => this.measure()) {
    clear(this.error).append(h('p', {}, message),
      h('button', { type: 'button', onclick: () => retry().catch(() => {}) }, 'Erneut messen'));
    this.error.hidden = false;
  }

  // A level signal runs in a recording of its own, so the meter shows what arrives.
  async toggleSignal(type) {
    // One recording at a time: a click while the signal's recording starts waits for nothing.
    if (this.signal && !this.signal.session) return;
    if (this.signal) {
      const wasSame = this.signal.type === type;
      await this.stopSignal();
      if (wasSame) return;
    }
    if (this.running) return;
    await this.devices.stopWatching();
    const signal = { type, session: null };
    this.signal = signal;
    try {
      signal.session = await startLevelCheck(this.bridge, { device: this.devices.deviceName });
      // Left or closed while the recording started: it ends at once.
      if (this.signal !== signal) {
        await signal.session.stop();
        return;
      }
      await (type === 'noise' ? signal.session.playNoise({ amplitude: 0.25 }) : signal.session.playTone({ amplitude: 0.25 }));
      if (this.signal !== signal) return;
      this.showSignal(type);
      this.status.textContent = 'Signal läuft. Lautstärke so einstellen, dass die Spitze unter −6 dBFS bleibt.';
    } catch (error) {
      if (this.signal !== signal) return;
      await this.stopSignal();
      this.onMessage(error.message);
    }
  }

  // `type`: the signal that sounds, or null.
  showSignal(type) {
    for (const [key, button] of [['sine', this.toneButton], ['noise', this.noiseButton]]) {
      const on = key === type;
      button.classList.toggle('laeuft', on);
      button.setAttribute('aria-pressed', on ? 'true' : 'false');
      button.textContent = SIGNAL_TEXTS[key][on ? 'running' : 'idle'];
    }
  }

  async stopSignal() {
    if (!this.signal) return;
    const { session } = this.signal;
    this.signal = null;
    this.showSignal(null);
    this.status.textContent = '';
    // A signal whose recording is still starting is stopped by toggleSignal once it has.
    if (!session) return;
    try {
      await session.fade();
    } catch {
      // The fade only softens the end; the stop below ends the signal in any case.
    }
    await session.stop();
  }

  // The step is left: a level signal fades out and stops, a running sweep is cancelled.
  leave() {
    this.cancel();
    return this.stopSignal().catch(() => {});
  }

  // The window closes: nothing may wait for a fade, so recording and playback end at once.
  abandon() {
    const sounding = Boolean(this.signal || this.sweep);
    if (this.sweep) this.sweep.abort();
    this.signal = null;
    this.showSignal(null);
    if (sounding) stopCapture(this.bridge);
  }

  // Cancels a running sweep: playback and recording stop and nothing of it is kept. Answers
  // whether there was one.
  cancel() {
    if (!this.sweep) return false;
    this.sweep.abort();
    // The sweep discards its recording itself once it started; a stop sent here also ends a
    // recording that had not yet said it started.
    stopCapture(this.bridge);
    return true;
  }

  // Music from a player would spoil the sweep; a player that is not there simply answers so.
  async pausePlayers() {
    this.status.textContent = 'Wiedergabe wird angehalten …';
    await Promise.all(['musicEq', 'spotifyEq'].map((action) =>
      this.bridge.request({ action, op: 'pause' }, { timeoutMs: PAUSE_TIMEOUT_MS }).catch(() => null)));
  }

  // From the start button: the failure is already on screen.
  startShown() {
    (this.role === 'check' ? this.check() : this.measure()).catch(() => {});
  }

  // The check step's measurement. Where this room's correction is applied, the check measures
  // through it (the page action that compares it with the prediction), never around it: a
  // check that passed the correction by would be stored as the result of a correction it never
  // heard. Without a correction of this room it measures the room as it plays now.
  async check() {
    const room = this.book && this.book.room(this.book.data.activeRoom);
    if (!room || !storedCorrection(room).applied) return this.measure();
    this.error.hidden = true;
    const answer = await this.intent('checkCorrection', { id: room.id });
    if (answer.ok) return this.book.requireRoom(room.id).measurements.find((m) => m.id === answer.measurement);
    // A refusal before anything sounded is not on screen yet.
    if (this.error.hidden) this.showError(answer.message, () => this.check());
    throw new Error(answer.message);
  }

  // Resolves to the stored measurement, or throws the German text that was shown.
  // `options.throughCorrection` measures through an installed room correction on purpose;
  // `options.expected` is what such a check should show (see predictionMismatch).
  async measure(options = {}) {
    const retry = options.throughCorrection ? () => this.check() : () => this.measure(options);
    return this.run({ ...options, retry }, async (sweep) => {
      const { result, calibration, input } = sweep;
      const curve = curveOf(result);
      this.analysis.show(result);
      const stored = {
        ...this.basics(sweep),
        repeats: sweep.repeats,
        clockPpm: result.clockPpm ?? undefined,
        frequencies: curve.frequencies.map((frequency) => Number(frequency.toPrecision(6))),
        levels: curve.levels.map((level) => Number(level.toFixed(2))),
        phase: phaseOnGrid(result),
        deviation: Number.isFinite(result.bassDeviation) ? Number(result.bassDeviation.toFixed(2)) : undefined,
        ...measurementFigures(result, this.analysis.data),
        calibration: calibration ? calibrationUsed(calibration, input) : undefined,
        throughCorrection: options.throughCorrection ? true : undefined,
      };
      this.status.textContent = 'Messung fertig.';
      const measurement = await this.onMeasured(stored, result);
      keepImpulse(measurement.id, result);
      return measurement;
    });
  }

  // One more listening position into the current set (or the first of a new one); resolves to
  // the stored average. `fresh` starts a new set.
  async addSeat({ fresh = false } = {}) {
    if (fresh) this.newSet();
    const roomId = this.book ? this.book.data.activeRoom : '';
    // A new seat is judged against the seats of the set it joins.
    const others = this.seats.continues(roomId) ? this.seats.seats.map((seat) => seat.db) : [];
    return this.run({ others, retry: () => this.addSeat() }, async (sweep, key) => {
      const { result, raw, calibration, input } = sweep;
      this.analysis.show(result);
      const figures = measurementFigures(result, this.analysis.data);
      this.seats.add(roomId, key, { result: raw, figures, db: result.response.db });
      let measurement;
      try {
        const curves = seatSetCurves(this.seats.seats, calibration);
        const count = this.seats.seats.length;
        const stored = {
          ...this.basics(sweep),
          name: `${seatCountText(count)} ${new Date().toLocaleString('de-DE')}`,
          repeats: sweep.repeats,
          ...curves,
          distortion: figures.distortion,
          calibration: calibration ? calibrationUsed(calibration, input) : undefined,
        };
        this.status.textContent = `Hörplatz ${count} gemessen.`;
        measurement = await this.onMeasured(stored, result, this.seats.measurementId);
      } catch (error) {
        this.seats.dropLast();
        throw error;
      }
      this.seats.measurementId = measurement.id;
      if (this.book && this.book.data.last) this.seats.roomId = this.book.data.last.roomId;
      keepImpulse(measurement.id, result);
      this.showSeats();
      return measurement;
    }, (key) => this.seats.check(roomId, key));
  }

  // Takes seat `index` (from 0) out of a stored set of `roomId`. When it is the set being
  // measured, its seats leave memory too, so the next seat continues the set without it, and
  // the set is recomputed from the impulses in full. Resolves to the stored set.
  removeSeat(roomId, measurement, index) {
    const seats = this.seats;
    const current = seats.roomId === roomId && seats.measurementId === measurement.id
      && measurement.seats && seats.seats.length === measurement.seats.count;
    let fresh = null;
    if (current && seats.seats.length > 1) {
      const [input, importedAt] = seats.key.split('\u0000');
      const calibration = this.book.calibration(input);
      if ((calibration ? calibration.importedAt : '') === importedAt) {
        fresh = seatSetCurves(seats.seats.filter((_, seat) => seat !== index), calibration);
      }
    }
    const updated = withoutSeat(measurement, index, fresh);
    this.book.updateRoom(roomId, (room) => {
      room.measurements = room.measurements.map((entry) => (entry.id === measurement.id ? updated : entry));
    });
    if (current) {
      seats.remove(index);
      keepImpulse(measurement.id, seats.seats.at(-1).result);
      this.showSeats();
    }
    return updated;
  }

  endSweep() {
    this.sweep = null;
    this.cancelButton.hidden = true;
  }

  basics({ result, output }) {
    return {
      at: new Date().toISOString(),
      role: this.role === 'check' ? 'check' : 'measure',
      name: `${this.role === 'check' ? 'Kontrolle' : 'Messung'} ${new Date().toLocaleString('de-DE')}`,
      sampleRate: result.sampleRate,
      device: result.device,
      // The output the program reports having played to, which differs from the chosen one
      // when that one was gone.
      output: this.devices.playedOutput || output || undefined,
    };
  }

  // Plays and records the sweeps with the chosen input and output and hands the result, with
  // the input's calibration applied, to `store` once it is judged trustworthy (options.others,
  // options.expected: see judgeSweep). `precheck(key)` may refuse before anything sounds.
  async run(options, store, precheck) {
    if (this.running) throw new Error('Eine Messung läuft schon.');
    await this.stopSignal();
    this.devices.stopWatching();
    this.running = true;
    this.error.hidden = true;
    this.startButton.disabled = true;
    this.seatButton.disabled = true;
    this.status.textContent = 'Messung wird vorbereitet …';
    const sweep = new AbortController();
    this.sweep = sweep;
    this.cancelButton.hidden = false;
    try {
      const input = this.devices.calibrationInput;
      const calibration = this.book ? this.book.calibration(input) : null;
      const key = `${input}\u0000${calibration ? calibration.importedAt : ''}`;
      if (precheck) precheck(key);
      if (this.pause.checked) await this.pausePlayers();
      const repeats = Number(this.repeats.value) || 1;
      const output = this.devices.outputName;
      if (sweep.signal.aborted) throw new MeasurementError(MEASUREMENT_TEXTS.aborted, 'aborted');
      const raw = await measureSweep(this.bridge, {
        device: this.devices.deviceName,
        output,
        throughCorrection: Boolean(options.throughCorrection),
        repeats,
        signal: sweep.signal,
        onProgress: (step) => {
          const text = PHASE_TEXTS[step.phase];
          if (text) this.status.textContent = text(step);
        },
      });
      // Cancelled while the recording was analysed: nothing is kept.
      if (sweep.signal.aborted) throw new MeasurementError(MEASUREMENT_TEXTS.aborted, 'aborted');
      this.endSweep();
      const result = calibration ? calibratedResult(raw, calibration, bassDeviation) : raw;
      const judgement = judgeSweep(result, { others: options.others, expected: options.expected });
      if (!judgement.ok) throw new UntrustedMeasurement(judgement);
      return await store({ result, raw, calibration, input, repeats, output }, key);
    } catch (error) {
      if (sweep.signal.aborted) {
        this.status.textContent = SIGNAL_TEXTS.cancelled;
      } else {
        this.status.textContent = '';
        this.showError(error.message, options.retry);
      }
      throw error;
    } finally {
      this.endSweep();
      this.running = false;
      this.startButton.disabled = false;
      this.seatButton.disabled = false;
    }
  }
}

// Ends the program's recording and whatever it plays, keeping nothing.
function stopCapture(bridge) {
  try {
    bridge.send({ action: 'captureStop', discard: true });
  } catch {
    // Outside the program nothing records or plays.
  }
}

// The response arrives finely smoothed on a logarithmic grid; the plot smooths it further.
export function curveOf(result) {
  const frequencies = result.response && result.response.frequencies;
  const levels = result.response && result.response.db;
  if (!frequencies || !levels || frequencies.length !== levels.length) {
    throw new Error('Die Messung hat keinen Frequenzgang ergeben. Bitte erneut messen.');
  }
  return { frequencies: Array.from(frequencies), levels: Array.from(levels) };
}
