// One room: its name, the row of steps (overview, measures, measuring, analysis, equalizer,
// check, report) and the step the router says is open.

import { STEPS, latestMeasurement } from '../lib/storage.js';
import { roomDimensions } from '../lib/dsp/figures.js';
import { h, download } from './dom.js';
import { AUFMASS_TEXTS, overviewView, aufmassView, measurementList, roomPlotPanel, deviationView } from './room_views.js';
import { downloadMeasurementFile } from './measurement_files.js';
import { eqView } from './eq_view.js';
import { reminderPanel } from './account.js';
import { reportElement, reportFile } from './report.js';
import { saveAufmass } from './aufmass.js';
import { exportRoomFile, saveMeasurementFile } from './room_files.js';
import { renameButton } from './room_list_views.js';

function stepNavigation(room, { router }) {
  return h('nav', { class: 'schritte', 'aria-label': 'Schritte' }, STEPS.map((step, index) =>
    h('button', { type: 'button', 'data-schritt': step.key,
      'aria-current': router.view.step === step.key ? 'step' : undefined,
      class: [router.view.step === step.key ? 'aktiv' : '', room.done[step.key] ? 'erledigt' : ''].join(' ').trim(),
      onclick: () => router.openRoom(room.id, step.key) },
    index ? `${index} ${step.title}` : step.title)));
}

function analysisPanel(room, page, roleFilter) {
  const { book, router, storage, showNotice, attempt } = page;
  const selected = router.selected;
  const measurements = room.measurements.filter((entry) => !roleFilter || roleFilter.includes(entry.role));
  if (![...selected].some((id) => measurements.some((entry) => entry.id === id))) {
    const latest = latestMeasurement({ measurements });
    if (latest) selected.add(latest.id);
  }
  const panel = roomPlotPanel({ storage, book, room, measurements, selected, onMessage: showNotice, rerender: router.render });
  const list = measurementList({ measurements }, {
    selected,
    toggle: (id, on) => {
      if (on) selected.add(id);
      else selected.delete(id);
      panel.redraw();
    },
    saveFile: (measurement) => saveMeasurementFile(room, measurement),
    exportFile: (measurement, kind) => attempt(() => downloadMeasurementFile(room, measurement, kind)),
    remove: (measurement) => {
      if (window.confirm(`„${measurement.name}“ löschen?`)) {
        attempt(() => book.deleteMeasurement(room.id, measurement.id));
        router.render();
      }
    },
    removeSeat: async (measurement, seat) => {
      if (!window.confirm(`Hörplatz ${seat} aus „${measurement.name}“ entfernen?`)) return;
      const answer = await window.vesmiroIntent('removeSeat', { id: room.id, name: `${measurement.id}#${seat}` });
      if (!answer.ok) showNotice(answer.message);
    },
  });
  return h('section', { class: 'karte' }, h('h3', {}, 'Frequenzgang'), panel.element, deviationView(room), list);
}

function reportView(room, { book, attempt }) {
  const report = reportElement(room);
  requestAnimationFrame(report.draw);
  return h('section', { class: 'karte bericht' }, report.element,
    h('div', { class: 'zeile' },
      h('button', { type: 'button', class: 'haupt', onclick: () => {
        const file = reportFile(room, report);
        download(file.name, file.text, 'text/html');
        attempt(() => book.markDone(room.id, 'report'));
      } }, 'Bericht speichern'),
      h('button', { type: 'button', onclick: () => window.print() }, 'Drucken')));
}

// The measuring panel and the device panel side by side, as the measuring and check steps show them.
function measuring({ measureView, devices }, role) {
  measureView.setRole(role);
  devices.refresh();
  return h('div', { class: 'spalten' }, h('div', {}, measureView.element), devices.element);
}

const stepViews = {
  overview: (room, page) => h('div', {},
    overviewView(room, { openStep: (key) => page.router.openRoom(room.id, key) }),
    reminderPanel(room, { book: page.book, bridge: page.bridge, onMessage: page.showNotice, rerender: page.router.render })),
  room: (room, page) => aufmassView(room, {
    save: (values) => {
      if (!page.attempt(() => saveAufmass(page.book, room.id, values))) return false;
      page.router.render();
      page.showNotice(AUFMASS_TEXTS.saved, 'erfolg');
      return true;
    },
    scan: () => page.scanner.start(room.id),
    onMessage: page.showNotice,
  }),
  measure: (room, page) => measuring(page, 'measure'),
  analysis: (room, page) => {
    if (room.measurements.length && !room.done.analysis) page.attempt(() => page.book.markDone(room.id, 'analysis'));
    return analysisPanel(room, page);
  },
  eq: (room, page) => eqView(room, {
    book: page.book, bridge: page.bridge, storage: page.storage, onMessage: page.showNotice, rerender: page.router.render,
    intent: (action, params) => window.vesmiroIntent(action, params),
  }),
  check: (room, page) => h('div', {},
    measuring(page, 'check'),
    room.measurements.length ? analysisPanel(room, page) : null),
  report: (room, page) => reportView(room, page),
};

// `page` carries the page's parts: bridge, book, storage, router, devices, measureView, scanner,
// showNotice and attempt.
export function roomView(room, page) {
  const { book, router, measureView } = page;
  measureView.analysis.setRoom(roomDimensions(room.aufmass));
  const content = h('div', { class: 'schrittinhalt', 'data-fokusbereich': '' });
  const header = h('div', { class: 'kopfzeile' },
    h('div', {}, h('p', { class: 'marke' }, book.project(room.projectId)?.name || 'Raum'),
      h('h2', {}, room.name)),
    h('div', { class: 'zeile' },
      renameButton('Neuer Name des Raums', room.name, (name) => book.renameRoom(room.id, name), page),
      h('button', { type: 'button', onclick: () => exportRoomFile(room) }, 'Raum sichern')));
  const stepView = stepViews[router.view.step] || stepViews.overview;
  content.append(stepView(room, page));
  return h('section', { class: 'raum' }, header, stepNavigation(room, page), content);
}
