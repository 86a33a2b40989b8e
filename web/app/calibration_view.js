// The measurement microphone's calibration file, one per input: read, kept with the rooms,
// and shown beside the measuring step with a way to replace or remove it.

import { h, clear } from './dom.js';
import { parseCalibration } from '../lib/dsp/calibration.js';

export const CALIBRATION_TEXTS = Object.freeze({
  none: 'Keine Kalibrierdatei für diesen Eingang.',
  noText: 'Bitte eine Kalibrierdatei als Text übergeben.',
  removed: 'Die Kalibrierdatei ist entfernt.',
  noneToRemove: 'Für diesen Eingang gibt es keine Kalibrierdatei.',
});

function inputTitle(input) {
  return input ? `„${input}“` : 'den Standardeingang';
}

// The stored form of a calibration file: its curve and what its header says. The file's text
// itself is not kept; the curve is all that a measurement needs of it.
export function calibrationRecord(fileName, text, now = new Date()) {
  const parsed = parseCalibration(text);
  const record = {
    file: String(fileName || '').trim().slice(0, 120) || 'Kalibrierdatei',
    frequencies: Array.from(parsed.frequencies),
    db: Array.from(parsed.db),
    importedAt: now.toISOString(),
  };
  if (parsed.phase) record.phase = Array.from(parsed.phase);
  for (const key of ['header', 'sensitivityDb', 'gainDb', 'serial']) {
    if (parsed[key] !== undefined) record[key] = parsed[key];
  }
  return record;
}

// Reads the file and keeps it for `input`; a file that is not a calibration leaves the one
// before in place and throws the reader's German message, which names the line.
export function importCalibration(book, input, fileName, text) {
  if (typeof text !== 'string' || !text) throw new Error(CALIBRATION_TEXTS.noText);
  return book.setCalibration(input, calibrationRecord(fileName, text));
}

// What a measurement keeps of the calibration it was corrected with: enough to know which
// file it was and to undo or redo the correction elsewhere.
export function calibrationUsed(calibration, input) {
  const used = { input, file: calibration.file, frequencies: calibration.frequencies, db: calibration.db };
  if (calibration.phase) used.phase = calibration.phase;
  for (const key of ['serial', 'sensitivityDb', 'header']) {
    if (calibration[key] !== undefined) used[key] = calibration[key];
  }
  return used;
}

function describe(calibration) {
  const parts = [calibration.file];
  if (calibration.serial) parts.push(`Seriennummer ${calibration.serial}`);
  if (Number.isFinite(calibration.sensitivityDb)) {
    parts.push(`Empfindlichkeit ${String(calibration.sensitivityDb).replace('.', ',').replace('-', '−')} dB`);
  }
  const first = calibration.frequencies[0];
  const last = calibration.frequencies[calibration.frequencies.length - 1];
  parts.push(`${Math.round(first)} Hz bis ${Math.round(last)} Hz`);
  return parts.join(' · ');
}

export class CalibrationPanel {
  constructor({ book, devices }) {
    this.book = book;
    this.devices = devices;
    this.fileInput = h('input', { type: 'file', accept: '.txt,.cal,.frd,.csv,text/plain', hidden: true,
      onchange: () => this.readChosenFile() });
    this.summary = h('p', { class: 'hinweis', id: 'kalibrierung' });
    this.error = h('p', { class: 'meldung fehler', hidden: true });
    this.removeButton = h('button', { type: 'button', class: 'leise', onclick: () => this.remove() }, 'Entfernen');
    this.element = h('div', { class: 'kalibrierung' },
      h('h4', {}, 'Mikrofon-Kalibrierung'), this.summary,
      h('div', { class: 'zeile' },
        h('button', { type: 'button', onclick: () => this.fileInput.click() }, 'Kalibrierdatei laden'),
        this.removeButton, this.fileInput),
      this.error);
    devices.onChoice(() => this.show());
    this.show();
  }

  get input() {
    return this.devices.calibrationInput;
  }

  show() {
    const calibration = this.book.calibration(this.input);
    clear(this.summary).append(calibration
      ? `Für ${inputTitle(this.input)}: ${describe(calibration)}`
      : CALIBRATION_TEXTS.none);
    this.removeButton.hidden = !calibration;
  }

  // name, text: the file as the user or a script hands it over.
  take(name, text) {
    this.error.hidden = true;
    try {
      const calibration = importCalibration(this.book, this.input, name, text);
      this.show();
      return calibration;
    } catch (error) {
      this.error.textContent = error.message;
      this.error.hidden = false;
      throw error;
    }
  }

  async readChosenFile() {
    const file = this.fileInput.files && this.fileInput.files[0];
    this.fileInput.value = '';
    if (!file) return;
    try {
      this.take(file.name, await file.text());
    } catch {
      // The panel shows the reason.
    }
  }

  remove() {
    if (!this.book.calibration(this.input)) throw new Error(CALIBRATION_TEXTS.noneToRemove);
    this.book.removeCalibration(this.input);
    this.error.hidden = true;
    this.show();
  }
}
