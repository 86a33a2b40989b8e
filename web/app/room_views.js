// The views of one room's steps. Each returns an element; the shell decides which one shows.

import { h, decimalField, formatDate, formatDb, formatDecimal, parseDecimal } from './dom.js';
import { STEPS, WORK_STEPS, latestMeasurement, nextStep } from '../lib/storage.js';
import { ResponsePlot } from './plot.js';
import { smoothCurve } from '../lib/dsp/analysis.js';
import { ABSORPTION_CLASSES, roomModes } from '../lib/dsp/room_modes.js';
import { roomDimensions } from '../lib/dsp/figures.js';
import { calibrationNote, modeMarkers } from './analysis_charts.js';
import { addOverlay, overlayFromText, removeOverlay, roomOverlays } from './measurement_files.js';
import { checkMeasurementOf, storedCorrection } from '../lib/eq/room_correction.js';

export const SMOOTHING_CHOICES = [1, 2, 3, 6, 12, 24, 48];
const SMOOTHING_KEY = 'vesmiro-glaettung';

export function stepTitle(key) {
  const step = STEPS.find((entry) => entry.key === key);
  return step ? step.title : key;
}

export function overviewView(room, { openStep }) {
  const next = nextStep(room);
  return h('section', { class: 'karte' },
    h('h3', {}, 'Ablauf'),
    h('ol', { class: 'ablauf' }, WORK_STEPS.map((step, index) =>
      h('li', { class: room.done[step.key] ? 'erledigt' : (next && next.key === step.key ? 'naechster' : '') },
        h('button', { type: 'button', class: 'schrittknopf', onclick: () => openStep(step.key) },
          h('span', { class: 'nummer' }, room.done[step.key] ? '✓' : String(index + 1)),
          h('span', {}, step.title))))),
    h('p', { class: 'hinweis' }, next ? `Als Nächstes: ${next.title}.` : 'Alle Schritte sind erledigt.'),
    room.measurements.length
      ? h('p', {}, `${room.measurements.length} Messung(en), zuletzt ${formatDate(latestMeasurement(room).at)}.`)
      : null);
}

// The sizes the room modes can be computed for; a field outside is marked, not saved.
export const AUFMASS_RANGE_M = Object.freeze([0.5, 100]);

export const AUFMASS_TEXTS = Object.freeze({
  range: `Bitte ein Maß zwischen ${formatDecimal(AUFMASS_RANGE_M[0])} und ${AUFMASS_RANGE_M[1]} m eingeben.`,
  notSaved: 'Das Aufmaß ist nicht gespeichert: Bitte die markierten Felder berichtigen.',
  saved: 'Aufmaß gespeichert.',
});

// The submit of each Aufmaß form on screen, so the page action saves what the user typed there
// through the same checks as the button and Enter.
const aufmassSubmits = new WeakMap();

// Submits the shown form; answers { ok } or { ok: false, message }.
export function submitAufmassForm(form) {
  const submit = aufmassSubmits.get(form);
  return submit ? submit() : { ok: false, message: AUFMASS_TEXTS.notSaved };
}

// `save(values)` answers whether the values were stored; a length left empty is taken out of
// the room, so what the form shows is what the room holds. `onMessage` shows a refusal.
export function aufmassView(room, { save, scan, onMessage }) {
  const field = (key, label, unit) => {
    const entry = decimalField(`aufmass-${key}`, room.aufmass[key] !== undefined ? Number(room.aufmass[key]) : '',
      key === 'laenge' ? { 'data-fokus': '' } : {});
    return { key, ...entry, row: [h('label', { for: `aufmass-${key}` }, label),
      h('div', { class: 'zeile' }, entry.input, h('span', {}, unit), entry.note)] };
  };
  const fields = [field('laenge', 'Länge', 'm'), field('breite', 'Breite', 'm'), field('hoehe', 'Höhe', 'm')];
  const note = h('textarea', { id: 'aufmass-notiz', rows: 3 }, room.aufmass.notiz || '');
  const absorption = h('select', { id: 'aufmass-daempfung' },
    h('option', { value: '' }, 'Nicht angegeben'),
    Object.entries(ABSORPTION_CLASSES).map(([key, entry]) =>
      h('option', { value: key, selected: room.aufmass.daempfung === key }, entry.label)));
  const volume = h('p', { class: 'hinweis' });
  const showVolume = () => {
    const [l, b, hh] = fields.map((entry) => parseDecimal(entry.input.value));
    volume.textContent = l > 0 && b > 0 && hh > 0
      ? `Fläche ${(l * b).toFixed(1).replace('.', ',')} m², Volumen ${(l * b * hh).toFixed(1).replace('.', ',')} m³`
      : 'Maße in Metern eingeben.';
  };
  fields.forEach((entry) => entry.input.addEventListener('input', showVolume));
  showVolume();
  const inRange = (value) => (value >= AUFMASS_RANGE_M[0] && value <= AUFMASS_RANGE_M[1] ? '' : AUFMASS_TEXTS.range);
  const submit = () => {
    const values = {};
    const wrong = [];
    for (const entry of fields) {
      const value = entry.read(inRange);
      if (value === undefined) wrong.push(entry.input);
      else values[entry.key] = value === '' ? undefined : value;
    }
    if (wrong.length) {
      wrong[0].focus();
      return { ok: false, message: AUFMASS_TEXTS.notSaved };
    }
    values.notiz = note.value.trim();
    values.daempfung = absorption.value;
    return save(values) ? { ok: true } : { ok: false, message: AUFMASS_TEXTS.notSaved };
  };
  const form = h('form', { class: 'karte', id: 'aufmass-form', novalidate: true, onsubmit: (event) => {
    event.preventDefault();
    const outcome = submit();
    if (!outcome.ok) onMessage(outcome.message);
  } },
  h('h3', {}, 'Aufmaß'),
  h('div', { class: 'felder' }, fields.map((entry) => entry.row),
    h('label', { for: 'aufmass-daempfung' }, 'Raumdämpfung (grob)'), absorption,
    h('label', { for: 'aufmass-notiz' }, 'Notiz'), note),
  volume,
  h('div', { id: 'scanfeld' }),
  h('div', { class: 'zeile' },
    h('button', { type: 'submit', class: 'haupt' }, 'Aufmaß speichern'),
    h('button', { type: 'button', onclick: () => scan() }, 'Raum scannen')));
  aufmassSubmits.set(form, submit);
  return form;
}

// The key under which a seat of a set is selected for the plot: the set's id and the seat's
// number from 1.
export function seatKey(measurementId, seat) {
  return `${measurementId}#${seat}`;
}

function seatCurves(measurement) {
  const seats = measurement.seats;
  const curves = seats && Array.isArray(seats.curves) ? seats.curves : [];
  return curves.length === seats?.count && curves.every((curve) => curve.length === measurement.frequencies.length)
    ? curves
    : [];
}

// A set's seats, each to be shown on its own and removed, as long as one is left.
function seatList(measurement, { selected, toggle, removeSeat }) {
  const curves = seatCurves(measurement);
  if (!curves.length) return null;
  return h('ul', { class: 'hoerplaetze' }, curves.map((_, index) => {
    const key = seatKey(measurement.id, index + 1);
    return h('li', {},
      h('label', {},
        h('input', { type: 'checkbox', checked: selected.has(key), onchange: (event) => toggle(key, event.target.checked) }),
        ` Hörplatz ${index + 1}`),
      removeSeat && curves.length > 1
        ? h('button', { type: 'button', class: 'leise', onclick: () => removeSeat(measurement, index + 1) }, 'Entfernen')
        : null);
  }));
}

export function measurementList(room, { selected, toggle, saveFile, exportFile, remove, removeSeat }) {
  if (!room.measurements.length) return h('p', { class: 'hinweis' }, 'Noch keine Messung in diesem Raum.');
  return h('ul', { class: 'messungen' }, [...room.measurements].reverse().map((measurement) =>
    h('li', {},
      h('label', {},
        h('input', { type: 'checkbox', checked: selected.has(measurement.id),
          onchange: (event) => toggle(measurement.id, event.target.checked) }),
        ` ${measurement.name}`),
      h('span', { class: 'rolle' }, measurement.role === 'check' ? 'nachher' : 'vorher'),
      h('span', { class: 'wert' }, `Bass ${formatDb(measurement.deviation)}`),
      h('button', { type: 'button', onclick: () => saveFile(measurement) }, 'Speichern'),
      exportFile ? h('button', { type: 'button', title: 'Frequenzgang als Text für andere Messprogramme',
        onclick: () => exportFile(measurement, 'text') }, 'Als Text') : null,
      exportFile ? h('button', { type: 'button', title: 'Impulsantwort als WAV-Datei (32 Bit)',
        onclick: () => exportFile(measurement, 'wav') }, 'Impuls als WAV') : null,
      h('button', { type: 'button', class: 'leise', onclick: () => remove(measurement) }, 'Löschen'),
      seatList(measurement, { selected, toggle, removeSeat }))));
}

// The plot with its smoothing choice; `curvesFor(fraction)` gives the curves to draw, `markers`
// vertical lines (the room's modes).
export function plotPanel(storage, curvesFor, { smoothing = true, markers = [] } = {}) {
  const stored = Number(storage.getItem(SMOOTHING_KEY));
  const select = h('select', { id: 'glaettung' }, SMOOTHING_CHOICES.map((fraction) =>
    h('option', { value: String(fraction), selected: fraction === (stored || 6) }, `1/${fraction} Oktave`)));
  const canvas = h('canvas', { class: 'diagramm', id: 'frequenzgang' });
  const readout = h('p', { class: 'ablesung', 'aria-live': 'off' });
  const legend = h('p', { class: 'legende' });
  const plot = new ResponsePlot(canvas, readout, legend);
  plot.markers = markers;
  const redraw = () => plot.setCurves(curvesFor(Number(select.value)));
  select.addEventListener('change', () => {
    storage.setItem(SMOOTHING_KEY, select.value);
    redraw();
  });
  requestAnimationFrame(redraw);
  return {
    redraw,
    element: h('div', { class: 'diagrammfeld' },
      smoothing ? h('div', { class: 'zeile' }, h('label', { for: 'glaettung' }, 'Glättung'), select) : null,
      canvas, legend, readout),
  };
}

export function smoothed(measurement, fraction) {
  return {
    label: measurement.name,
    frequencies: measurement.frequencies,
    levels: Array.from(smoothCurve(measurement.frequencies, measurement.levels, fraction)),
  };
}

// A measurement's curves on the plot: its level, and for a set of seats the lowest and highest
// seat dashed around it, so the spread shows where a correction helps some seats only, and the
// seats chosen in `selected` (see seatKey) each on its own.
export function measurementCurves(measurement, fraction, selected = new Set()) {
  const curves = [smoothed(measurement, fraction)];
  const seats = measurement.seats;
  if (seats && Array.isArray(seats.lowest) && seats.lowest.length === measurement.frequencies.length) {
    for (const [key, label] of [['lowest', 'tiefster Platz'], ['highest', 'höchster Platz']]) {
      curves.push({ ...smoothed({ ...measurement, levels: seats[key] }, fraction),
        label: `${measurement.name}: ${label}`, dashed: true });
    }
  }
  seatCurves(measurement).forEach((levels, index) => {
    if (!selected.has(seatKey(measurement.id, index + 1))) return;
    curves.push({ ...smoothed({ ...measurement, levels }, fraction), label: `${measurement.name}: Hörplatz ${index + 1}` });
  });
  return curves;
}

// The notes under the room's plot: the calibrations applied and the sets of seats shown.
export function plotNotes(measurements) {
  const notes = new Set();
  for (const measurement of measurements) {
    if (measurement.calibration && measurement.calibration.file) notes.add(calibrationNote(measurement.calibration));
    if (measurement.seats) {
      notes.add(`${measurement.name}: Leistungsmittel aus ${measurement.seats.count} Hörplätzen; gestrichelt der tiefste und der höchste Platz.`);
    }
  }
  return [...notes];
}

export function roomModeMarkers(room) {
  const dimensions = roomDimensions(room.aufmass);
  if (!dimensions) return [];
  try {
    return modeMarkers(roomModes(dimensions));
  } catch {
    // Measures outside any real room draw no markers; the Aufmaß step says what is wrong.
    return [];
  }
}

// The room's frequency plot: the selected measurements, the overlays read from other programs'
// files, the room's modes as markers, and the notes on what was applied.
export function roomPlotPanel({ storage, book, room, measurements, selected, onMessage, rerender }) {
  const shown = () => measurements.filter((entry) => selected.has(entry.id));
  const overlays = roomOverlays(room);
  const panel = plotPanel(storage, (fraction) => [
    ...shown().flatMap((entry) => measurementCurves(entry, fraction, selected)),
    ...overlays.map((overlay) => ({ ...smoothed(overlay, fraction), label: `Vergleich: ${overlay.name}`, dashed: true })),
  ], { markers: roomModeMarkers(room) });
  const notes = h('ul', { class: 'hinweis' });
  const showNotes = () => notes.replaceChildren(...plotNotes(shown()).map((note) => h('li', {}, note)));
  showNotes();
  const fileInput = h('input', { type: 'file', accept: '.txt,.frd,.csv,text/plain', hidden: true,
    onchange: async () => {
      const file = fileInput.files && fileInput.files[0];
      fileInput.value = '';
      if (!file) return;
      try {
        addOverlay(book, room.id, overlayFromText(file.name, await file.text()));
        rerender();
      } catch (error) {
        onMessage(error.message);
      }
    } });
  const overlayList = overlays.length ? h('ul', { class: 'vergleiche' }, overlays.map((overlay) => h('li', {},
    `Vergleich: ${overlay.name} `,
    h('button', { type: 'button', class: 'leise', onclick: () => {
      try {
        removeOverlay(book, room.id, overlay.id);
        rerender();
      } catch (error) {
        onMessage(error.message);
      }
    } }, 'Entfernen')))) : null;
  return {
    redraw: () => {
      panel.redraw();
      showNotes();
    },
    element: h('div', {}, panel.element, notes,
      h('div', { class: 'zeile' }, h('button', { type: 'button', onclick: () => fileInput.click() },
        'Vergleichskurve laden (Text, .frd)'), fileInput),
      overlayList),
  };
}

// The room's "after": while its correction is applied only a check through it counts, since a
// check that passed the correction by shows the room without it.
export function afterMeasurement(room) {
  return storedCorrection(room).applied ? checkMeasurementOf(room) : latestMeasurement(room, 'check');
}

export function deviationView(room) {
  const before = latestMeasurement(room, 'measure');
  const after = afterMeasurement(room);
  return h('dl', { class: 'abweichung' },
    h('dt', {}, 'Abweichung im Bass vorher'), h('dd', {}, formatDb(before && before.deviation)),
    h('dt', {}, 'nachher'), h('dd', {}, formatDb(after && after.deviation)));
}
