// What the sound server will really play of a filter set. The built-in shelves of PipeWire
// 0.3.65 (Debian 12) take no Q: they are the cookbook shelf of slope S = 1 (Q 1/√2) at the
// given frequency, whatever Q the set asks for. Later releases take the Q. A prediction drawn
// from the set as written would then show a shape that is not heard.

import { filtersResponseDb } from './biquad.js';
import { checkFrequencies } from './headroom.js';

// The release the program runs on where it does not say which one it is.
export const ASSUMED_PIPEWIRE = '0.3.65';
// The first release known to honour the shelves' Q. Releases between it and 0.3.65 are
// predicted as 0.3.65, the shape that was measured.
const SHELF_Q_SINCE = [1, 0, 0];
const S1_Q = Math.SQRT1_2;
// A difference below this is not worth a note: the shelves the fit writes (Q 0.71) differ from
// the server's by a few hundredths of a dB.
const NOTE_ABOVE_DB = 0.1;

function versionParts(text) {
  const match = /^(\d+)\.(\d+)\.(\d+)/.exec(String(text ?? ''));
  return match ? match.slice(1).map(Number) : null;
}

function atLeast(parts, since) {
  for (let i = 0; i < since.length; i++) if (parts[i] !== since[i]) return parts[i] > since[i];
  return true;
}

const germanNumber = (value, places) => value.toFixed(places).replace('.', ',');

// set: { sampleRate, preampDb, left, right }. server: { version, sampleRate } as far as known;
// sampleRate is the rate the output really runs at, which moves high peaks (a 44.1 kHz graph
// shifts a 16 kHz peak by 0.75 dB against 48 kHz).
// Returns { set, version, notes }: the set as it will be heard (same filters, shelves at the Q
// the server realises, the output's rate) and plain German notes on what differs and why.
export function realisedFilters(set, server = {}) {
  const known = versionParts(server && server.version);
  const version = known ? known.join('.') : ASSUMED_PIPEWIRE;
  const takesQ = known ? atLeast(known, SHELF_Q_SINCE) : false;
  const sampleRate = server && Number.isFinite(server.sampleRate) && server.sampleRate > 0 ? server.sampleRate : set.sampleRate;
  const realise = (filters) => filters.map((f) => (f.type === 'peaking' || takesQ ? f : { ...f, q: S1_Q }));
  const realised = { ...set, sampleRate, left: realise(set.left), right: realise(set.right) };
  const notes = [];
  if (!takesQ) {
    const changed = [];
    for (const side of ['left', 'right']) {
      set[side].forEach((f, i) => {
        if (f.type === 'peaking' || changed.some((c) => c.f.type === f.type && c.f.frequency === f.frequency && c.f.q === f.q && c.f.gainDb === f.gainDb)) return;
        const grid = checkFrequencies([f], sampleRate);
        const asked = filtersResponseDb([f], grid, sampleRate);
        const heard = filtersResponseDb([realised[side][i]], grid, sampleRate);
        const worst = Math.max(...asked.map((v, k) => Math.abs(v - heard[k])));
        if (worst > NOTE_ABOVE_DB) changed.push({ f, worst });
      });
    }
    if (changed.length) {
      const which = changed.map(({ f, worst }) => `${f.type === 'lowshelf' ? 'Tiefenkuhschwanz' : 'Höhenkuhschwanz'} bei ${germanNumber(f.frequency, f.frequency < 100 ? 1 : 0)} Hz mit Güte ${germanNumber(f.q, 2)} (bis zu ${germanNumber(worst, 1)} dB anders)`);
      notes.push(`PipeWire ${version} setzt Kuhschwänze nur mit der Güte 0,71 um, nicht mit der eingestellten: ${which.join(', ')}. ` +
        'Die Vorhersage zeigt, was dort zu hören ist.' +
        (known ? '' : ` Welche PipeWire-Version läuft, meldet Vesmiro nicht; die Vorhersage gilt für ${ASSUMED_PIPEWIRE} (Debian 12). Neuere Versionen setzen die Güte um.`));
    }
  }
  return { set: realised, version, notes };
}
