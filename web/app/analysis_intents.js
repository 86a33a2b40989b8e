// The page actions of a measurement's analysis views, seats and files, so that they can be
// scripted with `vesmiro intent …` as well as clicked.
//
// Parameters are those the command line passes: `id` (a room), `step` (a choice from a fixed
// list), `name` (free text) and a file's `name` and `text`.

import { ANALYSIS_VIEWS } from './analysis_charts.js';
import {
  addOverlay, EXPORT_KINDS, FILE_TEXTS, measurementExport, overlayFromText, pickMeasurement,
  removeOverlay, toBase64,
} from './measurement_files.js';
import { textParam } from './intent_params.js';
import { latestMeasurement } from '../lib/storage.js';

export const ANALYSIS_INTENT_ACTIONS = [
  'showAnalysis', 'exportMeasurement', 'addSeat', 'removeSeat', 'importCalibration', 'removeCalibration',
  'importMeasurement', 'removeOverlay', 'chooseDevice',
];

// The `step` choices of each action, for the command line's catalogue.
export const ANALYSIS_INTENT_STEPS = Object.freeze({
  showAnalysis: ANALYSIS_VIEWS.map((view) => view.id),
  exportMeasurement: EXPORT_KINDS,
  addSeat: ['add', 'new'],
  chooseDevice: ['input', 'output'],
});

export const ANALYSIS_INTENT_TEXTS = Object.freeze({
  noAnalysis: 'Die Ansichten zeigen die letzte Messung seit dem Start von Vesmiro. Bitte zuerst messen.',
  unknownView: (step) => `Eine Ansicht „${step}“ gibt es nicht. Möglich sind: ${ANALYSIS_INTENT_STEPS.showAnalysis.join(', ')}.`,
  unknownSeatStep: 'Für einen Hörplatz gibt es „add“ (zum Satz) oder „new“ (neuer Satz).',
  seatName: 'Bitte den Hörplatz als Nummer nennen, etwa „2“, oder mit seiner Messung als „Messung#2“.',
  noSet: 'In diesem Raum gibt es noch keinen Satz von Hörplätzen.',
  unknownDeviceStep: 'Bitte „input“ (Mikrofon) oder „output“ (Wiedergabe) wählen.',
  noFile: 'Bitte eine Datei mitgeben.',
});

function fileText(params) {
  const text = typeof params.text === 'string' ? params.text : '';
  if (!text) throw new Error(ANALYSIS_INTENT_TEXTS.noFile);
  return text;
}

// The seat a script names: "2" is seat 2 of the room's latest set, "<measurement>#2" seat 2 of
// the measurement with that id or name. Returns { measurement, index (from 0) }.
export function namedSeat(room, name) {
  const match = /^(?:(.*)#)?\s*(\d+)\s*$/s.exec(name);
  if (!match) throw new Error(ANALYSIS_INTENT_TEXTS.seatName);
  const measurement = match[1] !== undefined
    ? pickMeasurement(room, match[1])
    : latestMeasurement({ measurements: room.measurements.filter((entry) => entry.seats) });
  if (!measurement) throw new Error(ANALYSIS_INTENT_TEXTS.noSet);
  return { measurement, index: Number(match[2]) - 1 };
}

// `context` carries what the actions need of the page (see `intentContext` in intents.js).
export function analysisIntentHandlers(context) {
  const { book, openRoom, roomFor, measureView, render } = context;
  const devices = measureView.devices;
  return {
    showAnalysis: (params) => {
      const room = roomFor(params, { required: true });
      const step = textParam(params, 'step') || measureView.analysis.choice.value;
      if (!ANALYSIS_INTENT_STEPS.showAnalysis.includes(step)) throw new Error(ANALYSIS_INTENT_TEXTS.unknownView(step));
      openRoom(room.id, 'measure');
      if (!measureView.analysis.data) throw new Error(ANALYSIS_INTENT_TEXTS.noAnalysis);
      measureView.analysis.select(step);
      measureView.analysis.element.scrollIntoView?.({ block: 'start' });
      return { id: room.id, step };
    },
    exportMeasurement: (params) => {
      const room = roomFor(params, { required: true });
      const kind = textParam(params, 'step') || 'text';
      if (!EXPORT_KINDS.includes(kind)) throw new Error(FILE_TEXTS.unknownKind);
      const file = measurementExport(room, pickMeasurement(room, textParam(params, 'name')), kind);
      return file.bytes
        ? { id: room.id, name: file.name, base64: toBase64(file.bytes) }
        : { id: room.id, name: file.name, text: file.text };
    },
    addSeat: async (params) => {
      const step = textParam(params, 'step') || 'add';
      if (!ANALYSIS_INTENT_STEPS.addSeat.includes(step)) throw new Error(ANALYSIS_INTENT_TEXTS.unknownSeatStep);
      const room = roomFor(params) || book.createRoom('');
      openRoom(room.id, 'measure');
      const measurement = await measureView.addSeat({ fresh: step === 'new' });
      return { id: room.id, measurement: measurement.id, seats: measurement.seats.count };
    },
    removeSeat: (params) => {
      const room = roomFor(params, { required: true });
      const { measurement, index } = namedSeat(room, textParam(params, 'name'));
      const updated = measureView.removeSeat(room.id, measurement, index);
      render();
      return { id: room.id, measurement: updated.id, seats: updated.seats.count };
    },
    importCalibration: async (params) => {
      const text = fileText(params);
      // The default input's own name comes from the lists; a script may call before the
      // measuring step was ever shown.
      await devices.refreshLists();
      const calibration = measureView.calibration.take(textParam(params, 'name'), text);
      return { input: devices.calibrationInput, file: calibration.file, points: calibration.frequencies.length };
    },
    removeCalibration: async () => {
      await devices.refreshLists();
      measureView.calibration.remove();
      return { input: devices.calibrationInput };
    },
    importMeasurement: (params) => {
      const room = roomFor(params, { required: true });
      const overlay = addOverlay(book, room.id, overlayFromText(textParam(params, 'name'), fileText(params)));
      openRoom(room.id, 'analysis');
      return { id: room.id, overlay: overlay.id, name: overlay.name, points: overlay.frequencies.length };
    },
    removeOverlay: (params) => {
      const room = roomFor(params, { required: true });
      const overlay = removeOverlay(book, room.id, textParam(params, 'name'));
      render();
      return { id: room.id, overlay: overlay.id };
    },
    chooseDevice: async (params) => {
      const step = textParam(params, 'step') || 'input';
      if (!ANALYSIS_INTENT_STEPS.chooseDevice.includes(step)) throw new Error(ANALYSIS_INTENT_TEXTS.unknownDeviceStep);
      await devices.refreshLists();
      const name = textParam(params, 'name');
      if (step === 'output') {
        devices.chooseOutput(name);
      } else {
        const listed = Boolean(devices.lists && devices.lists.inputs.some((device) => device.name === name));
        await devices.chooseInput(name, { listed });
      }
      const names = (list) => (devices.lists ? devices.lists[list].map((device) => device.name) : []);
      return { input: devices.deviceName, output: devices.outputName, inputs: names('inputs'), outputs: names('outputs') };
    },
  };
}
