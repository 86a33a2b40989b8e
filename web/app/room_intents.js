// The page actions of rooms, projects, measuring, files and the header's views, so that what a
// user clicks can be scripted with `vesmiro intent …` as well.
//
// Parameters are those the command line passes: `id` (a room), `step` (a room's step or a
// choice), `name` (free text), `tab` (the account's tab) and a file's `text`.

import { latestMeasurement, roomFile } from '../lib/storage.js';
import { textParam } from './intent_params.js';
import { saveAufmass } from './aufmass.js';
import { submitAufmassForm } from './room_views.js';
import { openVesmiroFile, saveMeasurementFile } from './room_files.js';

export const ROOM_INTENT_ACTIONS = [
  'openRoom', 'newRoom', 'startMeasurement', 'saveMeasurement', 'lastMeasurement',
  'openProjects', 'exportRoom', 'openFile', 'scan', 'scanNew', 'saveAufmass', 'openAccount',
  'home', 'playSignal', 'cancelMeasurement',
];

// The level signals a script may start, and "stop" for silence.
export const SIGNAL_STEPS = Object.freeze({ tone: 'sine', noise: 'noise', stop: null });
export const UNKNOWN_SIGNAL_TEXT = 'Als Signal gibt es „tone“ (Prüfton), „noise“ (Rauschen) oder „stop“.';

// `context` carries what the actions need of the page (see `intentContext` in intents.js) and
// `page` the parts the other action files need not know: the router and the scanner.
export function roomIntentHandlers(context, { router, scanner }) {
  const { book, view, go, openRoom, roomFor, measureView } = context;
  return {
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
    // The measuring step's level signals, as its buttons start and stop them; a signal already
    // sounding is left as it is.
    playSignal: async (params) => {
      const step = textParam(params, 'step') || 'tone';
      if (!Object.hasOwn(SIGNAL_STEPS, step)) throw new Error(UNKNOWN_SIGNAL_TEXT);
      const type = SIGNAL_STEPS[step];
      if (type) {
        const room = roomFor(params) || book.createRoom('');
        if (!(view.name === 'room' && view.roomId === room.id && view.step === 'measure')) openRoom(room.id, 'measure');
        if (!measureView.signal || measureView.signal.type !== type) await measureView.toggleSignal(type);
        if (!measureView.signal || measureView.signal.type !== type) throw new Error('Das Signal ließ sich nicht starten.');
        return { id: room.id, signal: step };
      }
      await measureView.stopSignal();
      return { signal: step };
    },
    // Stops a running sweep as its "Abbrechen" button does; nothing of it is kept.
    cancelMeasurement: () => ({ cancelled: measureView.cancel() }),
    lastMeasurement: () => router.openLastMeasurement(),
    openProjects: () => {
      go('projects');
    },
    exportRoom: (params) => {
      const room = roomFor(params, { required: true });
      return { id: room.id, ...roomFile(room) };
    },
    openFile: (params) => openVesmiroFile(textParam(params, 'name'), typeof params.text === 'string' ? params.text : '',
      { book, router }),
    saveAufmass: (params) => {
      const room = roomFor(params, { required: true });
      // On the open form the action saves what the user typed, as the form's button does.
      const form = view.name === 'room' && view.step === 'room' && view.roomId === room.id
        ? document.getElementById('aufmass-form') : null;
      if (form) {
        const outcome = submitAufmassForm(form);
        if (!outcome.ok) throw new Error(outcome.message);
      } else {
        saveAufmass(book, room.id, {});
      }
      return { id: room.id };
    },
    scan: (params) => {
      const room = roomFor(params) || book.createRoom('');
      scanner.start(room.id);
      return { id: room.id };
    },
    scanNew: () => {
      const room = book.createRoom('');
      scanner.start(room.id);
      return { id: room.id };
    },
    openAccount: (params) => {
      view.tab = textParam(params, 'tab') || 'konto';
      go('account');
      return { tab: view.tab };
    },
  };
}
