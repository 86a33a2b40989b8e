// The "Einstellen" step: first the room correction every program on this desktop hears
// (correction_view.js), then the target and what each fit promises, and last, folded away, the
// equalizers of the music player and the streaming client with "Zurück" to what each held
// before. The program does not tell the page which players are installed (it answers only
// whether one runs), so their cards wait under a heading that says what they need.

import { h, decimalField, formatDate, formatDecimal } from './dom.js';
import { latestMeasurement } from '../lib/storage.js';
import { MUSIC_BANDS, SPOTIFY_BANDS } from '../lib/eq/bands.js';
import { PLAYER_MAX_BOOST_DB, fitEqualizer } from '../lib/eq/fit.js';
import { smoothCurve } from '../lib/dsp/analysis.js';
import { HOUSE_CURVE_DEFAULTS } from '../lib/eq/target.js';
import { roomTarget } from '../lib/eq/room_correction.js';
import { plotPanel } from './room_views.js';
import { correctionData, correctionSection } from './correction_view.js';

// Equalizer transfers quit and relaunch the players; that can take a while.
const TRANSFER_TIMEOUT_MS = 60000;
const PRESET_NAME = 'Vesmiro';
// The house curve's rise and fall a user may set.
const TARGET_LIMIT_DB = 12;
const TARGET_RANGE_TEXT = `Bitte zwischen 0 und ${TARGET_LIMIT_DB} dB eingeben.`;

export const PLAYERS = {
  music: { title: 'Musik-Player', action: 'musicEq', bands: MUSIC_BANDS },
  spotify: { title: 'Streaming-Client', action: 'spotifyEq', bands: SPOTIFY_BANDS },
};

export const PLAYER_TEXTS = Object.freeze({
  heading: 'Equalizer in Musikprogrammen',
  summary: 'Nur für Musik-Player und Streaming-Client, und nur wenn sie auf diesem Rechner installiert sind.',
  needs: (player) => `Braucht den ${PLAYERS[player].title} auf diesem Rechner; die Raumkorrektur oben gilt ohne ihn für alle Programme.`,
  failed: (player, message) => `${PLAYERS[player].title}: ${message}`,
  noFit: (message) => `Keine Einstellwerte für die Musikprogramme: ${message}`,
});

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
  // A measurement the players' bands do not fit takes only their cards, not the correction.
  let fits = null;
  let fitError = '';
  try {
    fits = Object.fromEntries(Object.entries(PLAYERS).map(([key, player]) =>
      [key, fitEqualizer(measurement.frequencies, measurement.levels, player.bands, { target })]));
  } catch (error) {
    fitError = error.message;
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
  const number = (key, label) => {
    const field = decimalField(`ziel-${key}`, target[key] ?? HOUSE_CURVE_DEFAULTS[key], {
      disabled: target.type !== 'house',
      onchange: () => {
        const value = field.read((typed) => (typed >= 0 && typed <= TARGET_LIMIT_DB ? '' : TARGET_RANGE_TEXT));
        if (value !== undefined) setTarget({ [key]: value === '' ? HOUSE_CURVE_DEFAULTS[key] : value });
      },
    });
    return [h('label', { for: `ziel-${key}` }, label), h('span', { class: 'zeile' }, field.input, ' dB', field.note)];
  };

  const correction = correctionData(room, book);
  const smoothedMeasurement = smoothCurve(measurement.frequencies, measurement.levels, 6);
  const panel = plotPanel(storage, () => [
    { label: 'Gemessen', frequencies: measurement.frequencies, levels: Array.from(smoothedMeasurement) },
    correction.prediction
      ? { label: 'Nach Raumkorrektur', frequencies: correction.prediction.frequencies, levels: Array.from(correction.prediction.predicted) }
      : null,
    // A set of seats: what the correction promises each seat, beside the average.
    ...(correction.prediction ? correction.prediction.seats : []).map((seat, s) => ({
      label: `Platz ${s + 1} nach Raumkorrektur`, frequencies: correction.prediction.frequencies,
      levels: Array.from(seat.predicted), dashed: true,
    })),
    ...(fits ? Object.entries(PLAYERS).filter(([key]) => playersShown(room, key)).map(([key, player]) => (
      { label: `Nach ${player.title}`, frequencies: measurement.frequencies, levels: Array.from(fits[key].predicted) })) : []),
    correction.prediction
      ? { label: 'Ziel', frequencies: correction.prediction.frequencies, levels: Array.from(correction.prediction.target), dashed: true, colour: '#9aa4b2' }
      : (fits ? { label: 'Ziel', frequencies: measurement.frequencies, levels: Array.from(fits.music.target), dashed: true, colour: '#9aa4b2' } : null),
  ].filter(Boolean), { smoothing: false });

  return h('div', {},
    correctionSection(room, correction, { book, bridge, onMessage, rerender, intent }),
    h('section', { class: 'karte' }, h('h3', {}, 'Ziel'),
      h('div', { class: 'zeile' }, h('label', { for: 'zielkurve' }, 'Zielkurve'), targetChoice,
        number('bassRiseDb', 'Bassanhebung'), number('trebleFallDb', 'Höhenabsenkung'),
        h('button', { type: 'button', onclick: () => curveFile.click() }, 'Zielkurve laden …'), curveFile),
      h('p', { class: 'hinweis' }, `Aus „${measurement.name}“, auf 1/6 Oktave geglättet. Die Vorhersage zeigt den Frequenzgang nach der Korrektur.`),
      panel.element),
    h('details', { class: 'karte spieler', id: 'musikprogramme', open: Object.keys(PLAYERS).some((key) => playersShown(room, key)) },
      h('summary', {}, h('h3', {}, PLAYER_TEXTS.heading), h('span', { class: 'hinweis' }, PLAYER_TEXTS.summary)),
      fits
        ? h('div', { class: 'spalten' }, Object.keys(PLAYERS).map((key) =>
          playerCard(key, fits[key].gains, room, { book, bridge, onMessage, rerender })))
        : h('p', { class: 'meldung fehler' }, PLAYER_TEXTS.noFit(fitError))));
}

// A player that took a transfer from this room is there; its card and curve are shown open.
function playersShown(room, key) {
  return Boolean(room.settings.transferred && room.settings.transferred[key]);
}

function playerCard(key, gains, room, { book, bridge, onMessage, rerender }) {
  const player = PLAYERS[key];
  const status = h('p', { class: 'status', 'aria-live': 'polite' });
  const done = room.settings.transferred && room.settings.transferred[key];
  if (done) status.textContent = `Zuletzt übertragen ${formatDate(done)}.`;
  const before = room.settings.before && room.settings.before[key];
  // The card's buttons, made below; none may start a second transfer while one runs.
  const busy = (on) => buttons.forEach((button) => { button.disabled = on; });

  const transfer = async () => {
    busy(true);
    status.textContent = 'Wird übertragen …';
    try {
      const reply = await bridge.request(applyMessage(key, gains, room.name), { timeoutMs: TRANSFER_TIMEOUT_MS });
      if (!reply.ok) throw new Error(PLAYER_TEXTS.failed(key, reply.message));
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
      if (!reply.ok) throw new Error(PLAYER_TEXTS.failed(key, reply.message));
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

  const buttons = [h('button', { type: 'button', class: 'haupt', onclick: transfer }, 'Übertragen'),
    before ? h('button', { type: 'button', onclick: undo }, 'Zurück') : null].filter(Boolean);
  return h('section', { class: 'karte' }, h('h3', {}, player.title),
    h('table', { class: 'baender' },
      h('tr', {}, player.bands.bands.map((band) => h('th', {}, bandLabel(band.frequency)))),
      h('tr', {}, gains.map((gain) => h('td', {}, `${gain > 0 ? '+' : ''}${gain.toFixed(1).replace('.', ',')}`)))),
    h('p', { class: 'hinweis' }, `Werte in dB, Anhebung höchstens +${formatDecimal(PLAYER_MAX_BOOST_DB)} dB. `, PLAYER_TEXTS.needs(key)),
    h('div', { class: 'zeile' }, buttons),
    status);
}
