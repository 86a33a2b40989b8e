// The header's "Räume" and "Projekte": every room as a card with its progress, and the projects
// that group the rooms of one house or client.

import { latestMeasurement, nextStep } from '../lib/storage.js';
import { h, formatDate } from './dom.js';
import { exportRoomFile } from './room_files.js';

function askName(label, current) {
  const name = window.prompt(label, current);
  return name === null ? null : name.trim();
}

// The last argument is the page: its `attempt` runs the change and shows a refusal, its router
// draws the result.
export function renameButton(label, current, rename, { attempt, router }) {
  return h('button', { type: 'button', onclick: () => {
    const name = askName(label, current);
    if (name) attempt(() => rename(name));
    router.render();
  } }, 'Umbenennen');
}

function deleteButton(question, remove, { attempt, router }) {
  return h('button', { type: 'button', class: 'leise', onclick: () => {
    if (!window.confirm(question)) return;
    attempt(remove);
    router.render();
  } }, 'Löschen');
}

function roomCard(room, page) {
  const { book, router } = page;
  const next = nextStep(room);
  const last = latestMeasurement(room);
  const project = book.project(room.projectId);
  return h('li', { class: 'raumkarte' },
    h('button', { type: 'button', class: 'raumname', onclick: () => router.openRoom(room.id) }, room.name),
    h('p', { class: 'fortschritt' },
      h('progress', { max: 6, value: Object.keys(room.done).length }),
      ` ${Object.keys(room.done).length} von 6 Schritten`),
    h('p', { class: 'hinweis' },
      project ? `${project.name} · ` : '',
      next ? `Als Nächstes: ${next.title}` : 'Fertig',
      last ? ` · Letzte Messung ${formatDate(last.at)}` : ''),
    h('div', { class: 'zeile' },
      renameButton('Neuer Name des Raums', room.name, (name) => book.renameRoom(room.id, name), page),
      h('button', { type: 'button', onclick: () => exportRoomFile(room) }, 'Als Datei sichern'),
      deleteButton(`Den Raum „${room.name}“ mit allen Messungen löschen?`, () => book.deleteRoom(room.id), page)));
}

function newRoomForm({ book, router, attempt }, projectId = '') {
  const name = h('input', { type: 'text', placeholder: 'z. B. Wohnzimmer', id: `neuer-raum-${projectId}`,
    'aria-label': 'Name des neuen Raums' });
  return h('form', { class: 'zeile neu', onsubmit: (event) => {
    event.preventDefault();
    const room = attempt(() => book.createRoom(name.value, projectId));
    if (room) router.openRoom(room.id);
  } }, name, h('button', { type: 'submit', class: 'haupt' }, 'Neuer Raum'));
}

export function roomsView(page) {
  const rooms = page.book.data.rooms;
  return h('section', {},
    h('div', { class: 'kopfzeile' }, h('h2', {}, 'Räume'), newRoomForm(page)),
    rooms.length
      ? h('ul', { class: 'raumliste' }, rooms.map((room) => roomCard(room, page)))
      : h('p', { class: 'leer' }, 'Noch keine Räume. Legen Sie den ersten Raum an, in dem Sie messen möchten.'));
}

export function projectsView(page) {
  const { book, router, attempt } = page;
  const card = (room) => roomCard(room, page);
  const projects = book.data.projects;
  const name = h('input', { type: 'text', placeholder: 'z. B. Kunde Müller', 'aria-label': 'Name des neuen Projekts' });
  const loose = book.data.rooms.filter((room) => !book.project(room.projectId));
  return h('section', {},
    h('div', { class: 'kopfzeile' }, h('h2', {}, 'Projekte'),
      h('form', { class: 'zeile neu', onsubmit: (event) => {
        event.preventDefault();
        attempt(() => book.createProject(name.value));
        router.render();
      } }, name, h('button', { type: 'submit', class: 'haupt' }, 'Neues Projekt'))),
    projects.length ? null : h('p', { class: 'leer' }, 'Projekte fassen die Räume eines Hauses oder Kunden zusammen.'),
    projects.map((project) => h('section', { class: 'projekt' },
      h('div', { class: 'kopfzeile' }, h('h3', {}, project.name),
        h('div', { class: 'zeile' },
          renameButton('Neuer Name des Projekts', project.name, (value) => book.renameProject(project.id, value), page),
          deleteButton(`Das Projekt „${project.name}“ löschen? Seine Räume bleiben erhalten.`,
            () => book.deleteProject(project.id), page))),
      h('ul', { class: 'raumliste' }, book.data.rooms.filter((room) => room.projectId === project.id).map(card)),
      newRoomForm(page, project.id))),
    loose.length ? h('section', { class: 'projekt' }, h('h3', {}, 'Ohne Projekt'),
      h('ul', { class: 'raumliste' }, loose.map(card))) : null);
}
