import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  RoomBook, STORAGE_KEY, STORAGE_FULL_TEXT, NOT_OURS_TEXT, NO_SUCH_ROOM_TEXT, roomsSummary,
  roomFile, measurementFile, readVesmiroFile,
} from '../../web/lib/storage.js';
import { roomTarget } from '../../web/lib/eq/room_correction.js';

function memoryStorage({ limit = Infinity } = {}) {
  const items = new Map();
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => {
      if (value.length > limit) throw new Error('QuotaExceededError');
      items.set(key, String(value));
    },
  };
}

function book(storage = memoryStorage(), summaries = []) {
  let next = 0;
  let minute = 0;
  return new RoomBook({
    storage,
    onChange: (data) => summaries.push(roomsSummary(data, { now: new Date(Date.UTC(2026, 0, 1)) })),
    now: () => new Date(Date.UTC(2026, 0, 1, 10, (minute += 1))),
    idFor: (prefix) => `${prefix}${(next += 1)}`,
  });
}

function measurement(at, role, deviation) {
  return { at, role, name: `M ${at}`, frequencies: [20, 40, 80], levels: [1, 2, 3], deviation };
}

test('rooms and projects survive a reload, and every change sends a summary', () => {
  const storage = memoryStorage();
  const summaries = [];
  const first = book(storage, summaries);
  const project = first.createProject('  Haus Berg ');
  const room = first.createRoom('Wohnzimmer', project.id);
  first.createRoom('', 'kein-projekt');
  first.renameRoom(room.id, 'Studio');
  first.renameProject(project.id, '');

  const again = book(storage);
  assert.deepEqual(again.data.projects, [{ id: 'p1', name: 'Haus Berg' }]);
  assert.deepEqual(again.data.rooms.map((entry) => [entry.name, entry.projectId]),
    [['Studio', 'p1'], ['Raum 2', '']]);
  assert.equal(again.data.activeRoom, 'r3', 'the newest room is the open one');
  assert.equal(summaries.length, 5);
  assert.deepEqual(summaries.at(-1).rooms.map((entry) => entry.name), ['Studio', 'Raum 2']);

  again.deleteProject(project.id);
  assert.equal(again.room(room.id).projectId, '', 'deleting a project keeps its rooms');
  again.deleteRoom('r3');
  assert.equal(again.data.activeRoom, '');
  assert.throws(() => again.deleteRoom('r3'), { message: NO_SUCH_ROOM_TEXT });
});

test('the summary counts steps, names the next one, and leaves out what is not there', () => {
  const rooms = book();
  const fresh = rooms.createRoom('Leer');
  const room = rooms.createRoom('Studio');
  rooms.markDone(room.id, 'room');
  rooms.addMeasurement(room.id, measurement('2026-01-02T10:00:00.000Z', 'measure', 6.54));
  rooms.addMeasurement(room.id, measurement('2026-01-03T10:00:00.000Z', 'check', 2.1));
  rooms.addMeasurement(room.id, measurement('2026-01-01T10:00:00.000Z', 'measure', 9));

  const summary = roomsSummary(rooms.data, { now: new Date('2026-01-05T00:00:00Z') });
  assert.deepEqual(summary, {
    at: '2026-01-05T00:00:00.000Z',
    plan: 'free',
    active: room.id,
    rooms: [
      { id: fresh.id, name: 'Leer', done: 0, total: 6, next: { key: 'room', title: 'Aufmaß' } },
      {
        id: room.id, name: 'Studio', done: 3, total: 6,
        next: { key: 'analysis', title: 'Ergebnis' },
        last: { at: '2026-01-03T10:00:00.000Z', role: 'check' },
        deviation: { before: 6.54, after: 2.1 },
      },
    ],
  });

  for (const step of ['analysis', 'eq', 'report']) rooms.markDone(room.id, step);
  const finished = roomsSummary(rooms.data).rooms[1];
  assert.equal(finished.done, 6);
  assert.equal('next' in finished, false, 'a finished room has no next step');
});

test('a write that does not fit leaves the stored rooms as they were', () => {
  const storage = memoryStorage({ limit: 2000 });
  const rooms = book(storage);
  const room = rooms.createRoom('Klein');
  const before = storage.getItem(STORAGE_KEY);
  const huge = { ...measurement('2026-01-01T00:00:00Z', 'measure', 1),
    frequencies: Array.from({ length: 400 }, (_, index) => 20 + index),
    levels: Array.from({ length: 400 }, () => 0.5) };
  assert.throws(() => rooms.addMeasurement(room.id, huge), { message: STORAGE_FULL_TEXT });
  assert.equal(storage.getItem(STORAGE_KEY), before);
  assert.equal(rooms.room(room.id).measurements.length, 0, 'memory and storage agree');
  assert.equal(rooms.data.last, null);
});

test('damaged stored data is read as far as it goes', () => {
  const cases = [
    ['not JSON', '{kaputt', 0],
    ['rooms not a list', JSON.stringify({ rooms: 'x' }), 0],
    ['room without id and a duplicate', JSON.stringify({ rooms: [{ name: 'ohne' }, { id: 'a' }, { id: 'a' }] }), 1],
    ['measurement with missing levels dropped', JSON.stringify({
      rooms: [{ id: 'a', measurements: [{ frequencies: [1, 2] }, measurement('x', 'measure')] }] }), 1],
  ];
  for (const [name, stored, count] of cases) {
    const storage = memoryStorage();
    storage.setItem(STORAGE_KEY, stored);
    const rooms = book(storage);
    assert.equal(rooms.data.rooms.length, count, name);
    for (const room of rooms.data.rooms) assert.ok(room.measurements.length <= 1, name);
  }
});

test('levels no sound has are left out of what is stored, so they are neither fitted nor drawn', () => {
  const crafted = [[20, 1e17], [1000, 1e17]];
  const curve = (points) => ({ type: 'curve', name: 'Ziel', points });
  const stored = {
    rooms: [
      { id: 'a', settings: { target: curve(crafted), maxBoostDb: 3 }, measurements: [
        measurement('laut', 'measure'), { ...measurement('kaputt', 'measure'), levels: [1, 1e17, 3] }] },
      { id: 'b', settings: { target: curve([[20, 2], [20, 1]]) } },
      { id: 'c', settings: { target: curve([[20, 4], [20000, -2]]) } },
    ],
    calibrations: {
      '': { file: 'mic.txt', frequencies: [20, 20000], db: [1, 1e17] },
      usb: { file: 'usb.txt', frequencies: [20, 20000], db: [1, -2] },
    },
  };
  const storage = memoryStorage();
  storage.setItem(STORAGE_KEY, JSON.stringify(stored));
  const { data } = book(storage);
  const [a, b, c] = data.rooms;
  assert.deepEqual(a.settings, { target: { type: 'curve', name: 'Ziel' }, maxBoostDb: 3 }, 'the rest of the settings stays');
  assert.deepEqual(a.measurements.map((m) => m.at), ['laut']);
  assert.deepEqual(roomTarget(a), { type: 'flat' });
  assert.deepEqual(roomTarget(b), { type: 'flat' }, 'frequencies that do not rise');
  assert.deepEqual(roomTarget(c), { type: 'curve', points: [[20, 4], [20000, -2]] });
  assert.deepEqual(Object.keys(data.calibrations), ['usb']);
  // A room that never went through storage is held to the same rule where the fit reads it.
  assert.deepEqual(roomTarget({ settings: { target: curve(crafted) } }), { type: 'flat' });
});

test('a room and a measurement come back from their files; other files are refused', () => {
  const rooms = book();
  const room = rooms.createRoom('Küche');
  rooms.addMeasurement(room.id, measurement('2026-01-02T10:00:00.000Z', 'measure', 4.2));
  const stored = rooms.room(room.id);

  const file = roomFile(stored);
  assert.equal(file.name, 'Küche.json');
  const opened = readVesmiroFile(file.text);
  assert.equal(opened.kind, 'room');
  const copy = rooms.importRoom(opened.room);
  assert.notEqual(copy.id, room.id, 'an imported room never replaces the one with its id');
  assert.equal(copy.name, 'Küche (Kopie)');
  assert.deepEqual(copy.measurements, stored.measurements);

  const measured = readVesmiroFile(measurementFile(stored, stored.measurements[0]).text);
  assert.equal(measured.kind, 'measurement');
  assert.equal(measured.roomName, 'Küche');
  assert.deepEqual(measured.measurement.levels, [1, 2, 3]);

  for (const text of ['', 'null', '{"format":"vesmiro-raum-v1","room":{}}',
    '{"format":"vesmiro-messung-v1","measurement":{"frequencies":[1],"levels":[1]}}']) {
    assert.throws(() => readVesmiroFile(text), { message: NOT_OURS_TEXT }, text);
  }
  assert.equal(roomFile({ ...stored, name: 'a/b:c' }).name, 'a b c.json');
});

test('the last measurement follows additions and deletions', () => {
  const rooms = book();
  const room = rooms.createRoom('Studio');
  assert.equal(rooms.lastMeasurement(), null);
  const first = rooms.addMeasurement(room.id, measurement('2026-01-02T10:00:00.000Z', 'measure', 1));
  const second = rooms.addMeasurement(room.id, { ...measurement('2026-01-03T10:00:00.000Z', 'check', 1), id: first.id });
  assert.notEqual(second.id, first.id, 'a repeated id gets a new one');
  assert.equal(rooms.lastMeasurement().measurement.id, second.id);
  rooms.deleteMeasurement(room.id, second.id);
  assert.equal(rooms.lastMeasurement(), null);
  assert.equal(rooms.room(room.id).done.check, undefined, 'without a check measurement the step is open again');
  assert.equal(rooms.room(room.id).done.measure, true);
});
