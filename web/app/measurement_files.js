// A measurement as the files other programs read: its response as exchange text and its
// impulse response as a 32-bit float WAV file; and the exchange text (or ".frd") of another
// program read back as a curve to lay over the room's measurements.
//
// The room keeps only a measurement's curves, since a few seconds of impulse for every
// measurement would fill the page's storage within days. The impulses of this session's
// measurements stay in memory until Vesmiro ends, so the WAV file can be written from them.

import { formatMeasurementText, parseMeasurementText } from '../lib/dsp/measurement_text.js';
import { encodeFloatWav } from '../lib/dsp/wav.js';
import { findPeak } from '../lib/dsp/analysis.js';
import { download } from './dom.js';
import { fileSafe, latestMeasurement, makeId } from '../lib/storage.js';

export const EXPORT_KINDS = Object.freeze(['text', 'wav']);
// The WAV holds the direct sound from a little before it and the room's decay after it.
const WAV_BEFORE_SECONDS = 0.01;
const WAV_SECONDS = 2;
// Measurements of this session whose impulses are held; older ones give way (about 400 KB
// each).
const KEPT_IMPULSES = 24;
// An overlay is drawn, not analysed; more points than this only cost storage.
const OVERLAY_POINTS_PER_OCTAVE = 96;
const OVERLAY_MAX_POINTS = 2000;

export const FILE_TEXTS = Object.freeze({
  noImpulse: 'Die Impulsantwort dieser Messung ist nicht mehr da: Vesmiro behält sie nur bis zum '
    + 'Beenden, im Raum steht nur der Frequenzgang. Für eine WAV-Datei bitte erneut messen.',
  unknownKind: 'Als Datei gibt es eine Messung als Text („text“) oder ihre Impulsantwort als WAV („wav“).',
  noMeasurement: 'In diesem Raum gibt es noch keine Messung.',
  noSuchMeasurement: (name) => `Eine Messung „${name}“ gibt es in diesem Raum nicht.`,
  noSuchOverlay: (name) => `Einen Vergleich „${name}“ gibt es in diesem Raum nicht.`,
});

const impulses = new Map();

// The part of a circular impulse response a WAV file holds, starting just before the direct
// sound.
export function impulseExcerpt(impulse, sampleRate, peakIndex = findPeak(impulse)) {
  const before = Math.round(WAV_BEFORE_SECONDS * sampleRate);
  const length = Math.min(impulse.length, Math.round(WAV_SECONDS * sampleRate));
  const out = new Float32Array(length);
  for (let i = 0; i < length; i++) {
    out[i] = impulse[(((peakIndex - before + i) % impulse.length) + impulse.length) % impulse.length];
  }
  return out;
}

export function keepImpulse(measurementId, result) {
  if (!result || !result.impulse) return;
  impulses.delete(measurementId);
  impulses.set(measurementId, {
    samples: impulseExcerpt(result.impulse, result.sampleRate, result.peakIndex),
    sampleRate: result.sampleRate,
  });
  while (impulses.size > KEPT_IMPULSES) impulses.delete(impulses.keys().next().value);
}

export function keptImpulse(measurementId) {
  return impulses.get(measurementId) || null;
}

// The measurement a script names (by id or name), or the room's latest one of role 'measure'
// (a set of seats included), else of any role.
export function pickMeasurement(room, name = '') {
  if (name) {
    const found = room.measurements.find((entry) => entry.id === name || entry.name === name);
    if (!found) throw new Error(FILE_TEXTS.noSuchMeasurement(name));
    return found;
  }
  const latest = latestMeasurement(room, 'measure') || latestMeasurement(room);
  if (!latest) throw new Error(FILE_TEXTS.noMeasurement);
  return latest;
}

function baseName(room, measurement) {
  return `${fileSafe(room.name)} – ${fileSafe(measurement.name)}`;
}

// What the comment lines say: where the curve comes from and what was done to it.
function describe(room, measurement) {
  const lines = [`Vesmiro – ${room.name}`, measurement.name];
  if (measurement.at) lines.push(`Gemessen: ${measurement.at}`);
  if (measurement.device) lines.push(`Eingang: ${measurement.device}`);
  if (measurement.output) lines.push(`Ausgabe: ${measurement.output}`);
  if (measurement.calibration) lines.push(`Kalibrierung: ${measurement.calibration.file}`);
  if (measurement.seats) lines.push(`Leistungsmittel aus ${measurement.seats.count} Hörplätzen`);
  if (Array.isArray(measurement.phase)) lines.push('Phase ohne die Laufzeit des Direktschalls');
  return lines;
}

export function measurementText(room, measurement) {
  const phase = Array.isArray(measurement.phase) && measurement.phase.length === measurement.levels.length
    ? measurement.phase : null;
  return {
    name: `${baseName(room, measurement)}.txt`,
    text: formatMeasurementText(
      { frequencies: measurement.frequencies, db: measurement.levels, phase }, describe(room, measurement)),
  };
}

export function measurementWav(room, measurement) {
  const kept = keptImpulse(measurement.id);
  if (!kept) throw new Error(FILE_TEXTS.noImpulse);
  return { name: `${baseName(room, measurement)} Impulsantwort.wav`, bytes: encodeFloatWav(kept.samples, kept.sampleRate) };
}

// kind: 'text' or 'wav'. Returns { name, text } or { name, bytes }.
export function measurementExport(room, measurement, kind) {
  if (kind === 'text') return measurementText(room, measurement);
  if (kind === 'wav') return measurementWav(room, measurement);
  throw new Error(FILE_TEXTS.unknownKind);
}

// From the page's buttons: the program asks where to save it.
export function downloadMeasurementFile(room, measurement, kind) {
  const file = measurementExport(room, measurement, kind);
  if (file.bytes) download(file.name, file.bytes, 'audio/wav');
  else download(file.name, file.text, 'text/plain');
}

// Binary files travel to the command line as base64 text.
export function toBase64(bytes) {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

// Keeps at most OVERLAY_POINTS_PER_OCTAVE points per octave of a long curve, each an original
// point (the first at or above its grid frequency), so no value is invented.
function thinned(frequencies, count) {
  if (count <= OVERLAY_MAX_POINTS) return null;
  const picked = [];
  let next = 0;
  for (let i = 0; i < count; i++) {
    const step = Math.log2(frequencies[i] / frequencies[0]) * OVERLAY_POINTS_PER_OCTAVE;
    if (step >= next - 1e-9) {
      picked.push(i);
      next = Math.floor(step + 1e-9) + 1;
    }
  }
  return picked;
}

// An overlay from another program's text: { id, name, frequencies, levels, phase?, importedAt }.
// Refuses a file that is not such a text with the reader's German message naming the line.
export function overlayFromText(fileName, text, now = new Date()) {
  const curve = parseMeasurementText(text);
  const picked = thinned(curve.frequencies, curve.frequencies.length);
  const take = (values) => (picked ? picked.map((i) => values[i]) : Array.from(values));
  const name = String(fileName || '').replace(/\.(txt|frd|csv)$/i, '').trim() || 'Vergleich';
  return {
    id: makeId('v'),
    name: name.slice(0, 80),
    frequencies: take(curve.frequencies),
    levels: take(curve.db),
    ...(curve.phase ? { phase: take(curve.phase) } : {}),
    importedAt: now.toISOString(),
  };
}

export function addOverlay(book, roomId, overlay) {
  return book.updateRoom(roomId, (room) => {
    room.overlays = [...(Array.isArray(room.overlays) ? room.overlays : []), overlay];
    return overlay;
  });
}

export function removeOverlay(book, roomId, name) {
  return book.updateRoom(roomId, (room) => {
    const overlays = Array.isArray(room.overlays) ? room.overlays : [];
    const found = overlays.find((entry) => entry.id === name || entry.name === name);
    if (!found) throw new Error(FILE_TEXTS.noSuchOverlay(name));
    room.overlays = overlays.filter((entry) => entry !== found);
    return found;
  });
}

// The room's overlays that are fit to draw; a damaged entry is left out, not drawn wrong.
export function roomOverlays(room) {
  return (Array.isArray(room.overlays) ? room.overlays : []).filter((entry) => entry
    && Array.isArray(entry.frequencies) && Array.isArray(entry.levels)
    && entry.frequencies.length === entry.levels.length && entry.frequencies.length >= 2);
}
