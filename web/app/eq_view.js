// The "Einstellen" step: equalizer settings fitted to the room's measurement, their transfer to
// the music player and the streaming client, and "Zurück" with what each held before; below
// them the room correction for the whole desktop (correction_view.js).

import { h, clear, formatDate } from './dom.js';
import { latestMeasurement } from '../lib/storage.js';
import { MUSIC_BANDS, SPOTIFY_BANDS } from '../lib/eq/bands.js';
import { fitEqualizer } from '../lib/eq/fit.js';
import { HOUSE_CURVE_DEFAULTS } from '../lib/eq/target.js';
import { roomTarget } from '../lib/eq/room_correction.js';
import { plotPanel } from './room_views.js';
import { correctionData, correctionSection } from './correction_view.js';

// Equalizer transfers quit and relaunch the players; that can take a while.
const TRANSFER_TIMEOUT_MS = 60000;
const PRESET_NAME = 'Vesmiro';

export const PLAYERS = {
  music: { title: 'Musik-Player', action: 'musicEq', bands: MUSIC_BANDS },
  spotify: { title: 'Streaming-Client', action: 'spotifyEq', bands: SPOTIFY_BANDS },
};

export function bandLabel(frequency) {
  return frequency >= 1000 ? `${(frequency / 1000).toString().replace('.', ',')} kHz` : `${frequency} Hz`;
}

export function targetOf(settings) {
  return roomTarget({ settings });
}

// The messages that carry a fit to a player, and the one that undoes it from its "before".
export function applyMessage(player, gains, roomName) {
  if (player === 'music') return { action: 'musicEq', op: 'apply', name: PRESET_NAME, bands: gains, preamp: 0 };
  return { action: 'spotifyEq', op: 'apply', presets: [{ name: `${PRESET_NAME} ${roomName}`.trim(), bands: gains }] };
}

export function restoreMessage(player, before) {
  return { ...before, action: PLAYERS[player].action, op: 'restore' };
}

export function transferSummary(player, reply) {
  const parts = [`An den ${PLAYERS[player].title} übertragen.`];
  if (reply.restarted) parts.push('Er wurde dafür beendet und neu gestartet.');
  if (player === 'spotify' && reply.shown === false) {
    parts.push('Die Voreinstellung erscheint erst nach dem nächsten Start in seiner Liste.');
  }
  return parts.join(' ');
}

export function eqView(room, { book, bridge, storage, onMessage, rerender, intent }) {
  const measurement = latestMeasurement(room, 'measure');
  if (!measurement) {
    return h('section', { class: 'karte' }, h('h3', {}, 'Einstellen'),
      h('p', { class: 'hinweis' }, 'Zuerst messen: Die Einstellwerte entstehen aus der Messung.'));
  }
  const target = targetOf(room.settings);
  const fits = {};
  try {
    for (const [key, player] of Object.entries(PLAYERS)) {
      fits[key] = fitEqualizer(measurement.frequencies, measurement.levels, player.bands, { target });
    }
  } catch (error) {
    return h('section', { class: 'karte' }, h('h3', {}, 'Einstellen'), h('p', { class: 'meldung fehler' }, error.message));
  }

  const setTarget = (change) => {
    book.updateRoom(room.id, (stored) => {
      // A loaded curve stays with the room when another target is chosen, so it can be chosen again.
      const kept = stored.settings.target && typeof stored.settings.target === 'object' ? stored.settings.target : {};
      stored.settings = { ...stored.settings, target: { ...kept, ...targetOf(stored.settings), ...change } };
    });
    rerender();
  };
  const stored = room.settings.target || {};
  const hasCurve = Array.isArray(stored.points) && stored.points.length >= 2;
  const targetChoice = h('select', { id: 'zielkurve', onchange: (event) => setTarget({ type: event.target.value }) },
    h('option', { value: 'flat', selected: target.type === 'flat' }, 'Linear'),
    h('option', { value: 'house', selected: target.type === 'house' }, 'Wohnraumkurve'),
    hasCurve ? h('option', { value: 'curve', selected: target.type === 'curve' }, `Aus Datei${stored.name ? ` „${stored.name}“` : ''}`) : null);
  const curveFile = h('input', { type: 'file', accept: '.txt,.csv,.frd,text/plain', hidden: true, onchange: async () => {
    const file = curveFile.files && curveFile.files[0];
    curveFile.value = '';
    if (!file) return;
    const answer = await intent('setCorrectionTarget', { id: room.id, step: 'curve', name: file.name, text: await file.text() });
    if (!answer.ok) onMessage(answer.message);
  } });
  const number = (key, label) => h('label', {}, `${label} `,
    h('input', { type: 'number', min: '0', max: '12', step: '0.5', value: String(target[key] ?? HOUSE_CURVE_DEFAULTS[key]),
      disabled: target.type !== 'house',
      onchange: (event) => setTarget({ [key]: Math.min(12, Math.max(0, Number(event.target.value) || 0)) }) }), ' dB');

  const correction = correctionData(room, book);
  const panel = plotPanel(storage, () => [
    { label: 'Gemessen', frequencies: measurement.frequencies, levels: Array.from(fits.music.measured) },
    { label: 'Nach Musik-Player', frequencies: measurement.frequencies, levels: Array.from(fits.music.predicted) },
    { label: 'Nach Streaming-Client', frequencies: measurement.frequencies, levels: Array.from(fits.spotify.predicted) },
    correction.prediction
      ? { label: 'Nach Raumkorrektur', frequencies: correction.prediction.frequencies, levels: Array.from(correction.prediction.predicted) }
      : null,
    // A set of seats: what the correction promises each seat, beside the average.
    ...(correction.prediction ? correction.prediction.seats : []).map((seat, s) => ({
      label: `Platz ${s + 1} nach Raumkorrektur`, frequencies: correction.prediction.frequencies,
      levels: Array.from(seat.predicted), dashed: true,
    })),
    { label: 'Ziel', frequencies: measurement.frequencies, levels: Array.from(fits.music.target), dashed: true, colour: '#9aa4b2' },
  ].filter(Boolean), { smoothing: false });

  return h('div', {},
    h('section', { class: 'karte' }, h('h3', {}, 'Ziel'),
      h('div', { class: 'zeile' }, h('label', { for: 'zielkurve' }, 'Zielkurve'), targetChoice,
        number('bassRiseDb', 'Bassanhebung'), number('trebleFallDb', 'Höhenabsenkung'),
        h('button', { type: 'button', onclick: () => curveFile.click() }, 'Zielkurve laden …'), curveFile),
      h('p', { class: 'hinweis' }, `Aus „${measurement.name}“, auf 1/6 Oktave geglättet. Die Vorhersage zeigt den Frequenzgang nach der Korrektur.`),
      panel.element),
    h('div', { class: 'spalten' }, Object.keys(PLAYERS).map((key) =>
      playerCard(key, fits[key].gains, room, { book, bridge, onMessage, rerender }))),
    correctionSection(room, correction, { book, bridge, onMessage, rerender, intent }));
}

function playerCard(key, gains, room, { book, bridge, onMessage, rerender }) {
  const player = PLAYERS[key];
  const status = h('p', { class: 'status', 'aria-live': 'polite' });
  const done = room.settings.transferred && room.settings.transferred[key];
  if (done) status.textContent = `Zuletzt übertragen ${formatDate(done)}.`;
  const before = room.settings.before && room.settings.before[key];
  const busy = (on) => card.querySelectorAll('button').forEach((button) => { button.disabled = on; });

  const transfer = async () => {
    busy(true);
    status.textContent = 'Wird übertragen …';
    try {
      const reply = await bridge.request(applyMessage(key, gains, room.name), { timeoutMs: TRANSFER_TIMEOUT_MS });
      if (!reply.ok) throw new Error(reply.message);
      book.updateRoom(room.id, (stored) => {
        stored.settings = {
          ...stored.settings,
          [key]: { gains },
          // The first "before" is what the player held before Vesmiro touched it; a second
          // transfer must not make Vesmiro's own earlier setting the thing "Zurück" restores.
          before: { ...stored.settings.before, [key]: (stored.settings.before && stored.settings.before[key]) || reply.before },
          transferred: { ...stored.settings.transferred, [key]: new Date().toISOString() },
        };
        stored.done.eq = true;
      });
      rerender();
      onMessage(transferSummary(key, reply), 'erfolg');
    } catch (error) {
      status.textContent = '';
      onMessage(error.message);
      busy(false);
    }
  };

  const undo = async () => {
    busy(true);
    status.textContent = 'Wird zurückgesetzt …';
    try {
      const reply = await bridge.request(restoreMessage(key, before), { timeoutMs: TRANSFER_TIMEOUT_MS });
      if (!reply.ok) throw new Error(reply.message);
      book.updateRoom(room.id, (stored) => {
        const rest = { ...stored.settings.before };
        delete rest[key];
        const transferred = { ...stored.settings.transferred };
        delete transferred[key];
        stored.settings = { ...stored.settings, before: rest, transferred };
      });
      rerender();
      onMessage(`Der ${player.title} hat wieder seine vorherige Einstellung.`, 'erfolg');
    } catch (error) {
      status.textContent = '';
      onMessage(error.message);
      busy(false);
    }
  };

  const card = h('section', { class: 'karte' }, h('h3', {}, player.title),
    h('table', { class: 'baender' },
      h('tr', {}, player.bands.bands.map((band) => h('th', {}, bandLabel(band.frequency)))),
      h('tr', {}, gains.map((gain) => h('td', {}, `${gain > 0 ? '+' : ''}${gain.toFixed(1).replace('.', ',')}`)))),
    h('p', { class: 'hinweis' }, 'Werte in dB.'),
    h('div', { class: 'zeile' },
      h('button', { type: 'button', class: 'haupt', onclick: transfer }, 'Übertragen'),
      before ? h('button', { type: 'button', onclick: undo }, 'Zurück') : null),
    status);
  return card;
}
