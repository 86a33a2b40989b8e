// The page actions of the room correction, so that measure → fit → apply → check can be
// scripted with `vesmiro intent …` as well as clicked. The buttons of the settings step call
// these same actions, so a click and a script take one path.

import { CORRECTION_FORMATS, correctionFile } from '../lib/eq/exports.js';
import { parseTargetCurve } from '../lib/eq/target.js';
import {
  EXPORT_HINT, NOT_APPLIED_TEXT, NO_FILTERS_TEXT, checkResult, correctionRequest, fitRoom, fittedIsCurrent,
  importedRecord, predictionFor, seatPrediction, storedCorrection, userSettings,
} from '../lib/eq/room_correction.js';
import { textParam } from './intent_params.js';
import { MAX_SEATS } from '../lib/dsp/seats.js';

export const CORRECTION_INTENT_ACTIONS = [
  'fitCorrection', 'applyCorrection', 'removeCorrection', 'checkCorrection', 'exportCorrection',
  'importCorrection', 'correctionState', 'setCorrectionSettings', 'setCorrectionTarget',
];

// The `step` choices of the actions that take one.
export const CORRECTION_EXPORT_STEPS = Object.keys(CORRECTION_FORMATS);
export const CORRECTION_TARGET_STEPS = ['flat', 'house', 'curve'];

// Installing a filter graph and switching the default output can take the sound server a moment.
const CORRECTION_TIMEOUT_MS = 20000;
const DEVICES_TIMEOUT_MS = 10000;

const UNKNOWN_FORMAT_TEXT = `Dieses Dateiformat kennt Vesmiro nicht. Möglich sind: ${CORRECTION_EXPORT_STEPS.join(', ')}.`;
const UNKNOWN_TARGET_TEXT = `Diese Zielkurve kennt Vesmiro nicht. Möglich sind: ${CORRECTION_TARGET_STEPS.join(', ')}.`;
const NO_FILE_TEXT = 'Es fehlt die Datei.';
const NOT_SETTINGS_TEXT = 'Die Datei enthält keine Einstellungen der Raumkorrektur (ein JSON-Objekt).';
const NO_OUTPUT_TEXT = 'Vesmiro kennt kein Ausgabegerät für die PipeWire-Filterkette. Bitte in der Raumkorrektur ein Ausgabegerät wählen.';

function storeCorrection(book, id, change) {
  return book.updateRoom(id, (room) => {
    const current = room.settings.correction && typeof room.settings.correction === 'object'
      ? room.settings.correction
      : {};
    room.settings = { ...room.settings, correction: { ...current, ...change } };
  });
}

function fileText(params) {
  const text = typeof params.text === 'string' ? params.text : '';
  if (!text.trim()) throw new Error(NO_FILE_TEXT);
  return text;
}

// The house curve's values from an optional JSON file ({ bassRiseDb, trebleFallDb }), held in
// the range the form offers.
const HOUSE_LIMITS_DB = [0, 12];

function houseValues(params) {
  if (typeof params.text !== 'string' || !params.text.trim()) return {};
  let raw;
  try {
    raw = JSON.parse(params.text);
  } catch {
    raw = null;
  }
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) {
    throw new Error('Die Datei enthält keine Werte der Wohnraumkurve (ein JSON-Objekt).');
  }
  const values = {};
  for (const key of ['bassRiseDb', 'trebleFallDb']) {
    const value = Number(raw[key]);
    if (raw[key] !== undefined && Number.isFinite(value)) {
      values[key] = Math.min(HOUSE_LIMITS_DB[1], Math.max(HOUSE_LIMITS_DB[0], value));
    }
  }
  return values;
}

// The set the room's buttons act on: the stored one while it still belongs to the room as it
// is, a fresh fit (stored at once) otherwise.
export function currentFilters(book, room) {
  if (fittedIsCurrent(room)) return storedCorrection(room).fitted;
  const { record } = fitRoom(room);
  storeCorrection(book, room.id, { fitted: record });
  return record;
}

// The answer of the sound server, checked: a refusal throws its German text, with the way out
// through the downloads where the server cannot take the correction.
async function ask(bridge, message) {
  const reply = await bridge.request(message, { timeoutMs: CORRECTION_TIMEOUT_MS });
  if (!reply || !reply.ok) {
    const text = (reply && reply.message) || 'Der Soundserver hat die Korrektur abgelehnt.';
    throw new Error(reply && reply.server === 'pulseaudio' ? `${text} ${EXPORT_HINT}` : text);
  }
  return reply;
}

// Only one correction can be installed on the desktop; a room that held the earlier one does no
// longer once another is applied or it is removed.
function clearApplied(book, exceptId, applied) {
  book.commit((data) => {
    for (const room of data.rooms) {
      const correction = room.settings && room.settings.correction;
      if (room.id === exceptId) {
        room.settings = { ...room.settings, correction: { ...correction, applied } };
      } else if (correction && correction.applied) {
        const { applied: gone, ...rest } = correction;
        void gone;
        room.settings = { ...room.settings, correction: rest };
      }
    }
  });
}

function filterAnswer(record) {
  const set = record.filterSet;
  return { preampDb: set.preampDb, left: set.left, right: set.right, nulls: record.nulls, source: record.source };
}

// The output the PipeWire file sends its sound to: the one chosen, the one this room's
// correction plays to, the one an installed correction plays to, or the default output.
async function exportTarget(bridge, room) {
  const { settings, applied } = storedCorrection(room);
  if (settings.output) return settings.output;
  if (applied && applied.target) return applied.target;
  const state = await bridge.request(correctionRequest('state'), { timeoutMs: CORRECTION_TIMEOUT_MS });
  if (state && state.installed && state.target) return String(state.target);
  const reply = await bridge.request({ action: 'audioDevices' }, { timeoutMs: DEVICES_TIMEOUT_MS });
  const outputs = reply && reply.ok && Array.isArray(reply.outputs) ? reply.outputs : [];
  const fallback = outputs.find((o) => o.isDefault && !String(o.name).startsWith('effect_input.'));
  if (!fallback) throw new Error(NO_OUTPUT_TEXT);
  return String(fallback.name);
}

// What a check through the applied correction should show, for judging the sweep before it is
// kept: the measurement the filters were fitted to, and it with the filters and preamp.
export function checkExpectation(room, seat = 0) {
  const { applied } = storedCorrection(room);
  const curves = seatPrediction(predictionFor(room, applied.filterSet), seat);
  return {
    frequencies: curves.frequencies, before: curves.raw, range: curves.range,
    predicted: Float64Array.from(curves.corrected, (v) => v + applied.filterSet.preampDb),
  };
}

// The seat a check is measured at: "alle" (or nothing) holds it against the set's average, a
// number against that seat's own prediction.
export const CHECK_SEAT_STEPS = ['alle', ...Array.from({ length: MAX_SEATS }, (_, i) => String(i + 1))];

function checkSeat(params) {
  const step = textParam(params, 'step') || 'alle';
  if (!CHECK_SEAT_STEPS.includes(step)) {
    throw new Error(`Für die Prüfung gibt es „alle“ oder die Nummer eines Hörplatzes (1 bis ${MAX_SEATS}).`);
  }
  return step === 'alle' ? 0 : Number(step);
}

// `context` carries what the actions need of the page (see `intentContext` in intents.js).
export function correctionIntentHandlers(context) {
  const { bridge, book } = context;
  const room = (params) => context.roomFor(params, { required: true });
  // A change shows at once when the page has the room open.
  const refresh = (id) => {
    if (context.view && context.view.name === 'room' && context.view.roomId === id) context.render();
  };

  return {
    fitCorrection: (params) => {
      const target = room(params);
      const { record } = fitRoom(target);
      storeCorrection(book, target.id, { fitted: record });
      refresh(target.id);
      return { id: target.id, ...filterAnswer(record) };
    },

    applyCorrection: async (params) => {
      const target = room(params);
      const record = currentFilters(book, target);
      const { settings } = storedCorrection(book.requireRoom(target.id));
      const reply = await ask(bridge, correctionRequest('apply', record.filterSet, settings.output));
      clearApplied(book, target.id, {
        at: new Date().toISOString(), filterSet: record.filterSet, target: String(reply.target || ''),
        sink: String(reply.sink || ''), server: String(reply.server || ''),
      });
      refresh(target.id);
      return {
        id: target.id, server: reply.server, installed: reply.installed, sink: reply.sink, target: reply.target,
        previousDefault: reply.previousDefault, ...filterAnswer(record),
      };
    },

    removeCorrection: async () => {
      const reply = await ask(bridge, correctionRequest('remove'));
      clearApplied(book, '', undefined);
      if (context.view && context.view.name === 'room') context.render();
      return { server: reply.server, installed: reply.installed, previousDefault: reply.previousDefault };
    },

    correctionState: async () => {
      const reply = await bridge.request(correctionRequest('state'), { timeoutMs: CORRECTION_TIMEOUT_MS });
      if (!reply || (!reply.ok && reply.server !== 'pulseaudio')) {
        throw new Error((reply && reply.message) || 'Der Soundserver antwortet nicht.');
      }
      return { server: reply.server, installed: Boolean(reply.installed), sink: reply.sink, target: reply.target,
        previousDefault: reply.previousDefault, message: reply.message };
    },

    // Measures through the applied correction on purpose, as the check step, and answers how far
    // the room is from its target now. A sweep far from both the prediction and the room before
    // is refused, not stored as the check. Afterwards the page stays on the check step when it
    // came from there, and goes back to the settings otherwise.
    checkCorrection: async (params) => {
      const target = room(params);
      if (!storedCorrection(target).applied) throw new Error(NOT_APPLIED_TEXT);
      const state = await bridge.request(correctionRequest('state'), { timeoutMs: CORRECTION_TIMEOUT_MS });
      if (!state || !state.installed) throw new Error(NOT_APPLIED_TEXT);
      const { view } = context;
      const back = view && view.name === 'room' && view.roomId === target.id && view.step === 'check' ? 'check' : 'eq';
      const seat = checkSeat(params);
      const expected = checkExpectation(target, seat);
      context.openRoom(target.id, 'check');
      // A failed sweep leaves the page on the check step, where it says what went wrong and
      // offers to measure again.
      const measurement = await context.measureView.measure({ throughCorrection: true, expected });
      if (back !== 'check') context.openRoom(target.id, back);
      const result = checkResult(book.requireRoom(target.id), measurement, seat);
      const round = (v) => (Number.isFinite(v) ? Number(v.toFixed(2)) : null);
      return {
        id: target.id, measurement: measurement.id, range: result.range,
        residualDb: round(result.residualDb), worstDb: round(result.worstDb),
        predictedResidualDb: round(result.predictedResidualDb),
        deviation: Object.fromEntries(Object.entries(result.deviation).map(([k, v]) => [k, round(v)])),
        seat: result.seat, bandsDb: result.bandsDb,
      };
    },

    exportCorrection: async (params) => {
      const target = room(params);
      const format = textParam(params, 'step');
      if (!CORRECTION_EXPORT_STEPS.includes(format)) throw new Error(UNKNOWN_FORMAT_TEXT);
      const record = currentFilters(book, target);
      // Files that play to the measured output name it; the others leave devices to the user.
      const targetSink = CORRECTION_FORMATS[format].needsOutput ? await exportTarget(bridge, book.requireRoom(target.id)) : undefined;
      const file = correctionFile(format, record.filterSet, { roomName: target.name, targetSink });
      return { id: target.id, name: file.name, text: file.text };
    },

    importCorrection: (params) => {
      const target = room(params);
      const { fitted } = storedCorrection(target);
      const rate = fitted ? fitted.filterSet.sampleRate : undefined;
      const record = importedRecord(textParam(params, 'name'), fileText(params), rate);
      storeCorrection(book, target.id, { fitted: record });
      refresh(target.id);
      return { id: target.id, ...filterAnswer(record) };
    },

    // The settings arrive as a JSON file of the keys to change; the rest stays as stored. Values
    // beyond their bounds are moved to the nearest end, as the form does; the answer shows what
    // was taken.
    setCorrectionSettings: (params) => {
      const target = room(params);
      let change;
      try {
        change = JSON.parse(fileText(params));
      } catch (error) {
        throw new Error(error.message === NO_FILE_TEXT ? NO_FILE_TEXT : NOT_SETTINGS_TEXT);
      }
      if (!change || typeof change !== 'object' || Array.isArray(change)) throw new Error(NOT_SETTINGS_TEXT);
      const settings = userSettings({ ...storedCorrection(target).settings, ...change });
      storeCorrection(book, target.id, { settings });
      refresh(target.id);
      return { id: target.id, settings };
    },

    setCorrectionTarget: (params) => {
      const target = room(params);
      const type = textParam(params, 'step');
      if (!CORRECTION_TARGET_STEPS.includes(type)) throw new Error(UNKNOWN_TARGET_TEXT);
      const curve = type === 'curve' ? parseTargetCurve(fileText(params)) : null;
      const house = type === 'house' ? houseValues(params) : {};
      book.updateRoom(target.id, (stored) => {
        // The house curve's values and a loaded curve stay when another target is chosen, so
        // going back finds them.
        const kept = stored.settings.target && typeof stored.settings.target === 'object' ? stored.settings.target : {};
        stored.settings = {
          ...stored.settings,
          target: curve ? { ...kept, ...curve, name: textParam(params, 'name') } : { ...kept, ...house, type },
        };
      });
      refresh(target.id);
      return { id: target.id, target: type };
    },
  };
}
