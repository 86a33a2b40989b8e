// The user's projects and rooms, kept in the page's local storage, and the compact summary the
// program shows to the desktop (room search, status, widgets).
//
// Everything here is plain data in, plain data out, so it runs under Node's test runner as well
// as in the page; `RoomBook` only adds persistence and a change notification.

import { roomFigures } from './dsp/figures.js';
import { CALIBRATION_LIMIT_DB } from './dsp/calibration.js';
import { LEVEL_LIMIT_DB } from './dsp/text_columns.js';
import { validTargetPoints } from './eq/target.js';

export const STORAGE_KEY = 'vesmiro-daten-v1';
export const ROOM_FORMAT = 'vesmiro-raum-v1';
export const MEASUREMENT_FORMAT = 'vesmiro-messung-v1';

// The workflow of a room. "overview" is the room's menu, not a step that can be done.
export const STEPS = [
  { key: 'overview', title: 'Übersicht' },
  { key: 'room', title: 'Aufmaß' },
  { key: 'measure', title: 'Messen' },
  { key: 'analysis', title: 'Ergebnis' },
  { key: 'eq', title: 'Einstellen' },
  { key: 'check', title: 'Prüfen' },
  { key: 'report', title: 'Bericht' },
];
export const WORK_STEPS = STEPS.slice(1);
export const STEP_KEYS = STEPS.map((step) => step.key);

export const MEASUREMENT_ROLES = ['measure', 'check'];

export function emptyData() {
  return { version: 1, projects: [], rooms: [], activeRoom: '', last: null, calibrations: {} };
}

function text(value, fallback = '') {
  return typeof value === 'string' ? value : fallback;
}

function finiteOrUndefined(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

// Stored data comes back from local storage, backups and room files that anyone may have
// edited; a level no sound has would be fitted and drawn as if measured.
function levelsWithin(levels, limit) {
  return levels.every((level) => Number.isFinite(level) && Math.abs(level) <= limit);
}

// The room's settings with a loaded target curve that breaks the rules of a curve file left
// out: the room then falls back to the flat target, as one that never loaded a curve.
function storedSettings(settings) {
  if (!settings || typeof settings !== 'object') return {};
  const { target } = settings;
  if (!target || typeof target !== 'object' || !('points' in target) || validTargetPoints(target.points)) {
    return { ...settings };
  }
  const kept = { ...target };
  delete kept.points;
  return { ...settings, target: kept };
}

// Brings a stored or imported room into the shape the views expect; unknown members are kept,
// so a newer page's data survives a round trip through this one.
export function normaliseRoom(room) {
  if (!room || typeof room !== 'object' || typeof room.id !== 'string' || !room.id) return null;
  const done = {};
  for (const step of WORK_STEPS) if (room.done && room.done[step.key] === true) done[step.key] = true;
  const measurements = Array.isArray(room.measurements)
    ? room.measurements.map(normaliseMeasurement).filter(Boolean)
    : [];
  return {
    ...room,
    id: room.id,
    name: text(room.name, 'Raum').trim() || 'Raum',
    projectId: text(room.projectId),
    createdAt: text(room.createdAt),
    done,
    aufmass: room.aufmass && typeof room.aufmass === 'object' ? { ...room.aufmass } : {},
    measurements,
    settings: storedSettings(room.settings),
  };
}

export function normaliseMeasurement(measurement) {
  if (!measurement || typeof measurement !== 'object') return null;
  const frequencies = Array.isArray(measurement.frequencies) ? measurement.frequencies : null;
  const levels = Array.isArray(measurement.levels) ? measurement.levels : null;
  if (!frequencies || !levels || frequencies.length !== levels.length || frequencies.length < 2) {
    return null;
  }
  if (!frequencies.every(Number.isFinite) || !levelsWithin(levels, LEVEL_LIMIT_DB)) return null;
  return {
    ...measurement,
    id: text(measurement.id) || `m${frequencies.length}-${text(measurement.at)}`,
    at: text(measurement.at),
    role: MEASUREMENT_ROLES.includes(measurement.role) ? measurement.role : 'measure',
    name: text(measurement.name, 'Messung'),
    frequencies,
    levels,
    deviation: finiteOrUndefined(measurement.deviation),
  };
}

export function normaliseData(raw) {
  const data = emptyData();
  if (!raw || typeof raw !== 'object') return data;
  if (Array.isArray(raw.projects)) {
    for (const project of raw.projects) {
      if (project && typeof project.id === 'string' && project.id) {
        data.projects.push({ id: project.id, name: text(project.name, 'Projekt') });
      }
    }
  }
  if (Array.isArray(raw.rooms)) {
    const seen = new Set();
    for (const stored of raw.rooms) {
      const room = normaliseRoom(stored);
      if (room && !seen.has(room.id)) {
        seen.add(room.id);
        data.rooms.push(room);
      }
    }
  }
  data.activeRoom = data.rooms.some((room) => room.id === raw.activeRoom) ? raw.activeRoom : '';
  if (raw.last && typeof raw.last === 'object' && typeof raw.last.roomId === 'string') {
    data.last = { roomId: raw.last.roomId, measurementId: text(raw.last.measurementId) };
  }
  data.calibrations = normaliseCalibrations(raw.calibrations);
  return data;
}

// Microphone calibrations by the name of the input they belong to ('' for the default input),
// kept with the rooms so a backup carries them. One that lost its curve is dropped: applying
// half a calibration would be worse than none.
function normaliseCalibrations(raw) {
  const calibrations = {};
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return calibrations;
  for (const [input, entry] of Object.entries(raw)) {
    if (!entry || typeof entry !== 'object') continue;
    const { frequencies, db } = entry;
    if (!Array.isArray(frequencies) || !Array.isArray(db) || frequencies.length !== db.length
      || frequencies.length < 2 || !frequencies.every(Number.isFinite) || !levelsWithin(db, CALIBRATION_LIMIT_DB)) continue;
    ownEntry(calibrations, input, { ...entry, file: text(entry.file, 'Kalibrierdatei') });
  }
  return calibrations;
}

// Input names are free text; one called "__proto__" must stay a name, not become a prototype.
function ownEntry(object, key, value) {
  Object.defineProperty(object, key, { value, enumerable: true, writable: true, configurable: true });
}

// The latest measurement of a role (or of any role), by time stamp.
export function latestMeasurement(room, role) {
  let latest = null;
  for (const measurement of room.measurements) {
    if (role && measurement.role !== role) continue;
    if (!latest || measurement.at >= latest.at) latest = measurement;
  }
  return latest;
}

export function nextStep(room) {
  return WORK_STEPS.find((step) => !room.done[step.key]) || null;
}

// The summary record the program keeps for the desktop; absent parts are left out, not null.
export function roomsSummary(data, { now = new Date(), plan = 'free' } = {}) {
  const summary = { at: now.toISOString(), plan, rooms: [] };
  if (data.activeRoom) summary.active = data.activeRoom;
  for (const room of data.rooms) {
    const entry = {
      id: room.id,
      name: room.name,
      done: WORK_STEPS.filter((step) => room.done[step.key]).length,
      total: WORK_STEPS.length,
    };
    const next = nextStep(room);
    if (next) entry.next = { key: next.key, title: next.title };
    const last = latestMeasurement(room);
    if (last && last.at) entry.last = { at: last.at, role: last.role };
    const before = latestMeasurement(room, 'measure');
    const after = latestMeasurement(room, 'check');
    const deviation = {};
    if (before && before.deviation !== undefined) deviation.before = before.deviation;
    if (after && after.deviation !== undefined) deviation.after = after.deviation;
    if (Object.keys(deviation).length) entry.deviation = deviation;
    summary.rooms.push(entry);
  }
  return summary;
}

export function makeId(prefix = 'r') {
  const random = Math.random().toString(36).slice(2, 8);
  return `${prefix}${Date.now().toString(36)}${random}`;
}

export const NO_SUCH_ROOM_TEXT = 'Diesen Raum gibt es in Vesmiro nicht mehr.';
export const NO_SUCH_PROJECT_TEXT = 'Dieses Projekt gibt es nicht mehr.';
export const STORAGE_FULL_TEXT =
  'Der Speicher der Seite ist voll. Bitte alte Messungen als Datei sichern und löschen.';

// The rooms and projects with their storage. Every change is written at once and reported to
// `onChange`, which sends the summary; a failed write keeps the previous stored state and
// throws the German text, so nothing half-written is left behind.
export class RoomBook {
  constructor({ storage, onChange = () => {}, now = () => new Date(), idFor = makeId } = {}) {
    this.storage = storage;
    this.onChange = onChange;
    this.now = now;
    this.idFor = idFor;
    this.data = this.read();
  }

  read() {
    if (!this.storage) return emptyData();
    try {
      return normaliseData(JSON.parse(this.storage.getItem(STORAGE_KEY) || 'null'));
    } catch {
      return emptyData();
    }
  }

  commit(change) {
    const previous = JSON.stringify(this.data);
    const result = change(this.data);
    if (this.storage) {
      try {
        this.storage.setItem(STORAGE_KEY, JSON.stringify(this.data));
      } catch {
        this.data = JSON.parse(previous);
        throw new Error(STORAGE_FULL_TEXT);
      }
    }
    this.onChange(this.data);
    return result;
  }

  room(id) {
    return this.data.rooms.find((room) => room.id === id) || null;
  }

  requireRoom(id) {
    const room = this.room(id);
    if (!room) throw new Error(NO_SUCH_ROOM_TEXT);
    return room;
  }

  project(id) {
    return this.data.projects.find((project) => project.id === id) || null;
  }

  createProject(name) {
    return this.commit((data) => {
      const project = { id: this.idFor('p'), name: cleanName(name, `Projekt ${data.projects.length + 1}`) };
      data.projects.push(project);
      return project;
    });
  }

  renameProject(id, name) {
    return this.commit((data) => {
      const project = data.projects.find((entry) => entry.id === id);
      if (!project) throw new Error(NO_SUCH_PROJECT_TEXT);
      project.name = cleanName(name, project.name);
      return project;
    });
  }

  // The project's rooms stay, without a project: deleting a folder must not delete measurements.
  deleteProject(id) {
    return this.commit((data) => {
      data.projects = data.projects.filter((project) => project.id !== id);
      for (const room of data.rooms) if (room.projectId === id) room.projectId = '';
    });
  }

  createRoom(name, projectId = '') {
    return this.commit((data) => {
      const room = normaliseRoom({
        id: this.idFor('r'),
        name: cleanName(name, `Raum ${data.rooms.length + 1}`),
        projectId: data.projects.some((project) => project.id === projectId) ? projectId : '',
        createdAt: this.now().toISOString(),
      });
      data.rooms.push(room);
      data.activeRoom = room.id;
      return room;
    });
  }

  // Adds a room from a file; a room whose id is already here arrives as a copy with its own id.
  importRoom(stored) {
    const room = normaliseRoom(stored);
    if (!room) throw new Error(NOT_OURS_TEXT);
    return this.commit((data) => {
      if (data.rooms.some((entry) => entry.id === room.id)) {
        room.id = this.idFor('r');
        room.name = `${room.name} (Kopie)`;
      }
      if (!data.projects.some((project) => project.id === room.projectId)) room.projectId = '';
      data.rooms.push(room);
      data.activeRoom = room.id;
      return room;
    });
  }

  updateRoom(id, change) {
    return this.commit(() => {
      const room = this.requireRoom(id);
      const result = change(room);
      room.updatedAt = this.now().toISOString();
      return result === undefined ? room : result;
    });
  }

  renameRoom(id, name) {
    return this.updateRoom(id, (room) => {
      room.name = cleanName(name, room.name);
    });
  }

  deleteRoom(id) {
    return this.commit((data) => {
      this.requireRoom(id);
      data.rooms = data.rooms.filter((room) => room.id !== id);
      if (data.activeRoom === id) data.activeRoom = '';
      if (data.last && data.last.roomId === id) data.last = null;
    });
  }

  setActive(id) {
    if (this.data.activeRoom === id) return;
    this.commit((data) => {
      data.activeRoom = id;
    });
  }

  markDone(id, stepKey, done = true) {
    return this.updateRoom(id, (room) => {
      if (done) room.done[stepKey] = true;
      else delete room.done[stepKey];
    });
  }

  // `replaces`: the id of a measurement the new one takes the place of (a set of seats that
  // gained a seat), removed in the same write so neither is ever lost nor both kept.
  addMeasurement(id, stored, replaces = '') {
    const measurement = normaliseMeasurement(stored);
    if (!measurement) throw new Error(NOT_OURS_TEXT);
    return this.commit((data) => {
      const room = this.requireRoom(id);
      if (replaces) room.measurements = room.measurements.filter((entry) => entry.id !== replaces);
      if (room.measurements.some((entry) => entry.id === measurement.id)) {
        measurement.id = this.idFor('m');
      }
      room.measurements.push(measurement);
      room.done[measurement.role === 'check' ? 'check' : 'measure'] = true;
      data.last = { roomId: id, measurementId: measurement.id };
      return measurement;
    });
  }

  deleteMeasurement(id, measurementId) {
    return this.updateRoom(id, (room) => {
      room.measurements = room.measurements.filter((entry) => entry.id !== measurementId);
      for (const role of MEASUREMENT_ROLES) {
        if (!room.measurements.some((entry) => entry.role === role)) delete room.done[role];
      }
    });
  }

  calibration(input) {
    return Object.hasOwn(this.data.calibrations, input) ? this.data.calibrations[input] : null;
  }

  setCalibration(input, calibration) {
    return this.commit((data) => {
      ownEntry(data.calibrations, input, calibration);
      return calibration;
    });
  }

  removeCalibration(input) {
    return this.commit((data) => {
      delete data.calibrations[input];
    });
  }

  lastMeasurement() {
    const last = this.data.last;
    const room = last && this.room(last.roomId);
    const measurement = room && room.measurements.find((entry) => entry.id === last.measurementId);
    return measurement ? { room, measurement } : null;
  }
}

export const NOT_OURS_TEXT = 'Diese Datei ist keine Messung und kein Raum aus Vesmiro.';

function cleanName(name, fallback) {
  const cleaned = typeof name === 'string' ? name.trim().slice(0, 80) : '';
  return cleaned || fallback;
}

// Export files: a format tag first, so a file opened later can say what it holds. The room's
// figures (its modes, Sabine's estimate) stand beside it; each measurement carries its own.
export function roomFile(room) {
  return {
    name: `${fileSafe(room.name)}.json`,
    text: JSON.stringify({ format: ROOM_FORMAT, room, figures: roomFigures(room) }, null, 1),
  };
}

export function measurementFile(room, measurement) {
  return {
    name: `${fileSafe(room.name)} – ${fileSafe(measurement.name)}.json`,
    text: JSON.stringify({ format: MEASUREMENT_FORMAT, room: room.name, measurement }, null, 1),
  };
}

export function fileSafe(name) {
  return name.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, ' ').trim() || 'Vesmiro';
}

// Reads an opened file: a room, a measurement, or the German refusal.
export function readVesmiroFile(textValue) {
  let parsed;
  try {
    parsed = JSON.parse(textValue);
  } catch {
    throw new Error(NOT_OURS_TEXT);
  }
  if (parsed && parsed.format === ROOM_FORMAT) {
    const room = normaliseRoom(parsed.room);
    if (room) return { kind: 'room', room };
  }
  if (parsed && parsed.format === MEASUREMENT_FORMAT) {
    const measurement = normaliseMeasurement(parsed.measurement);
    if (measurement) return { kind: 'measurement', measurement, roomName: text(parsed.room) };
  }
  throw new Error(NOT_OURS_TEXT);
}
