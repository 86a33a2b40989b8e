// The page's entry: builds the bridge first (so no event is lost), then the rooms, the views and
// the answers to the desktop's room actions.

import { createBridge } from './lib/bridge.js';
import {
  RoomBook, STEP_KEYS, roomsSummary, roomFile, measurementFile, readVesmiroFile, latestMeasurement,
  NO_SUCH_ROOM_TEXT,
} from './lib/storage.js';
import { createIntentHandler, textParam } from './app/intents.js';
import { correctionIntentHandlers } from './app/correction_intents.js';
import { analysisIntentHandlers } from './app/analysis_intents.js';
import { h, clear, formatDate, formatDb, download } from './app/dom.js';
import { DevicePanel } from './app/devices.js';
import { MeasureView } from './app/measure_view.js';
import {
  overviewView, aufmassView, measurementList, roomPlotPanel, deviationView, stepTitle,
} from './app/room_views.js';
import { roomDimensions } from './lib/dsp/figures.js';
import { downloadMeasurementFile } from './app/measurement_files.js';
import { STEPS, nextStep } from './lib/storage.js';
import { eqView } from './app/eq_view.js';
import { watchCorrectionBypass } from './app/correction_view.js';
import { Backups, KIND_TITLES, backupDate } from './app/backups.js';
import { runHandoff, measuresFromScan } from './app/scan.js';
import { speakerView } from './app/speaker.js';
import { accountView, installUpdateBanner, reminderPanel } from './app/account.js';
import { reportElement, reportFile } from './app/report.js';

const bridge = createBridge(window);

// Script errors of the page reach the program's diagnosis output, where tests and users who
// start Vesmiro from a terminal see them.
window.addEventListener('error', (event) => {
  bridge.send(`seite: fehler: ${event.message} (${event.filename}:${event.lineno})`);
});
window.addEventListener('unhandledrejection', (event) => {
  const reason = event.reason && event.reason.message ? event.reason.message : String(event.reason);
  bridge.send(`seite: fehler: ${reason}`);
});

const book = new RoomBook({
  storage: window.localStorage,
  onChange: (data) => bridge.send({ action: 'summary', summary: roomsSummary(data) }),
});

const view = { name: 'rooms', roomId: '', step: 'overview', tab: 'konto' };
const main = document.getElementById('inhalt');
const notice = document.getElementById('hinweis');
const devices = new DevicePanel({ bridge, storage: window.localStorage, onMessage: showNotice });
const measureView = new MeasureView({
  bridge, devices, book, onMessage: showNotice,
  onMeasured: async (stored, result, replaces) => {
    const room = book.requireRoom(view.roomId);
    const measurement = book.addMeasurement(room.id, stored, replaces);
    selectedMeasurements.add(measurement.id);
    openRoom(room.id, stored.role === 'check' ? 'check' : 'analysis');
    return measurement;
  },
});
watchCorrectionBypass(bridge, measureView.status);
const selectedMeasurements = new Set();

function showNotice(message, kind = 'fehler') {
  clear(notice);
  if (!message) {
    notice.hidden = true;
    return;
  }
  notice.className = `meldung ${kind}`;
  notice.append(h('span', {}, message),
    h('button', { type: 'button', class: 'leise', 'aria-label': 'Schließen',
      onclick: () => showNotice('') }, '×'));
  notice.hidden = false;
}

// Runs a change of the rooms; a refusal (full storage, a room gone) shows its text.
function attempt(change) {
  try {
    return change();
  } catch (error) {
    showNotice(error.message);
    return undefined;
  }
}

function render() {
  clear(main);
  document.querySelectorAll('[data-ansicht]').forEach((button) => {
    button.classList.toggle('aktiv', button.dataset.ansicht === view.name);
  });
  if (view.name === 'room' && !book.room(view.roomId)) view.name = 'rooms';
  if (view.name === 'rooms') main.append(roomsView());
  else if (view.name === 'projects') main.append(projectsView());
  else if (view.name === 'room') main.append(roomView(book.room(view.roomId)));
  else if (view.name === 'backups') main.append(backupsView());
  else if (view.name === 'account') {
    main.append(accountView(view.tab, {
      bridge, storage: window.localStorage, onMessage: showNotice,
      rerender: (tab) => {
        if (tab) view.tab = tab;
        render();
      },
    }));
  } else if (view.name === 'speaker') main.append(speakerView({ bridge, storage: window.localStorage }));
}

function go(name) {
  if (name !== 'room') devices.stopWatching();
  view.name = name;
  render();
}

function openRoom(id, step = 'overview') {
  const room = book.requireRoom(id);
  view.name = 'room';
  view.roomId = room.id;
  view.step = STEP_KEYS.includes(step) ? step : 'overview';
  book.setActive(room.id);
  if (view.step !== 'measure' && view.step !== 'check') devices.stopWatching();
  render();
  return room;
}

function askName(label, current) {
  const name = window.prompt(label, current);
  return name === null ? null : name.trim();
}

function renameButton(label, current, rename) {
  return h('button', { type: 'button', onclick: () => {
    const name = askName(label, current);
    if (name) attempt(() => rename(name));
    render();
  } }, 'Umbenennen');
}

function deleteButton(question, remove) {
  return h('button', { type: 'button', class: 'leise', onclick: () => {
    if (!window.confirm(question)) return;
    attempt(remove);
    render();
  } }, 'Löschen');
}

function roomCard(room) {
  const next = nextStep(room);
  const last = latestMeasurement(room);
  const project = book.project(room.projectId);
  return h('li', { class: 'raumkarte' },
    h('button', { type: 'button', class: 'raumname', onclick: () => openRoom(room.id) }, room.name),
    h('p', { class: 'fortschritt' },
      h('progress', { max: 6, value: Object.keys(room.done).length }),
      ` ${Object.keys(room.done).length} von 6 Schritten`),
    h('p', { class: 'hinweis' },
      project ? `${project.name} · ` : '',
      next ? `Als Nächstes: ${next.title}` : 'Fertig',
      last ? ` · Letzte Messung ${formatDate(last.at)}` : ''),
    h('div', { class: 'zeile' },
      renameButton('Neuer Name des Raums', room.name, (name) => book.renameRoom(room.id, name)),
      h('button', { type: 'button', onclick: () => exportRoomFile(room) }, 'Als Datei sichern'),
      deleteButton(`Den Raum „${room.name}“ mit allen Messungen löschen?`, () => book.deleteRoom(room.id))));
}

function newRoomForm(projectId = '') {
  const name = h('input', { type: 'text', placeholder: 'z. B. Wohnzimmer', id: `neuer-raum-${projectId}`,
    'aria-label': 'Name des neuen Raums' });
  return h('form', { class: 'zeile neu', onsubmit: (event) => {
    event.preventDefault();
    const room = attempt(() => book.createRoom(name.value, projectId));
    if (room) openRoom(room.id);
  } }, name, h('button', { type: 'submit', class: 'haupt' }, 'Neuer Raum'));
}

function roomsView() {
  const rooms = book.data.rooms;
  return h('section', {},
    h('div', { class: 'kopfzeile' }, h('h2', {}, 'Räume'), newRoomForm()),
    rooms.length
      ? h('ul', { class: 'raumliste' }, rooms.map(roomCard))
      : h('p', { class: 'leer' }, 'Noch keine Räume. Legen Sie den ersten Raum an, in dem Sie messen möchten.'));
}

function projectsView() {
  const projects = book.data.projects;
  const name = h('input', { type: 'text', placeholder: 'z. B. Kunde Müller', 'aria-label': 'Name des neuen Projekts' });
  const loose = book.data.rooms.filter((room) => !book.project(room.projectId));
  return h('section', {},
    h('div', { class: 'kopfzeile' }, h('h2', {}, 'Projekte'),
      h('form', { class: 'zeile neu', onsubmit: (event) => {
        event.preventDefault();
        attempt(() => book.createProject(name.value));
        render();
      } }, name, h('button', { type: 'submit', class: 'haupt' }, 'Neues Projekt'))),
    projects.length ? null : h('p', { class: 'leer' }, 'Projekte fassen die Räume eines Hauses oder Kunden zusammen.'),
    projects.map((project) => h('section', { class: 'projekt' },
      h('div', { class: 'kopfzeile' }, h('h3', {}, project.name),
        h('div', { class: 'zeile' },
          renameButton('Neuer Name des Projekts', project.name, (name) => book.renameProject(project.id, name)),
          deleteButton(`Das Projekt „${project.name}“ löschen? Seine Räume bleiben erhalten.`,
            () => book.deleteProject(project.id)))),
      h('ul', { class: 'raumliste' }, book.data.rooms.filter((room) => room.projectId === project.id).map(roomCard)),
      newRoomForm(project.id))),
    loose.length ? h('section', { class: 'projekt' }, h('h3', {}, 'Ohne Projekt'),
      h('ul', { class: 'raumliste' }, loose.map(roomCard))) : null);
}

function stepNavigation(room) {
  return h('nav', { class: 'schritte', 'aria-label': 'Schritte' }, STEPS.map((step, index) =>
    h('button', { type: 'button', 'data-schritt': step.key,
      class: [view.step === step.key ? 'aktiv' : '', room.done[step.key] ? 'erledigt' : ''].join(' ').trim(),
      onclick: () => openRoom(room.id, step.key) },
    index ? `${index} ${step.title}` : step.title)));
}

function roomView(room) {
  measureView.analysis.setRoom(roomDimensions(room.aufmass));
  const content = h('div', { class: 'schrittinhalt' });
  const header = h('div', { class: 'kopfzeile' },
    h('div', {}, h('p', { class: 'marke' }, book.project(room.projectId)?.name || 'Raum'),
      h('h2', {}, room.name)),
    h('div', { class: 'zeile' },
      renameButton('Neuer Name des Raums', room.name, (name) => book.renameRoom(room.id, name)),
      h('button', { type: 'button', onclick: () => exportRoomFile(room) }, 'Raum sichern')));
  const stepView = stepViews[view.step] || stepViews.overview;
  content.append(stepView(room));
  return h('section', { class: 'raum' }, header, stepNavigation(room), content);
}

function analysisPanel(room, roleFilter) {
  const measurements = room.measurements.filter((entry) => !roleFilter || roleFilter.includes(entry.role));
  if (![...selectedMeasurements].some((id) => measurements.some((entry) => entry.id === id))) {
    const latest = latestMeasurement({ measurements });
    if (latest) selectedMeasurements.add(latest.id);
  }
  const panel = roomPlotPanel({ storage: window.localStorage, book, room, measurements, selected: selectedMeasurements, onMessage: showNotice, rerender: render });
  const list = measurementList({ measurements }, {
    selected: selectedMeasurements,
    toggle: (id, on) => {
      if (on) selectedMeasurements.add(id);
      else selectedMeasurements.delete(id);
      panel.redraw();
    },
    saveFile: (measurement) => saveMeasurementFile(room, measurement),
    exportFile: (measurement, kind) => attempt(() => downloadMeasurementFile(room, measurement, kind)),
    remove: (measurement) => {
      if (window.confirm(`„${measurement.name}“ löschen?`)) {
        attempt(() => book.deleteMeasurement(room.id, measurement.id));
        render();
      }
    },
  });
  return h('section', { class: 'karte' }, h('h3', {}, 'Frequenzgang'), panel.element, deviationView(room), list);
}

const stepViews = {
  overview: (room) => h('div', {},
    overviewView(room, { openStep: (key) => openRoom(room.id, key) }),
    reminderPanel(room, { book, bridge, onMessage: showNotice, rerender: render })),
  room: (room) => aufmassView(room, {
    save: (values) => {
      if (attempt(() => saveAufmass(room.id, values))) showNotice('Aufmaß gespeichert.', 'erfolg');
    },
    scan: () => startScan(room.id),
  }),
  measure: (room) => {
    measureView.setRole('measure');
    devices.refresh();
    return h('div', { class: 'spalten' }, h('div', {}, measureView.element), devices.element);
  },
  analysis: (room) => {
    if (room.measurements.length && !room.done.analysis) attempt(() => book.markDone(room.id, 'analysis'));
    return analysisPanel(room);
  },
  eq: (room) => eqView(room, {
    book, bridge, storage: window.localStorage, onMessage: showNotice, rerender: render,
    intent: (action, params) => window.vesmiroIntent(action, params),
  }),
  check: (room) => {
    measureView.setRole('check');
    devices.refresh();
    return h('div', {},
      h('div', { class: 'spalten' }, h('div', {}, measureView.element), devices.element),
      room.measurements.length ? analysisPanel(room) : null);
  },
  report: (room) => reportView(room),
};

function reportView(room) {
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

const backups = new Backups({ storage: window.localStorage });

function backupsView() {
  const list = h('div', {}, h('p', { class: 'hinweis' }, 'Sicherungen werden geladen …'));
  const fill = async () => {
    try {
      const files = await backups.list();
      clear(list).append(files.length
        ? h('table', { class: 'sicherungen' },
          h('tr', {}, h('th', {}, 'Zeit'), h('th', {}, 'Art'), h('th', {}, 'Größe'), h('th', {})),
          files.map((file) => h('tr', {},
            h('td', {}, formatDate(backupDate(file.zeit).toISOString())),
            h('td', {}, KIND_TITLES[file.art] || file.art),
            h('td', { class: 'wert' }, `${Math.max(1, Math.round((file.bytes || 0) / 1024))} KB`),
            h('td', {}, h('button', { type: 'button', onclick: () => restoreBackup(file) }, 'Wiederherstellen')))))
        : h('p', { class: 'leer' }, 'Noch keine Sicherung.'));
    } catch (error) {
      clear(list).append(h('p', { class: 'meldung fehler' }, error.message));
    }
  };
  fill();
  return h('section', {},
    h('div', { class: 'kopfzeile' }, h('h2', {}, 'Sicherungen'),
      h('button', { type: 'button', class: 'haupt', onclick: async () => {
        try {
          await backups.save('tag');
          showNotice('Gesichert.', 'erfolg');
          fill();
        } catch (error) {
          showNotice(error.message);
        }
      } }, 'Jetzt sichern')),
    h('p', { class: 'hinweis' }, 'Vesmiro sichert Räume und Messungen einmal am Tag. Vor dem Wiederherstellen ',
      'sichert Vesmiro den aktuellen Stand als „Vor dem Wiederherstellen“.'),
    h('section', { class: 'karte' }, list));
}

async function restoreBackup(file) {
  const when = formatDate(backupDate(file.zeit).toISOString());
  if (!window.confirm(`Den Stand vom ${when} wiederherstellen? Der jetzige Stand wird vorher gesichert.`)) return;
  try {
    await backups.restore(file.name);
    // The stored rooms changed underneath the page; a fresh start reads them as a whole.
    window.location.reload();
  } catch (error) {
    showNotice(error.message);
  }
}

let scanning = null;

// Shows the handoff in the room's "Aufmaß" step; the measures of the arriving scan go into the
// room. Answers once the link is shown, since the phone may take minutes.
function startScan(roomId) {
  if (scanning) throw new Error('Ein Scan läuft schon.');
  openRoom(roomId, 'room');
  const container = document.getElementById('scanfeld');
  scanning = runHandoff({ container });
  scanning
    .then((scan) => {
      if (scan) takeScan(scan, roomId);
    })
    .catch((error) => showNotice(error.message))
    .finally(() => {
      scanning = null;
    });
}

function takeScan(scan, roomId) {
  const room = book.room(roomId) || book.room(book.data.activeRoom) || book.createRoom('Gescannter Raum');
  const measures = measuresFromScan(scan);
  saveAufmass(room.id, { ...measures, gescannt: new Date().toISOString() });
  openRoom(room.id, 'room');
  showNotice('Der Scan ist angekommen; die Raummaße sind übernommen.', 'erfolg');
}

function saveAufmass(id, values) {
  return book.updateRoom(id, (room) => {
    room.aufmass = { ...room.aufmass, ...values };
    room.done.room = true;
  });
}

function exportRoomFile(room) {
  const file = roomFile(room);
  download(file.name, file.text);
}

function saveMeasurementFile(room, measurement) {
  const file = measurementFile(room, measurement);
  download(file.name, file.text);
}

// Opens a file's text: a room joins the list, a measurement joins the open room (or a new one).
function openText(name, text) {
  const opened = readVesmiroFile(text);
  if (opened.kind === 'room') {
    const room = book.importRoom(opened.room);
    openRoom(room.id);
    return { id: room.id, name: room.name };
  }
  let room = book.room(view.name === 'room' ? view.roomId : book.data.activeRoom);
  if (!room) room = book.createRoom(opened.roomName || name.replace(/\.json$/i, ''));
  const measurement = book.addMeasurement(room.id, opened.measurement);
  selectedMeasurements.add(measurement.id);
  openRoom(room.id, 'analysis');
  return { id: room.id, name: room.name };
}

function roomFor(params, { required = false } = {}) {
  const id = textParam(params, 'id');
  if (id) return book.requireRoom(id);
  const current = book.room(view.name === 'room' ? view.roomId : book.data.activeRoom);
  if (!current && required) throw new Error('Bitte zuerst einen Raum anlegen oder öffnen.');
  return current;
}

function openLastMeasurement() {
  const last = book.lastMeasurement();
  if (!last) throw new Error('Es gibt noch keine Messung.');
  selectedMeasurements.add(last.measurement.id);
  openRoom(last.room.id, 'analysis');
  return { id: last.room.id };
}

// What the page actions kept in their own files need of the page.
function intentContext() {
  return { bridge, book, view, go, openRoom, roomFor, measureView, render, showNotice, download };
}

window.vesmiroIntent = createIntentHandler({
  ...correctionIntentHandlers(intentContext()),
  ...analysisIntentHandlers(intentContext()),
  home: () => {
    go('rooms');
  },
  openRoom: (params) => {
    const id = textParam(params, 'id');
    if (!id) {
      go('rooms');
      return {};
    }
    const room = openRoom(id, textParam(params, 'step') || 'overview');
    return { id: room.id, step: view.step };
  },
  newRoom: (params) => {
    const room = book.createRoom(textParam(params, 'name'));
    openRoom(room.id);
    return { id: room.id, name: room.name };
  },
  startMeasurement: async (params) => {
    const room = roomFor(params) || book.createRoom('');
    openRoom(room.id, 'measure');
    const measurement = await measureView.measure();
    return { id: room.id, measurement: measurement.id };
  },
  saveMeasurement: (params) => {
    const room = roomFor(params, { required: true });
    const role = textParam(params, 'step') === 'check' ? 'check' : 'measure';
    const measurement = latestMeasurement(room, role);
    if (!measurement) {
      throw new Error(role === 'check'
        ? 'In diesem Raum gibt es noch keine Kontrollmessung.'
        : 'In diesem Raum gibt es noch keine Messung.');
    }
    saveMeasurementFile(room, measurement);
    return { id: room.id };
  },
  lastMeasurement: () => openLastMeasurement(),
  openProjects: () => {
    go('projects');
  },
  exportRoom: (params) => {
    const room = roomFor(params, { required: true });
    return { id: room.id, ...roomFile(room) };
  },
  openFile: (params) => openText(textParam(params, 'name'), typeof params.text === 'string' ? params.text : ''),
  saveAufmass: (params) => {
    const room = roomFor(params, { required: true });
    if (view.name === 'room' && view.step === 'room' && view.roomId === room.id) {
      document.querySelector('.karte .haupt')?.click();
    } else {
      saveAufmass(room.id, {});
    }
    return { id: room.id };
  },
  scan: (params) => {
    const room = roomFor(params) || book.createRoom('');
    startScan(room.id);
    return { id: room.id };
  },
  scanNew: () => {
    const room = book.createRoom('');
    startScan(room.id);
    return { id: room.id };
  },
  openAccount: (params) => {
    view.tab = textParam(params, 'tab') || 'konto';
    go('account');
    return { tab: view.tab };
  },
});

function setUpHeader() {
  document.querySelectorAll('[data-ansicht]').forEach((button) => {
    button.addEventListener('click', () => go(button.dataset.ansicht));
  });
  const fileInput = document.getElementById('datei');
  fileInput.addEventListener('change', async () => {
    const file = fileInput.files && fileInput.files[0];
    fileInput.value = '';
    if (!file) return;
    try {
      openText(file.name, await file.text());
    } catch (error) {
      showNotice(error.message);
    }
  });
  document.getElementById('oeffnen').addEventListener('click', () => fileInput.click());
  document.getElementById('letzte').addEventListener('click', () => attempt(openLastMeasurement));
}

// A scan handed to the program by a link; the program has already asked the user to replace
// the open room's measures with it.
bridge.on('scan', (event) => attempt(() => takeScan(event.scan, view.name === 'room' ? view.roomId : '')));

installUpdateBanner(bridge, document.getElementById('aktualisierung'));
setUpHeader();
if (book.data.activeRoom) openRoom(book.data.activeRoom);
else render();
bridge.send({ action: 'summary', summary: roomsSummary(book.data) });
bridge.send('seite: bereit');
if (bridge.device) backups.saveDaily().catch((error) => showNotice(error.message));
