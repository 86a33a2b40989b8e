// The measuring step: level signals for setting up, the sweep measurement with repeats, and the
// program's own texts when something goes wrong, with a way to measure again.

import { h, clear } from './dom.js';
import { measureSweep, startLevelCheck } from '../lib/measurement.js';
import { AnalysisViews } from './analysis_views.js';

const PAUSE_KEY = 'vesmiro-anhalten';
const PAUSE_TIMEOUT_MS = 20000;

const PHASE_TEXTS = {
  starting: () => 'Aufnahme startet …',
  sweep: ({ repeat, repeats }) => (repeats > 1 ? `Gleitsinus ${repeat} von ${repeats} …` : 'Gleitsinus läuft …'),
  receiving: () => 'Aufnahme wird übertragen …',
  analysing: () => 'Auswertung …',
};

export class MeasureView {
  constructor({ bridge, devices, onMeasured, onMessage }) {
    this.bridge = bridge;
    this.devices = devices;
    this.onMeasured = onMeasured;
    this.onMessage = onMessage;
    this.running = false;
    this.signal = null;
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
      onclick: () => this.measureShown() }, 'Messung starten');
    this.toneButton = h('button', { type: 'button', onclick: () => this.toggleSignal('sine') },
      'Prüfton 1 kHz');
    this.noiseButton = h('button', { type: 'button', onclick: () => this.toggleSignal('noise') },
      'Rauschen');
    return h('section', { class: 'karte messen' },
      h('h3', {}, 'Messung'),
      h('p', { class: 'hinweis' },
        'Ein Gleitsinus von 20 Hz bis 20 kHz, etwa 5,5 Sekunden, bei −12 dBFS. Mikrofon an den ',
        'Hörplatz, Ohrhöhe, Raum still.'),
      h('div', { class: 'felder' },
        h('label', { for: 'wiederholungen' }, 'Wiederholungen'), this.repeats,
        h('label', { for: 'anhalten' }, 'Musik vorher anhalten'), h('div', {}, this.pause),
        h('span', {}, 'Pegel einstellen'), h('div', { class: 'zeile' }, this.toneButton, this.noiseButton)),
      h('div', { class: 'zeile' }, this.startButton),
      this.status, this.error, this.analysis.element);
  }

  setRole(role) {
    this.role = role;
    this.startButton.textContent = role === 'check' ? 'Kontrollmessung starten' : 'Messung starten';
  }

  showError(message) {
    clear(this.error).append(h('p', {}, message),
      h('button', { type: 'button', onclick: () => this.measureShown() }, 'Erneut messen'));
    this.error.hidden = false;
  }

  // A level signal runs in a recording of its own, so the meter shows what arrives.
  async toggleSignal(type) {
    if (this.signal) {
      const wasSame = this.signal.type === type;
      await this.stopSignal();
      if (wasSame) return;
    }
    if (this.running) return;
    await this.devices.stopWatching();
    try {
      const session = await startLevelCheck(this.bridge, { device: this.devices.deviceName });
      this.signal = { type, session };
      await (type === 'noise' ? session.playNoise({ amplitude: 0.25 }) : session.playTone({ amplitude: 0.25 }));
      (type === 'noise' ? this.noiseButton : this.toneButton).classList.add('aktiv');
      this.status.textContent = 'Signal läuft. Lautstärke so einstellen, dass die Spitze unter −6 dBFS bleibt.';
    } catch (error) {
      await this.stopSignal();
      this.onMessage(error.message);
    }
  }

  async stopSignal() {
    if (!this.signal) return;
    const { session } = this.signal;
    this.signal = null;
    this.toneButton.classList.remove('aktiv');
    this.noiseButton.classList.remove('aktiv');
    try {
      await session.fade();
    } catch {
      // The fade only softens the end; the stop below ends the signal in any case.
    }
    await session.stop();
    this.status.textContent = '';
  }

  // Music from a player would spoil the sweep; a player that is not there simply answers so.
  async pausePlayers() {
    this.status.textContent = 'Wiedergabe wird angehalten …';
    await Promise.all(['musicEq', 'spotifyEq'].map((action) =>
      this.bridge.request({ action, op: 'pause' }, { timeoutMs: PAUSE_TIMEOUT_MS }).catch(() => null)));
  }

  // From the buttons: the failure is already on screen.
  measureShown() {
    this.measure().catch(() => {});
  }

  // Resolves to the stored measurement, or throws the German text that was shown.
  // `options.throughCorrection` measures through an installed room correction on purpose.
  async measure(options = {}) {
    if (this.running) throw new Error('Eine Messung läuft schon.');
    await this.stopSignal();
    this.devices.stopWatching();
    this.running = true;
    this.error.hidden = true;
    this.startButton.disabled = true;
    this.status.textContent = 'Messung wird vorbereitet …';
    try {
      if (this.pause.checked) await this.pausePlayers();
      const repeats = Number(this.repeats.value) || 1;
      const result = await measureSweep(this.bridge, {
        device: this.devices.deviceName,
        throughCorrection: Boolean(options.throughCorrection),
        repeats,
        onProgress: (step) => {
          const text = PHASE_TEXTS[step.phase];
          if (text) this.status.textContent = text(step);
        },
      });
      const curve = curveOf(result);
      const stored = {
        at: new Date().toISOString(),
        role: this.role === 'check' ? 'check' : 'measure',
        name: `${this.role === 'check' ? 'Kontrolle' : 'Messung'} ${new Date().toLocaleString('de-DE')}`,
        repeats,
        sampleRate: result.sampleRate,
        device: result.device,
        clockPpm: result.clockPpm ?? undefined,
        frequencies: curve.frequencies.map((frequency) => Number(frequency.toPrecision(6))),
        levels: curve.levels.map((level) => Number(level.toFixed(2))),
        deviation: Number.isFinite(result.bassDeviation) ? Number(result.bassDeviation.toFixed(2)) : undefined,
      };
      this.status.textContent = 'Messung fertig.';
      this.analysis.show(result);
      return await this.onMeasured(stored, result);
    } catch (error) {
      this.status.textContent = '';
      this.showError(error.message);
      throw error;
    } finally {
      this.running = false;
      this.startButton.disabled = false;
    }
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
