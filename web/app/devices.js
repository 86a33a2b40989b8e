// Input and output: the input and output chosen from the sound server's lists (or the input by
// a typed name the lists cannot show), the input's gain, the output the program reports, and a
// live level meter with a short waveform while the input is watched.

import { h, clear } from './dom.js';
import { decodeFloat32, startLevelCheck } from '../lib/measurement.js';

const DEVICE_KEY = 'vesmiro-eingang';
const NAMES_KEY = 'vesmiro-eingaenge';
// Whether the input's name came from the list: only such a name can be seen to disappear.
const LISTED_KEY = 'vesmiro-eingang-gelistet';
const OUTPUT_KEY = 'vesmiro-ausgang';
const METER_FLOOR_DB = -80;

const OUTPUT_TYPES = {
  builtIn: 'eingebaut', usb: 'USB', hdmi: 'HDMI', displayport: 'DisplayPort',
  thunderbolt: 'Thunderbolt', bluetooth: 'Bluetooth', airplay: 'AirPlay',
  aggregate: 'zusammengefasst', virtual: 'virtuell', other: 'anderes',
};

// The input picker's entry for a typed name that no list shows.
const OWN_NAME = '\u0000eigener-name';

function fillPicker(picker, devices, defaultText, chosen, ownName) {
  const fallback = devices.find((device) => device.isDefault);
  clear(picker).append(
    h('option', { value: '' }, fallback ? `${defaultText}: ${deviceLabel(fallback)}` : defaultText),
    ...devices.map((device) => h('option', { value: device.name }, deviceLabel(device))));
  if (ownName) picker.append(h('option', { value: OWN_NAME }, 'Eigener Name (unten eingetragen)'));
  picker.value = chosen;
}

export function outputTypeText(type) {
  return OUTPUT_TYPES[type] || (type ? type : 'unbekannt');
}

// 0…1 across the meter's range, for a bar width.
export function meterShare(dbfs) {
  if (!Number.isFinite(dbfs)) return 0;
  return Math.min(1, Math.max(0, (dbfs - METER_FLOOR_DB) / -METER_FLOOR_DB));
}

// How a device reads in a picker: what people call it, then channels and rate.
export function deviceLabel(device) {
  const parts = [];
  if (device.channels > 0) parts.push(`${device.channels} ${device.channels === 1 ? 'Kanal' : 'Kanäle'}`);
  if (device.rate > 0) parts.push(`${String(device.rate / 1000).replace('.', ',')} kHz`);
  const label = device.description || device.name;
  return parts.length ? `${label} (${parts.join(', ')})` : label;
}

// The device a choice stands for now: the chosen one while the list holds it (or while the list
// is unknown), the default ('') with the chosen name as `missing` once it is gone.
export function effectiveDevice(choice, list) {
  if (!choice || !list || list.some((device) => device.name === choice)) return { name: choice || '', missing: '' };
  return { name: '', missing: choice };
}

// Reads the program's answer to "audioDevices"; anything unusable leaves the lists unknown.
export function deviceLists(answer) {
  if (!answer || answer.ok === false) return null;
  const clean = (list) => (Array.isArray(list) ? list : [])
    .filter((device) => device && typeof device.name === 'string' && device.name)
    .map((device) => ({
      name: device.name,
      description: typeof device.description === 'string' ? device.description : '',
      isDefault: device.isDefault === true,
      channels: Number.isFinite(device.channels) ? device.channels : 0,
      rate: Number.isFinite(device.rate) ? device.rate : 0,
    }));
  return { inputs: clean(answer.inputs), outputs: clean(answer.outputs) };
}

export const DEVICE_TEXTS = Object.freeze({
  inputGone: (name) => `Der gewählte Eingang „${name}“ ist nicht mehr da. Vesmiro nimmt bis zu seiner Rückkehr den Standardeingang.`,
  outputGone: (name) => `Die gewählte Ausgabe „${name}“ ist nicht mehr da. Vesmiro spielt bis zu ihrer Rückkehr über die Standardausgabe.`,
  outputUnknown: (name) => `Eine Ausgabe „${name}“ bietet der Sound-Server nicht an.`,
});

export class DevicePanel {
  constructor({ bridge, storage, onMessage }) {
    this.bridge = bridge;
    this.storage = storage;
    this.onMessage = onMessage;
    this.watching = null;
    this.knownNames = new Set(this.readNames());
    this.lists = null;
    // The output the last sweep or signal actually played to, as the program reported it.
    this.playedOutput = '';
    this.choiceListeners = [];
    this.element = this.build();
    bridge.on('capture', (event) => this.onCapture(event));
    window.addEventListener('vesmiro-audio-devices', () => this.refresh());
  }

  // The input a recording uses: the typed or chosen name, or '' (the default) while a name
  // chosen from the list is gone.
  get deviceName() {
    const typed = this.nameInput.value.trim();
    if (this.storage.getItem(LISTED_KEY) !== 'ja') return typed;
    return effectiveDevice(typed, this.lists && this.lists.inputs).name;
  }

  get outputName() {
    return effectiveDevice(this.storage.getItem(OUTPUT_KEY) || '', this.lists && this.lists.outputs).name;
  }

  // The name a calibration belongs to: the input in use, and for the default input its own
  // name where the list tells it, so a calibration follows the microphone, not the role.
  get calibrationInput() {
    const name = this.deviceName;
    if (name) return name;
    const fallback = this.lists && this.lists.inputs.find((device) => device.isDefault);
    return fallback ? fallback.name : '';
  }

  // name: a device name ('' = the default); listed: whether it was picked from the list.
  chooseInput(name, { listed = false } = {}) {
    this.nameInput.value = name;
    this.storage.setItem(DEVICE_KEY, name);
    this.storage.setItem(LISTED_KEY, listed && name ? 'ja' : 'nein');
    this.showChoices();
    return this.refreshLevel();
  }

  chooseOutput(name) {
    if (name && this.lists && !this.lists.outputs.some((device) => device.name === name)) {
      throw new Error(DEVICE_TEXTS.outputUnknown(name));
    }
    this.storage.setItem(OUTPUT_KEY, name);
    this.playedOutput = '';
    this.showChoices();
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
        const typed = this.nameInput.value.trim();
        const listed = Boolean(this.lists && this.lists.inputs.some((device) => device.name === typed));
        this.chooseInput(typed, { listed });
      },
    });
    this.fillNames();
    this.inputPicker = h('select', { id: 'eingang-liste', hidden: true,
      onchange: () => {
        if (this.inputPicker.value === OWN_NAME) {
          this.nameInput.focus();
          return;
        }
        this.chooseInput(this.inputPicker.value, { listed: true });
      } });
    this.outputPicker = h('select', { id: 'ausgang-liste', hidden: true,
      onchange: () => this.chooseOutput(this.outputPicker.value) });
    this.deviceNote = h('p', { class: 'meldung hinweis', id: 'geraete-hinweis', hidden: true });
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
        h('label', { for: 'eingang-liste' }, 'Mikrofon'), this.inputPicker,
        h('label', { for: 'eingang' }, 'Name des Eingangs'),
        h('div', { class: 'zeile' }, this.nameInput, this.nameList,
          h('button', { type: 'button', onclick: () => this.refresh() }, 'Lesen')),
        h('label', { for: 'ausgang-liste' }, 'Wiedergabe über'), this.outputPicker,
        h('span', {}, 'Erkannter Eingang'), this.inputText,
        h('label', { for: 'eingangspegel' }, 'Eingangsverstärkung'),
        h('div', { class: 'zeile' }, this.gain, this.gainText),
        h('span', {}, 'Ausgabe'), this.outputText),
      h('div', { class: 'pegel' },
        h('div', { class: 'skala' }, this.rmsBar, this.peakBar),
        this.levelText, this.wave),
      h('div', { class: 'zeile' }, this.watchButton),
      this.deviceNote,
      this.permission);
  }

  // `listener()` runs whenever the devices in use may have changed.
  onChoice(listener) {
    this.choiceListeners.push(listener);
  }

  // Fills both pickers from the lists and says which chosen device is gone.
  showChoices() {
    const lists = this.lists;
    this.inputPicker.hidden = !lists;
    this.outputPicker.hidden = !lists;
    const notes = [];
    if (lists) {
      const typed = this.nameInput.value.trim();
      const listed = this.storage.getItem(LISTED_KEY) === 'ja';
      const input = listed ? effectiveDevice(typed, lists.inputs) : { name: typed, missing: '' };
      const inList = lists.inputs.some((device) => device.name === typed);
      fillPicker(this.inputPicker, lists.inputs, 'Standardeingang',
        !typed || input.missing ? '' : (inList ? typed : OWN_NAME), !inList && typed && !input.missing);
      const output = effectiveDevice(this.storage.getItem(OUTPUT_KEY) || '', lists.outputs);
      fillPicker(this.outputPicker, lists.outputs, 'Standardausgabe', output.name, false);
      if (input.missing) notes.push(DEVICE_TEXTS.inputGone(input.missing));
      if (output.missing) notes.push(DEVICE_TEXTS.outputGone(output.missing));
    }
    const chosenOutput = this.outputName;
    if (chosenOutput && this.playedOutput && this.playedOutput !== chosenOutput) {
      notes.push(DEVICE_TEXTS.outputGone(chosenOutput));
    }
    this.deviceNote.textContent = notes.join(' ');
    this.deviceNote.hidden = notes.length === 0;
    for (const listener of this.choiceListeners) listener();
  }

  async refreshLists() {
    try {
      this.lists = deviceLists(await this.bridge.request({ action: 'audioDevices' }));
      // A fresh list says which devices are there; an older report of a fallback is past.
      this.playedOutput = '';
    } catch {
      // Without the lists the typed name still works, as it did before there were lists.
      this.lists = null;
    }
    this.showChoices();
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

  // The lists first: a chosen device that is gone changes which input the level belongs to.
  async refresh() {
    await this.refreshLists();
    await this.refreshLevel();
  }

  async refreshLevel() {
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
    } else if (event.state === 'playing' && typeof event.output === 'string' && event.output) {
      this.playedOutput = event.output;
      this.showChoices();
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
