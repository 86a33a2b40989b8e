// The room correction's page actions against a room book in memory and a program that answers
// the way the sound server does: settings reach the fit, the messages have the program's shape,
// one correction at a time is recorded, the check measures through it, and files go both ways.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { RoomBook, readVesmiroFile, roomFile } from '../../web/lib/storage.js';
import { createIntentHandler } from '../../web/app/intents.js';
import { correctionIntentHandlers } from '../../web/app/correction_intents.js';
import { settingsFromForm } from '../../web/app/correction_view.js';
import {
  EXPORT_HINT, NOT_APPLIED_TEXT, correctionResidual, storedCorrection, userSettings,
} from '../../web/lib/eq/room_correction.js';
import { CORRECTION_DEFAULTS } from '../../web/lib/eq/correction_settings.js';
import { correctionFile, parseFilterText } from '../../web/lib/eq/exports.js';
import { bandResponseDb, filtersResponseDb } from '../../web/lib/eq/biquad.js';
import { averageResponses, bassDeviation, logFrequencyGrid } from '../../web/lib/dsp/analysis.js';
import { targetCurve } from '../../web/lib/eq/target.js';

const grid = Array.from(logFrequencyGrid());
const RATE = 48000;

// A room with a +8 dB mode at 50 Hz and a 6 dB dip at 120 Hz, as the measuring step stores it.
function roomLevels(level = 70) {
  const levels = grid.map(() => level);
  for (const [frequency, q, gain] of [[50, 5, 8], [120, 3, -6]]) {
    bandResponseDb({ type: 'peaking', frequency, q }, gain, grid).forEach((v, i) => { levels[i] += v; });
  }
  return levels;
}

function memoryStorage() {
  const items = new Map();
  return { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)) };
}

// The program's side as far as the page sees it: one correction on the desktop, the default
// output switched to its sink, and PulseAudio refusing.
function fakeProgram({ server = 'pipewire' } = {}) {
  const sent = [];
  const state = { installed: null, defaultOutput: 'alsa_output.pci.analog-stereo' };
  const reply = (extra) => ({
    event: 'correction', ok: true, server, installed: Boolean(state.installed),
    sink: state.installed ? 'effect_input.raumkorrektur' : '', target: state.installed ? state.installed.target : '',
    previousDefault: state.installed ? state.installed.previousDefault : '', ...extra,
  });
  const bridge = {
    sent,
    state,
    async request(message) {
      sent.push(message);
      if (message.action === 'audioDevices') {
        return { event: 'audioDevices', ok: true, inputs: [], outputs: [
          { name: 'effect_input.raumkorrektur', description: 'Raumkorrektur', isDefault: Boolean(state.installed) },
          { name: 'alsa_output.pci.analog-stereo', description: 'Eingebaut', isDefault: !state.installed },
        ] };
      }
      if (message.action !== 'correction') throw new Error(`unexpected ${message.action}`);
      if (server === 'pulseaudio' && message.op === 'apply') {
        return reply({ ok: false, message: 'Der Soundserver ist PulseAudio; Vesmiro kann hier keine Korrektur einrichten.' });
      }
      if (message.op === 'apply') {
        const previousDefault = state.installed ? state.installed.previousDefault : state.defaultOutput;
        state.installed = { target: message.target || previousDefault, previousDefault, message };
      } else if (message.op === 'remove') {
        state.installed = null;
      }
      return reply();
    },
  };
  return bridge;
}

// The page around the actions: rooms, navigation, and a measuring step that measures the
// synthetic room, through the installed filters only when asked to.
// With `seats` (each seat's levels), the measurement is a set of them and the microphone
// stands at seat `microphone.seat` (from 1) when the check measures.
function page(options = {}) {
  const book = new RoomBook({ storage: memoryStorage() });
  const bridge = fakeProgram(options);
  const steps = [];
  const measured = [];
  const microphone = { seat: 1 };
  const { seats } = options;
  const room = book.createRoom('Wohnzimmer');
  book.addMeasurement(room.id, { id: 'm1', at: '2024-03-01T10:00:00Z', role: 'measure', name: 'Messung 1',
    sampleRate: RATE, frequencies: grid, levels: seats ? Array.from(averageResponses(seats)) : roomLevels(),
    seats: seats ? { count: seats.length, curves: seats } : undefined });
  const measureView = {
    async measure(options = {}) {
      measured.push(options);
      const installed = bridge.state.installed;
      let levels = seats ? seats[microphone.seat - 1] : roomLevels(64);
      if (options.throughCorrection && installed) {
        const { left, preampDb } = installed.message;
        const correction = filtersResponseDb(left, grid, RATE);
        levels = levels.map((v, i) => v + correction[i] + preampDb);
      }
      return book.addMeasurement(room.id, { at: new Date().toISOString(), role: 'check', name: 'Kontrolle',
        sampleRate: RATE, frequencies: grid, levels, throughCorrection: options.throughCorrection || undefined });
    },
  };
  const context = {
    bridge, book, measureView, view: { name: 'rooms' }, render: () => {},
    openRoom: (id, step) => steps.push([id, step]),
    roomFor: (params) => book.requireRoom(params.id || ''),
  };
  const intent = createIntentHandler(correctionIntentHandlers(context));
  return { book, bridge, room: book.room(room.id), intent, steps, measured, microphone };
}

test('settings keep their defaults and bounds, and the fit keeps to what the user set', async () => {
  const defaults = userSettings({});
  for (const key of ['filterCount', 'lowestHz', 'highestHz', 'maxBoostDb', 'maxTotalBoostDb', 'maxCutDb', 'minQ', 'maxQ']) {
    assert.equal(defaults[key], CORRECTION_DEFAULTS[key], key);
  }
  assert.deepEqual([defaults.lowShelf, defaults.highShelf, defaults.separate, defaults.output], [false, false, false, '']);
  // The form's text as typed: decimal commas, values beyond the ends.
  const cases = [
    [{ filterCount: '30' }, { filterCount: 20 }],
    [{ filterCount: '0' }, { filterCount: 1 }],
    [{ maxCutDb: '40', maxBoostDb: '2,5' }, { maxCutDb: 20, maxBoostDb: 2.5 }],
    [{ minQ: '0.1', maxQ: '12' }, { minQ: 0.5, maxQ: 10 }],
    [{ lowestHz: '5', highestHz: '30000' }, { lowestHz: 20, highestHz: 20000 }],
    [{ lowestHz: '' }, { lowestHz: 20 }],
  ];
  for (const [values, expected] of cases) {
    const settings = settingsFromForm(values, defaults);
    for (const [key, value] of Object.entries(expected)) assert.equal(settings[key], value, JSON.stringify(values));
  }
  assert.throws(() => settingsFromForm({ lowestHz: '400' }, defaults), /obere Grenze des Korrekturbereichs/);
  assert.throws(() => settingsFromForm({ minQ: '5', maxQ: '2' }, defaults), /kleinste Güte/);

  const { intent, room, book } = page();
  const settingsFile = JSON.stringify({ filterCount: 1, maxCutDb: 3, highestHz: 200, unknown: 'x' });
  const set = await intent('setCorrectionSettings', { id: room.id, name: 'e.json', text: settingsFile });
  assert.equal(set.ok, true);
  assert.equal(set.settings.unknown, undefined);
  const fit = await intent('fitCorrection', { id: room.id });
  assert.equal(fit.ok, true);
  assert.equal(fit.left.length, 1);
  assert.deepEqual(fit.left.map((f) => [f.type, f.gainDb >= -3, f.frequency <= 200]), [['peaking', true, true]]);
  // With the cut held to 3 dB, the mode at 50 Hz and the dip at 120 Hz are equally large faults
  // to correct; the one filter goes to one of them, the right way round.
  const [one] = fit.left;
  assert.ok((Math.abs(one.frequency - 50) < 3 && one.gainDb < 0) || (Math.abs(one.frequency - 120) < 8 && one.gainDb > 0),
    `the one filter goes to a fault it corrects: ${JSON.stringify(one)}`);
  // Settings and fit travel with the room file, as a backup or a colleague receives it.
  const copy = book.importRoom(readVesmiroFile(roomFile(book.room(room.id)).text).room);
  assert.deepEqual(storedCorrection(copy), storedCorrection(book.room(room.id)));

  const refusals = [
    [{ text: 'nicht json' }, 'Die Datei enthält keine Einstellungen der Raumkorrektur (ein JSON-Objekt).'],
    [{ text: '[1]' }, 'Die Datei enthält keine Einstellungen der Raumkorrektur (ein JSON-Objekt).'],
    [{}, 'Es fehlt die Datei.'],
    [{ text: '{"lowestHz": 500}' }, 'Die obere Grenze des Korrekturbereichs muss über der unteren liegen.'],
  ];
  for (const [params, message] of refusals) {
    assert.deepEqual(await intent('setCorrectionSettings', { id: room.id, ...params }), { ok: false, message });
  }
  assert.equal(storedCorrection(book.room(room.id)).settings.filterCount, 1, 'a refused change leaves the settings');
});

test('apply and remove speak the program’s messages, and one room at a time holds the correction', async () => {
  const { intent, room, book, bridge } = page();
  const applied = await intent('applyCorrection', { id: room.id });
  assert.equal(applied.ok, true, applied.message);
  const apply = bridge.sent.find((m) => m.op === 'apply');
  assert.deepEqual(Object.keys(apply).sort(), ['action', 'left', 'op', 'preampDb', 'right', 'target']);
  assert.equal(apply.action, 'correction');
  assert.equal(apply.target, '', 'no output chosen: the current default output');
  const { fitted } = storedCorrection(book.room(room.id));
  assert.deepEqual(apply.left, fitted.filterSet.left);
  assert.equal(apply.preampDb, fitted.filterSet.preampDb);
  for (const f of apply.left) assert.deepEqual(Object.keys(f).sort(), ['frequency', 'gainDb', 'q', 'type']);
  assert.ok(apply.left.some((f) => f.gainDb < -5 && Math.abs(f.frequency - 50) < 3));
  assert.equal(applied.sink, 'effect_input.raumkorrektur');
  assert.equal(storedCorrection(book.room(room.id)).applied.target, 'alsa_output.pci.analog-stereo');

  // A second room with its own output: the first no longer holds the correction.
  const other = book.createRoom('Küche');
  book.addMeasurement(other.id, { at: '2024-03-02T10:00:00Z', role: 'measure', name: 'M', sampleRate: RATE,
    frequencies: grid, levels: roomLevels(75) });
  await intent('setCorrectionSettings', { id: other.id, text: '{"output": "usb_output.lautsprecher"}' });
  assert.equal((await intent('applyCorrection', { id: other.id })).ok, true);
  assert.equal(bridge.sent.filter((m) => m.op === 'apply')[1].target, 'usb_output.lautsprecher');
  assert.equal(storedCorrection(book.room(room.id)).applied, null);
  assert.ok(storedCorrection(book.room(other.id)).applied);

  const state = await intent('correctionState', {});
  assert.deepEqual([state.ok, state.installed, state.previousDefault], [true, true, 'alsa_output.pci.analog-stereo']);
  const removed = await intent('removeCorrection', {});
  assert.deepEqual(bridge.sent.at(-1), { action: 'correction', op: 'remove' });
  assert.deepEqual([removed.ok, removed.installed], [true, false]);
  assert.ok(book.data.rooms.every((r) => !storedCorrection(r).applied));
});

test('plain PulseAudio refuses with its text and the way to the files, and nothing is recorded', async () => {
  const { intent, room, book } = page({ server: 'pulseaudio' });
  const answer = await intent('applyCorrection', { id: room.id });
  assert.equal(answer.ok, false);
  assert.ok(answer.message.startsWith('Der Soundserver ist PulseAudio') && answer.message.endsWith(EXPORT_HINT), answer.message);
  assert.equal(storedCorrection(book.room(room.id)).applied, null);
  const file = await intent('exportCorrection', { id: room.id, step: 'text' });
  assert.equal(file.ok, true);
  assert.match(file.text, /^Preamp: -\d+\.\d dB\nFilter 1: ON PK Fc /);
});

test('the check measures through the correction and answers the residual of the room figure', async () => {
  const { intent, room, book, steps, measured } = page();
  assert.deepEqual(await intent('checkCorrection', { id: room.id }), { ok: false, message: NOT_APPLIED_TEXT });
  await intent('applyCorrection', { id: room.id });
  const answer = await intent('checkCorrection', { id: room.id });
  assert.equal(answer.ok, true, answer.message);
  assert.deepEqual(measured.map((options) => options.throughCorrection), [true]);
  assert.deepEqual(steps.map(([, step]) => step), ['check', 'eq'], 'measured as the check step, shown in the settings');
  const check = book.room(room.id).measurements.find((m) => m.id === answer.measurement);
  // The sweep is judged against what the correction should do: here the room measured 6 dB
  // quieter through the very filters applied.
  const { expected } = measured[0];
  assert.deepEqual(expected.range, [20, 300]);
  assert.ok(expected.predicted.every((v, i) => Math.abs(v - check.levels[i] - 6) < 1e-9));
  assert.equal(check.role, 'check');
  assert.equal(check.throughCorrection, true);
  // The synthetic room corrected by the very filters applied: what was predicted is measured.
  assert.equal(answer.residualDb, answer.predictedResidualDb);
  // What is left is the dip at 120 Hz that the overall boost limit (+3 dB) keeps half open.
  assert.ok(answer.residualDb < 1, `residual ${answer.residualDb}`);
  assert.ok(answer.worstDb > 2 && answer.worstDb < 3.2, `worst ${answer.worstDb}`);
  assert.ok(answer.deviation.before > 2.5 && answer.deviation.after < answer.deviation.before / 3, JSON.stringify(answer.deviation));
  assert.deepEqual(answer.range, [20, 300]);

  // Removed outside the page: the check says so instead of measuring past the correction.
  await intent('removeCorrection', {});
  book.updateRoom(room.id, (r) => { r.settings.correction.applied = { at: 'x', filterSet: storedCorrection(r).fitted.filterSet }; });
  assert.deepEqual(await intent('checkCorrection', { id: room.id }), { ok: false, message: NOT_APPLIED_TEXT });
  assert.equal(measured.length, 1);
});

test('a set of seats is fitted seat by seat, and a check at one seat is held against that seat', async () => {
  const modes = [[[50, 5, 8], [80, 6, 6]], [[50, 5, 10], [80, 6, 3]], [[50, 5, 6], [80, 6, 8], [140, 4, -5]]];
  const seats = modes.map((bells) => {
    const levels = grid.map(() => 70);
    for (const [frequency, q, gain] of bells) {
      bandResponseDb({ type: 'peaking', frequency, q }, gain, grid).forEach((v, i) => { levels[i] += v; });
    }
    return levels;
  });
  const { intent, room, book, microphone } = page({ seats });
  assert.equal((await intent('fitCorrection', { id: room.id })).ok, true);
  const { fitted } = storedCorrection(book.room(room.id));
  assert.equal(fitted.seats.length, 3);
  for (const seat of fitted.seats) assert.ok(seat.spreadPredictedDb < seat.spreadBeforeDb / 2, JSON.stringify(seat));
  // The room file carries what was promised to each seat.
  const copy = book.importRoom(readVesmiroFile(roomFile(book.room(room.id)).text).room);
  assert.deepEqual(storedCorrection(copy).fitted.seats, fitted.seats);

  await intent('applyCorrection', { id: room.id });
  for (const seat of [1, 3]) {
    microphone.seat = seat;
    const answer = await intent('checkCorrection', { id: room.id, step: String(seat) });
    assert.equal(answer.ok, true, answer.message);
    assert.equal(answer.seat, seat);
    // The microphone hears this seat through the very filters applied: no band is off.
    assert.equal(answer.bandsDb.length, 19);
    for (const band of answer.bandsDb) assert.ok(Math.abs(band.db) < 0.01, `seat ${seat}: ${JSON.stringify(band)}`);
  }
  // Held against another seat's prediction, the same check is off.
  microphone.seat = 3;
  const crossed = await intent('checkCorrection', { id: room.id, step: '2' });
  assert.ok(crossed.bandsDb.some((band) => Math.abs(band.db) > 2), JSON.stringify(crossed.bandsDb));
  assert.deepEqual(await intent('checkCorrection', { id: room.id, step: '12' }),
    { ok: false, message: 'Für die Prüfung gibt es „alle“ oder die Nummer eines Hörplatzes (1 bis 9).' });
});

test('the residual is the room figure taken from the target', () => {
  const levels = roomLevels();
  // Flat target over the figure's own band: the same number as the room summary's deviation.
  assert.ok(Math.abs(correctionResidual(grid, levels, { type: 'flat' }, [30, 250]).rmsDb - bassDeviation(grid, levels)) < 1e-12);
  // A response that is the house curve itself, at any level, has none.
  const house = { type: 'house', bassRiseDb: 6, trebleFallDb: 2 };
  const shaped = Array.from(targetCurve(grid, house), (v) => v + 81);
  const residual = correctionResidual(grid, shaped, house, [20, 300]);
  assert.ok(residual.rmsDb < 0.05 && residual.worstDb < 0.15, JSON.stringify(residual));
  assert.ok(correctionResidual(grid, shaped, { type: 'flat' }, [20, 300]).rmsDb > 1.5);
});

test('downloads carry the stored set, filter text comes in, and damaged data is never sent', async () => {
  const { intent, room, book, bridge } = page();
  await intent('fitCorrection', { id: room.id });
  const set = storedCorrection(book.room(room.id)).fitted.filterSet;
  for (const step of ['text', 'easyeffects', 'camilladsp']) {
    const answer = await intent('exportCorrection', { id: room.id, step });
    const expected = correctionFile(step, set, { roomName: 'Wohnzimmer' });
    assert.deepEqual([answer.name, answer.text], [expected.name, expected.text], step);
  }
  // The PipeWire file plays to the device, never to the correction's own sink, even while
  // another room's correction is the default output.
  const pipewireTo = (targetSink) => correctionFile('pipewire', set, { roomName: 'Wohnzimmer', targetSink }).text;
  assert.equal((await intent('exportCorrection', { id: room.id, step: 'pipewire' })).text, pipewireTo('alsa_output.pci.analog-stereo'));
  assert.equal((await intent('exportCorrection', { id: room.id, step: 'camillaconfig' })).text,
    correctionFile('camillaconfig', set, { targetSink: 'alsa_output.pci.analog-stereo' }).text);
  bridge.state.installed = { target: 'usb_output.lautsprecher' };
  assert.equal((await intent('exportCorrection', { id: room.id, step: 'pipewire' })).text, pipewireTo('usb_output.lautsprecher'));
  bridge.state.installed = null;
  assert.deepEqual(await intent('exportCorrection', { id: room.id, step: 'wav' }),
    { ok: false, message: 'Dieses Dateiformat kennt Vesmiro nicht. Möglich sind: text, easyeffects, pipewire, camilladsp, camillaconfig.' });

  // Filters from another program replace the fit until the user fits again, and are what applies.
  const text = readFileSync(new URL('./fixtures/eq/rew-generisch.txt', import.meta.url), 'utf8');
  const imported = await intent('importCorrection', { id: room.id, name: 'rew-generisch.txt', text });
  assert.equal(imported.ok, true, imported.message);
  assert.equal(imported.source, 'import');
  await intent('applyCorrection', { id: room.id });
  assert.deepEqual(bridge.sent.findLast((m) => m.op === 'apply').left, parseFilterText(text).left);
  const refit = await intent('fitCorrection', { id: room.id });
  assert.equal(refit.source, 'fit');
  assert.deepEqual(await intent('importCorrection', { id: room.id, name: 'x.txt', text: 'Filter 1: ON PK Fc 63 Hz' }),
    { ok: false, message: 'Zeile 1: Frequenz (Fc) und Verstärkung (Gain) müssen angegeben sein.' });
  assert.equal(storedCorrection(book.room(room.id)).fitted.source, 'fit', 'a refused file leaves the set');

  // A room file with a damaged set: it is dropped and fitted anew, not sent to the sound server.
  const damaged = [
    { preampDb: 'laut', left: [], right: [] },
    { preampDb: -3, left: [{ type: 'notch', frequency: 50, gainDb: -3, q: 2 }], right: [] },
    { preampDb: -3, left: [{ type: 'peaking', frequency: 50, gainDb: Number.NaN, q: 2 }], right: [] },
    { preampDb: -3, left: [{ type: 'peaking', frequency: 50, gainDb: 40, q: 2 }], right: [] },
  ];
  for (const filterSet of damaged) {
    book.updateRoom(room.id, (r) => { r.settings.correction.fitted = { source: 'import', filterSet }; });
    assert.equal(storedCorrection(book.room(room.id)).fitted, null, JSON.stringify(filterSet));
    assert.equal((await intent('applyCorrection', { id: room.id })).ok, true);
    assert.deepEqual(bridge.sent.findLast((m) => m.op === 'apply').left, set.left);
  }
});

test('the target is chosen by action, curves from files included', async () => {
  const { intent, room, book } = page();
  const curve = '* Zielkurve\n20 6\n100 3\n300 0\n20000 -2\n';
  const answer = await intent('setCorrectionTarget', { id: room.id, step: 'curve', name: 'ziel.txt', text: curve });
  assert.equal(answer.ok, true, answer.message);
  assert.deepEqual(book.room(room.id).settings.target.points[1], [100, 3]);
  const withCurve = (await intent('fitCorrection', { id: room.id })).left;
  await intent('setCorrectionTarget', { id: room.id, step: 'house', text: '{"bassRiseDb": 20}' });
  assert.deepEqual(book.room(room.id).settings.target.bassRiseDb, 12);
  await intent('setCorrectionTarget', { id: room.id, step: 'flat' });
  assert.notDeepEqual((await intent('fitCorrection', { id: room.id })).left, withCurve);
  // The curve stays with the room, so choosing it again finds it.
  assert.equal(book.room(room.id).settings.target.points.length, 4);
  const refusals = [
    [{ step: 'loud' }, 'Diese Zielkurve kennt Vesmiro nicht. Möglich sind: flat, house, curve.'],
    [{ step: 'curve' }, 'Es fehlt die Datei.'],
    [{ step: 'curve', text: '100 2\n50 1\n' }, 'Zeile 2: Die Frequenzen müssen von Zeile zu Zeile steigen.'],
  ];
  for (const [params, message] of refusals) {
    assert.deepEqual(await intent('setCorrectionTarget', { id: room.id, ...params }), { ok: false, message });
  }
  assert.equal(book.room(room.id).settings.target.type, 'flat');
});
