// The views of one room's steps. Each returns an element; the shell decides which one shows.

import { h, formatDate, formatDb } from './dom.js';
import { STEPS, WORK_STEPS, latestMeasurement, nextStep } from '../lib/storage.js';
import { ResponsePlot } from './plot.js';
import { smoothCurve } from '../lib/dsp/analysis.js';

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

export function aufmassView(room, { save, scan }) {
  const field = (key, label, unit) => {
    const input = h('input', { type: 'number', min: '0', step: '0.01', id: `aufmass-${key}`,
      value: room.aufmass[key] !== undefined ? String(room.aufmass[key]) : '' });
    return { key, input, row: [h('label', { for: `aufmass-${key}` }, label), h('div', { class: 'zeile' }, input, h('span', {}, unit))] };
  };
  const fields = [field('laenge', 'Länge', 'm'), field('breite', 'Breite', 'm'), field('hoehe', 'Höhe', 'm')];
  const note = h('textarea', { id: 'aufmass-notiz', rows: 3 }, room.aufmass.notiz || '');
  const volume = h('p', { class: 'hinweis' });
  const showVolume = () => {
    const [l, b, hh] = fields.map((entry) => Number(entry.input.value));
    volume.textContent = l > 0 && b > 0 && hh > 0
      ? `Fläche ${(l * b).toFixed(1).replace('.', ',')} m², Volumen ${(l * b * hh).toFixed(1).replace('.', ',')} m³`
      : 'Maße in Metern eingeben.';
  };
  fields.forEach((entry) => entry.input.addEventListener('input', showVolume));
  showVolume();
  const read = () => {
    const values = {};
    for (const entry of fields) {
      const value = Number(entry.input.value);
      if (entry.input.value !== '' && Number.isFinite(value) && value > 0) values[entry.key] = value;
    }
    values.notiz = note.value.trim();
    return values;
  };
  return h('section', { class: 'karte' },
    h('h3', {}, 'Aufmaß'),
    h('div', { class: 'felder' }, fields.map((entry) => entry.row),
      h('label', { for: 'aufmass-notiz' }, 'Notiz'), note),
    volume,
    h('div', { id: 'scanfeld' }),
    h('div', { class: 'zeile' },
      h('button', { type: 'button', class: 'haupt', onclick: () => save(read()) }, 'Aufmaß speichern'),
      h('button', { type: 'button', onclick: () => scan() }, 'Raum scannen')));
}

export function measurementList(room, { selected, toggle, saveFile, remove }) {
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
      h('button', { type: 'button', class: 'leise', onclick: () => remove(measurement) }, 'Löschen'))));
}

// The plot with its smoothing choice; `curvesFor(fraction)` gives the curves to draw.
export function plotPanel(storage, curvesFor, { smoothing = true } = {}) {
  const stored = Number(storage.getItem(SMOOTHING_KEY));
  const select = h('select', { id: 'glaettung' }, SMOOTHING_CHOICES.map((fraction) =>
    h('option', { value: String(fraction), selected: fraction === (stored || 6) }, `1/${fraction} Oktave`)));
  const canvas = h('canvas', { class: 'diagramm', id: 'frequenzgang' });
  const readout = h('p', { class: 'ablesung', 'aria-live': 'off' });
  const legend = h('p', { class: 'legende' });
  const plot = new ResponsePlot(canvas, readout, legend);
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

export function deviationView(room) {
  const before = latestMeasurement(room, 'measure');
  const after = latestMeasurement(room, 'check');
  return h('dl', { class: 'abweichung' },
    h('dt', {}, 'Abweichung im Bass vorher'), h('dd', {}, formatDb(before && before.deviation)),
    h('dt', {}, 'nachher'), h('dd', {}, formatDb(after && after.deviation)));
}
