// "Raumkorrektur" in the settings step: the user's limits, the filters fitted to the room (or
// loaded from another program's filter text), the correction applied for every program through
// the sound server, its check through a measurement, and the files for other tools.
//
// The buttons run the page actions of correction_intents.js through `intent`, so what a click
// does is exactly what `vesmiro intent …` does.

import { h, clear, decimalField, formatDb, formatDecimal, download } from './dom.js';
import { ResponsePlot } from './plot.js';
import { CORRECTION_BOUNDS } from '../lib/eq/correction_settings.js';
import { nullsText } from '../lib/eq/nulls.js';
import { CORRECTION_FORMATS } from '../lib/eq/exports.js';
import {
  BYPASS_TEXT, checkMeasurementOf, checkResult, correctionRequest, predictionFor, stateText, storedCorrection,
  userSettings,
} from '../lib/eq/room_correction.js';
import { currentFilters } from './correction_intents.js';

const STATE_TIMEOUT_MS = 10000;

// The number fields of the settings, in the order they are shown.
export const CORRECTION_FIELDS = [
  { key: 'filterCount', label: 'Filter je Kanal', unit: '', step: 1 },
  { key: 'lowestHz', label: 'Korrektur ab', unit: 'Hz', step: 1 },
  { key: 'highestHz', label: 'Korrektur bis', unit: 'Hz', step: 1 },
  { key: 'maxBoostDb', label: 'Anhebung je Filter höchstens', unit: 'dB', step: 0.5 },
  { key: 'maxTotalBoostDb', label: 'Anhebung insgesamt höchstens', unit: 'dB', step: 0.5 },
  { key: 'maxCutDb', label: 'Absenkung höchstens', unit: 'dB', step: 0.5 },
  { key: 'minQ', label: 'Güte ab', unit: '', step: 0.1 },
  { key: 'maxQ', label: 'Güte bis', unit: '', step: 0.1 },
];

const TYPE_TITLES = { peaking: 'Glocke', lowshelf: 'Tiefenkuhschwanz', highshelf: 'Höhenkuhschwanz' };

function decimal(value, digits) {
  return value.toFixed(digits).replace('.', ',').replace('-', '−');
}

function signedDb(value) {
  return `${value > 0 ? '+' : ''}${decimal(value, 1)}`;
}

function rangeText([lowest, highest]) {
  const hz = (f) => (f >= 1000 ? `${decimal(f / 1000, f % 1000 ? 1 : 0)} kHz` : `${Math.round(f)} Hz`);
  return `${hz(lowest)} bis ${hz(highest)}`;
}

// The form's values as settings; a contradiction throws its German text.
export function settingsFromForm(values, stored) {
  const raw = { ...stored };
  for (const { key } of CORRECTION_FIELDS) {
    if (values[key] !== undefined && String(values[key]).trim() !== '') raw[key] = String(values[key]);
  }
  for (const key of ['lowShelf', 'highShelf', 'separate']) if (typeof values[key] === 'boolean') raw[key] = values[key];
  for (const key of ['leftId', 'rightId', 'output']) if (typeof values[key] === 'string') raw[key] = values[key];
  return userSettings(raw);
}

// What the settings step shows of the correction, computed once per drawing: the set, the
// prediction on the measurement, or the German text of why there is none.
export function correctionData(room, book) {
  try {
    const record = currentFilters(book, room);
    const fresh = book.requireRoom(room.id);
    return { record, prediction: predictionFor(fresh, record.filterSet) };
  } catch (error) {
    return { error: error.message };
  }
}

function filterTable(filters, caption) {
  if (!filters.length) return h('p', { class: 'hinweis' }, `${caption ? `${caption}: ` : ''}Keine Filter nötig.`);
  return h('table', { class: 'baender filterliste' },
    caption ? h('caption', {}, caption) : null,
    h('tr', {}, ['Nr.', 'Art', 'Frequenz', 'Verstärkung', 'Güte'].map((title) => h('th', {}, title))),
    filters.map((f, i) => h('tr', {},
      h('td', {}, String(i + 1)), h('td', {}, TYPE_TITLES[f.type]),
      h('td', { class: 'wert' }, `${decimal(f.frequency, Number.isInteger(f.frequency) ? 0 : 1)} Hz`),
      h('td', { class: 'wert' }, `${signedDb(f.gainDb)} dB`),
      h('td', { class: 'wert' }, decimal(f.q, 2)))));
}

// What the fit promises each seat of a set: how uneven its bass is now and will be.
function seatTable(seats) {
  if (!seats || seats.length < 2) return null;
  const db = (value) => (value === null ? '–' : `${decimal(value, 1)} dB`);
  return h('table', { class: 'baender plaetze' },
    h('caption', {}, 'Streuung im Bass je Hörplatz (1/6 Oktave, 30–250 Hz, ohne Auslöschungen)'),
    h('tr', {}, ['Hörplatz', 'vorher', 'vorhergesagt'].map((title) => h('th', {}, title))),
    seats.map((seat, s) => h('tr', {},
      h('td', {}, `Platz ${s + 1}`), h('td', { class: 'wert' }, db(seat.spreadBeforeDb)),
      h('td', { class: 'wert' }, db(seat.spreadPredictedDb)))));
}

function settingsForm(room, settings, { book, onMessage, rerender }) {
  const inputs = {};
  const numbers = {};
  const save = () => {
    const values = {};
    for (const [key, input] of Object.entries(inputs)) values[key] = input.type === 'checkbox' ? input.checked : input.value;
    values.separate = inputs.separate.value === 'true';
    // A number that cannot be read stays marked beside its field and nothing is stored.
    const read = Object.entries(numbers).map(([key, field]) => [key, field.read()]);
    if (read.some(([, value]) => value === undefined)) return;
    for (const [key, value] of read) values[key] = value;
    try {
      const next = settingsFromForm(values, settings);
      book.updateRoom(room.id, (stored) => {
        stored.settings = { ...stored.settings, correction: { ...stored.settings.correction, settings: next } };
      });
      rerender();
    } catch (error) {
      onMessage(error.message);
    }
  };
  const rows = CORRECTION_FIELDS.map(({ key, label, unit }) => {
    const [min, max] = CORRECTION_BOUNDS[key];
    numbers[key] = decimalField(`korrektur-${key}`, settings[key],
      { title: `${formatDecimal(min)} bis ${formatDecimal(max)}${unit ? ` ${unit}` : ''}`, onchange: save });
    return [h('label', { for: `korrektur-${key}` }, label),
      h('div', { class: 'zeile' }, numbers[key].input, unit ? h('span', {}, unit) : null, numbers[key].note)];
  });
  const check = (key, label) => {
    inputs[key] = h('input', { type: 'checkbox', id: `korrektur-${key}`, checked: settings[key], onchange: save });
    return [h('label', { for: `korrektur-${key}` }, label), h('div', {}, inputs[key])];
  };
  const measurements = room.measurements.filter((m) => m.role === 'measure');
  const measurementChoice = (key, label) => {
    inputs[key] = h('select', { id: `korrektur-${key}`, onchange: save },
      h('option', { value: '', selected: !settings[key] }, 'Letzte Messung'),
      measurements.map((m) => h('option', { value: m.id, selected: settings[key] === m.id }, m.name)));
    return [h('label', { for: `korrektur-${key}` }, label), inputs[key]];
  };
  inputs.output = h('select', { id: 'korrektur-output', onchange: save },
    h('option', { value: '', selected: !settings.output }, 'Standardausgabe'),
    settings.output ? h('option', { value: settings.output, selected: true }, settings.output) : null);
  inputs.separate = h('select', { id: 'korrektur-separate', onchange: save },
    h('option', { value: 'false', selected: !settings.separate }, 'gemeinsam (gemittelt)'),
    h('option', { value: 'true', selected: settings.separate }, 'links und rechts getrennt'));
  return {
    inputs,
    element: h('div', { class: 'felder' }, rows,
      check('lowShelf', 'Tiefenkuhschwanz'), check('highShelf', 'Höhenkuhschwanz'),
      h('label', { for: 'korrektur-separate' }, 'Kanäle'), inputs.separate,
      measurementChoice('leftId', 'Messung links'), measurementChoice('rightId', 'Messung rechts'),
      h('label', { for: 'korrektur-output' }, 'Ausgabegerät'), inputs.output),
  };
}

// The outputs the correction can play to, once the program has listed them; the correction's
// own sink is not one of them.
async function fillOutputs(select, bridge, chosen) {
  try {
    const reply = await bridge.request({ action: 'audioDevices' }, { timeoutMs: STATE_TIMEOUT_MS });
    if (!reply || !reply.ok || !Array.isArray(reply.outputs)) return;
    for (const output of reply.outputs) {
      const name = String(output.name || '');
      if (!name || name.startsWith('effect_input.') || name === chosen) continue;
      select.append(h('option', { value: name }, String(output.description || name)));
    }
  } catch {
    // Outside the program only the default output is offered.
  }
}

function checkPanel(room) {
  const measurement = checkMeasurementOf(room);
  if (!measurement) return null;
  let result;
  try {
    result = checkResult(room, measurement);
  } catch (error) {
    return h('p', { class: 'meldung fehler' }, error.message);
  }
  const canvas = h('canvas', { class: 'diagramm', id: 'korrektur-pruefung' });
  const readout = h('p', { class: 'ablesung', 'aria-live': 'off' });
  const legend = h('p', { class: 'legende' });
  const plot = new ResponsePlot(canvas, readout, legend);
  const curve = (label, levels, extra = {}) => ({ label, frequencies: result.frequencies, levels: Array.from(levels), ...extra });
  requestAnimationFrame(() => plot.setCurves([
    curve('Vorher', result.before),
    curve('Vorhergesagt', result.predicted, { dashed: true }),
    curve('Nachher', result.after),
  ]));
  return h('div', { class: 'pruefung' },
    h('h4', {}, 'Geprüft'),
    h('p', { class: 'ergebnis' },
      `Restabweichung vom Ziel zwischen ${rangeText(result.range)}: ${formatDb(result.residualDb)} `,
      `(vorhergesagt ${formatDb(result.predictedResidualDb)}).`),
    h('dl', { class: 'abweichung' },
      h('dt', {}, 'Abweichung im Bass vorher'), h('dd', {}, formatDb(result.deviation.before)),
      h('dt', {}, 'vorhergesagt'), h('dd', {}, formatDb(result.deviation.predicted)),
      h('dt', {}, 'nachher'), h('dd', {}, formatDb(result.deviation.after))),
    h('div', { class: 'diagrammfeld' }, canvas, legend, readout));
}

// data: from correctionData. context: { book, bridge, onMessage, rerender, intent }.
export function correctionSection(room, data, context) {
  const { bridge, onMessage, intent } = context;
  const { settings } = storedCorrection(room);
  const form = settingsForm(room, settings, context);
  fillOutputs(form.inputs.output, bridge, settings.output);

  const status = h('p', { class: 'status', 'aria-live': 'polite' }, 'Zustand wird abgefragt …');
  const buttons = [];
  const button = (label, run, extra = {}) => {
    const element = h('button', { type: 'button', ...extra, onclick: async () => {
      buttons.forEach((b) => { b.disabled = true; });
      try {
        await run();
      } finally {
        buttons.forEach((b) => { b.disabled = false; });
      }
    } }, label);
    buttons.push(element);
    return element;
  };
  // An action's failure is shown as it stands; success redraws the step through the action.
  const act = async (action, params, busyText, doneText) => {
    status.textContent = busyText;
    const answer = await intent(action, { id: room.id, ...params });
    if (!answer.ok) {
      status.textContent = '';
      onMessage(answer.message);
    } else if (doneText) {
      onMessage(doneText(answer), 'erfolg');
    }
    return answer;
  };

  const apply = button('Anwenden', () => act('applyCorrection', {}, 'Wird angewendet …',
    () => 'Die Raumkorrektur gilt jetzt für alle Programme.'), { class: 'haupt' });
  const remove = button('Korrektur aus', () => act('removeCorrection', {}, 'Wird ausgeschaltet …',
    () => 'Die Raumkorrektur ist aus; die vorige Standardausgabe gilt wieder.'));
  const verify = button('Prüfen', () => act('checkCorrection', {}, 'Messung durch die Korrektur …',
    (answer) => `Geprüft: Restabweichung ${formatDb(answer.residualDb)}.`));
  bridge.request(correctionRequest('state'), { timeoutMs: STATE_TIMEOUT_MS }).then((reply) => {
    const ours = storedCorrection(room).applied;
    status.textContent = reply && reply.installed && reply.server === 'pipewire' && !ours
      ? 'Eingeschaltet ist die Korrektur eines anderen Raums.'
      : stateText(reply);
    const usable = reply && reply.server === 'pipewire';
    apply.hidden = !usable;
    verify.hidden = !usable || !reply.installed || !storedCorrection(room).applied;
    remove.hidden = !(reply && reply.installed);
  }, (error) => {
    status.textContent = error.message;
  });

  const downloads = h('div', { class: 'zeile' }, Object.entries(CORRECTION_FORMATS).map(([format, kind]) =>
    button(kind.title, async () => {
      const answer = await act('exportCorrection', { step: format }, '', null);
      if (answer.ok) download(answer.name, answer.text, kind.type);
    })));

  const fileInput = h('input', { type: 'file', accept: '.txt,text/plain', hidden: true, onchange: async () => {
    const file = fileInput.files && fileInput.files[0];
    fileInput.value = '';
    if (!file) return;
    await act('importCorrection', { name: file.name, text: await file.text() }, '',
      (answer) => `Filter aus „${file.name}“ übernommen: ${answer.left.length} links, ${answer.right.length} rechts.`);
  } });

  const parts = [h('h3', {}, 'Raumkorrektur'),
    h('p', { class: 'hinweis' }, 'Parametrische Filter, die der Soundserver für alle Programme anwendet. ',
      'Messungen spielen an der Korrektur vorbei, außer bei „Prüfen“.'),
    form.element];
  if (data.error) {
    parts.push(h('p', { class: 'meldung fehler' }, data.error));
  } else {
    const { record, prediction } = data;
    const set = record.filterSet;
    if (record.source === 'import') {
      parts.push(h('p', { class: 'hinweis' }, `Filter aus „${record.name || 'Filtertext'}“. `,
        button('Neu anpassen', () => act('fitCorrection', {}, 'Wird angepasst …', null))));
    }
    const nulls = nullsText(record.nulls);
    if (nulls) parts.push(h('p', { class: 'hinweis' }, nulls));
    for (const note of prediction.notes) parts.push(h('p', { class: 'hinweis' }, note));
    const seats = seatTable(record.seats);
    if (seats) parts.push(seats);
    const same = JSON.stringify(set.left) === JSON.stringify(set.right);
    parts.push(same ? filterTable(set.left, '') : h('div', { class: 'spalten' },
      filterTable(set.left, 'Links'), filterTable(set.right, 'Rechts')));
    parts.push(h('p', {}, `Vorverstärkung ${decimal(set.preampDb, 1)} dB, `,
      `Korrekturbereich ${rangeText(prediction.range)}, ${set.sampleRate} Hz.`));
  }
  parts.push(h('div', { class: 'zeile' }, apply, remove, verify), status);
  parts.push(h('h4', {}, 'Als Datei'), downloads,
    h('div', { class: 'zeile' }, button('Filtertext laden', () => fileInput.click()), fileInput));
  parts.push(checkPanel(room));
  return h('section', { class: 'karte', id: 'raumkorrektur' }, parts);
}

// Shows in the measuring step that a measurement passed an installed correction by (the
// "playing" event says so), so nobody takes it for a measurement through the correction.
// `status`: the measuring step's status line; the note stands right below it.
export function watchCorrectionBypass(bridge, status) {
  const note = h('p', { class: 'hinweis umgangen', 'aria-live': 'polite', hidden: true });
  status.after(note);
  return bridge.on('capture', (event) => {
    if (event.state === 'started') note.hidden = true;
    if (event.state !== 'playing') return;
    note.hidden = !event.bypassedCorrection;
    clear(note).append(BYPASS_TEXT);
  });
}
