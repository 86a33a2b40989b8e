// Input and output: the input chosen by name, its gain, the output the program reports, and a
// live level meter with a short waveform while the input is watched.

import { h, clear } from './dom.js';
import { decodeFloat32, startLevelCheck } from '../lib/measurement.js';

const DEVICE_KEY = 'vesmiro-eingang';
const NAMES_KEY = 'vesmiro-eingaenge';
const METER_FLOOR_DB = -80;

const OUTPUT_TYPES = {
  builtIn: 'eingebaut', usb: 'USB', hdmi: 'HDMI', displayport: 'DisplayPort',
  thunderbolt: 'Thunderbolt', bluetooth: 'Bluetooth', airplay: 'AirPlay',
  aggregate: 'zusammengefasst', virtual: 'virtuell', other: 'anderes',
};

export function outputTypeText(type) {
  return OUTPUT_TYPES[type] || (type ? type : 'unbekannt');
}

// 0…1 across the meter's range, for a bar width.
export function meterShare(dbfs) {
  if (!Number.isFinite(dbfs)) return 0;
  return Math.min(1, Math.max(0, (dbfs - METER_FLOOR_DB) / -METER_FLOOR_DB));
}

export class DevicePanel {
  constructor({ bridge, storage, onMessage }) {
    this.bridge = bridge;
    this.storage = storage;
    this.onMessage = onMessage;
    this.watching = null;
    this.knownNames = new Set(this.readNames());
    this.element = this.build();
    bridge.on('capture', (event) => this.onCapture(event));
    window.addEventListener('vesmiro-audio-devices', () => this.refresh());
  }

  get deviceName() {
    return this.nameInput.value.trim();
  }

  readNames() {
    try {
      const names = JSON.parse(this.storage.getItem(NAMES_KEY) || '[]');
      return Array.isArray(names) ? names.filter((name) => typeof name === 'string') : [];
    } catch {
      return [];
    }
  }

  // Remembers the names the program reports, so the next choice is one click.
  learnName(name) {
    if (!name || this.knownNames.has(name)) return;
    this.knownNames.add(name);
    try {
      this.storage.setItem(NAMES_KEY, JSON.stringify([...this.knownNames].slice(-12)));
    } catch {
      // A full storage only costs the suggestion list.
    }
    this.fillNames();
  }

  fillNames() {
    clear(this.nameList);
    for (const name of this.knownNames) this.nameList.append(h('option', { value: name }));
  }

  build() {
    this.nameList = h('datalist', { id: 'eingangsnamen' });
    this.nameInput = h('input', {
      type: 'text', id: 'eingang', list: 'eingangsnamen', placeholder: 'Standardeingang',
      value: this.storage.getItem(DEVICE_KEY) || '', autocomplete: 'off',
      onchange: () => {
        this.storage.setItem(DEVICE_KEY, this.deviceName);
        this.refresh();
      },
    });
    this.fillNames();
    this.gain = h('input', {
      type: 'range', min: '0', max: '1', step: '0.01', disabled: true, id: 'eingangspegel',
      onchange: () => this.setGain(Number(this.gain.value)),
    });
    this.gainText = h('span', { class: 'wert' }, '–');
    this.inputText = h('span', { class: 'wert' }, '–');
    this.outputText = h('span', { class: 'wert' }, '–');
    this.peakBar = h('div', { class: 'balken spitze' });
    this.rmsBar = h('div', { class: 'balken effektiv' });
    this.levelText = h('span', { class: 'wert pegelwerte' }, 'Spitze – · RMS –');
    this.wave = h('canvas', { class: 'welle', width: 240, height: 48 });
    this.watchButton = h('button', { type: 'button', onclick: () => this.toggleWatch() },
      'Eingang beobachten');
    this.permission = h('p', { class: 'meldung fehler', hidden: true });
    return h('section', { class: 'karte geraete' },
      h('h3', {}, 'Ein- und Ausgang'),
      h('div', { class: 'felder' },
        h('label', { for: 'eingang' }, 'Mikrofon (Name des Eingangs)'),
        h('div', { class: 'zeile' }, this.nameInput, this.nameList,
          h('button', { type: 'button', onclick: () => this.refresh() }, 'Lesen')),
        h('span', {}, 'Erkannter Eingang'), this.inputText,
        h('label', { for: 'eingangspegel' }, 'Eingangsverstärkung'),
        h('div', { class: 'zeile' }, this.gain, this.gainText),
        h('span', {}, 'Ausgabe'), this.outputText),
      h('div', { class: 'pegel' },
        h('div', { class: 'skala' }, this.rmsBar, this.peakBar),
        this.levelText, this.wave),
      h('div', { class: 'zeile' }, this.watchButton),
      this.permission);
  }

  showLevelReport(report) {
    if (!report || report.ok === false) {
      this.inputText.textContent = (report && report.message) || 'Kein Eingang gefunden.';
      this.gain.disabled = true;
      return;
    }
    this.inputText.textContent = report.device || 'Standardeingang';
    this.learnName(report.device);
    if (report.output !== undefined) {
      this.outputText.textContent = report.output
        ? `${report.output} (${outputTypeText(report.outputType)})`
        : 'unbekannt';
    }
    const settable = report.available && report.settable && typeof report.volume === 'number';
    this.gain.disabled = !settable;
    if (typeof report.volume === 'number') {
      this.gain.value = String(report.volume);
      const db = typeof report.db === 'number' ? ` (${report.db.toFixed(1).replace('.', ',')} dB)` : '';
      this.gainText.textContent = `${Math.round(report.volume * 100)} %${db}`;
    } else {
      this.gainText.textContent = report.available ? '–' : 'nicht einstellbar';
    }
  }

  async refresh() {
    try {
      this.showLevelReport(await this.bridge.request({ action: 'inputLevelGet', device: this.deviceName }));
    } catch (error) {
      this.inputText.textContent = error.message;
    }
  }

  async setGain(volume) {
    try {
      this.showLevelReport(await this.bridge.request({
        action: 'inputLevelSet', device: this.deviceName, volume,
      }));
    } catch (error) {
      this.onMessage(error.message);
    }
  }

  // A recording only for its levels; its samples are thrown away.
  async toggleWatch() {
    if (this.watching) {
      await this.stopWatching();
      return;
    }
    this.permission.hidden = true;
    this.watchButton.disabled = true;
    try {
      this.watching = await startLevelCheck(this.bridge, {
        device: this.deviceName,
        onEvent: (event) => {
          if (event.state === 'interrupted') {
            this.onMessage(event.message);
            this.stopWatching();
          }
        },
      });
      this.watchButton.textContent = 'Beobachten beenden';
    } catch (error) {
      if (error.code === 'permission') this.explainPermission(error.message);
      else this.onMessage(error.message);
    } finally {
      this.watchButton.disabled = false;
    }
  }

  async stopWatching() {
    const session = this.watching;
    if (!session) return;
    this.watching = null;
    this.watchButton.textContent = 'Eingang beobachten';
    await session.stop();
  }

  onCapture(event) {
    if (event.state === 'started') {
      if (event.device) {
        this.inputText.textContent = event.device;
        this.learnName(event.device);
      }
      if (event.output) this.outputText.textContent = `${event.output} (${outputTypeText(event.outputType)})`;
    } else if (event.state === 'level') {
      this.showLevel(event);
    } else if (event.state === 'error' && event.reason === 'permission') {
      this.explainPermission(event.message);
    }
  }

  explainPermission(message) {
    clear(this.permission).append(message, ' ',
      h('button', { type: 'button', onclick: () => this.bridge.send({ action: 'openMicSettings' }) },
        'Einstellungen öffnen'));
    this.permission.hidden = false;
  }

  showLevel(event) {
    this.peakBar.style.width = `${(meterShare(event.peakDbfs) * 100).toFixed(1)}%`;
    this.rmsBar.style.width = `${(meterShare(event.rmsDbfs) * 100).toFixed(1)}%`;
    const number = (value) => (Number.isFinite(value) ? value.toFixed(1).replace('.', ',') : '–');
    this.levelText.textContent = `Spitze ${number(event.peakDbfs)} dBFS · RMS ${number(event.rmsDbfs)} dBFS`;
    this.peakBar.classList.toggle('zu-laut', event.peakDbfs > -1);
    if (typeof event.live === 'string' && event.live) this.drawWave(decodeFloat32(event.live));
  }

  drawWave(samples) {
    const context = this.wave.getContext('2d');
    const { width, height } = this.wave;
    context.clearRect(0, 0, width, height);
    context.strokeStyle = '#6cc3ff';
    context.beginPath();
    const step = Math.max(1, Math.floor(samples.length / width));
    for (let x = 0; x < width && x * step < samples.length; x += 1) {
      let low = 1;
      let high = -1;
      for (let index = x * step; index < Math.min(samples.length, (x + 1) * step); index += 1) {
        low = Math.min(low, samples[index]);
        high = Math.max(high, samples[index]);
      }
      context.moveTo(x + 0.5, height / 2 - high * height / 2);
      context.lineTo(x + 0.5, height / 2 - low * height / 2 + 1);
    }
    context.stroke();
  }
}
