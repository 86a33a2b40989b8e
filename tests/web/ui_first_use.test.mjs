// A first-time user's traps, on the shipped page with a program that answers as the capture
// engine and the players do: a signal that outlives its step, a sweep that cannot be
// stopped, players' equalizers that cannot work here placed first, numbers typed with a comma
// dropped, and the focus lost on every redraw.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { startPage } from './ui_page_shell.mjs';

// The program's side: a capture that starts, plays and fades as asked and says so, a sweep
// that plays until it is stopped, and players that are not there.
const sent = [];
const state = { sounding: null, recording: false };
const deliver = (event) => queueMicrotask(() => window.vesmiroNative(event));
const capture = (fields) => deliver({ event: 'capture', ...fields });
const PLAYER_MISSING = 'Die Musik-App antwortet nicht. Sie einmal öffnen und erneut übertragen.';
const handler = {
  postMessage(message) {
    sent.push(message);
    if (typeof message !== 'object') return;
    switch (message.action) {
      case 'captureStart':
        state.recording = true;
        capture({ state: 'started', sampleRate: 48000, outputRate: 48000, device: 'Standard' });
        capture({ state: 'level', seconds: 1, peakDbfs: -60, rmsDbfs: -70 });
        break;
      case 'playStart':
        state.sounding = message.playback.kind === 'pcm' ? 'sweep' : message.playback.type;
        capture({ state: 'playing', offsetSeconds: 1 });
        break;
      case 'captureFade':
        state.sounding = null;
        capture({ state: 'faded' });
        break;
      case 'captureStop':
        state.sounding = null;
        state.recording = false;
        capture({ state: 'done', sampleRate: 0, data: '' });
        break;
      case 'musicEq':
      case 'spotifyEq':
        deliver({ event: message.action, id: message.id, ok: false, message: PLAYER_MISSING });
        break;
      case 'audioDevices':
        deliver({ event: 'audioDevices', id: message.id, ok: true, inputs: [], outputs: [] });
        break;
      default:
        if (message.id) deliver({ event: message.action, id: message.id, ok: true });
    }
  },
};

const { window, main, notice, header, intent } = await startPage({ handler });
const { SIGNAL_TEXTS } = await import('../../web/app/measure_view.js');
const { MEASUREMENT_TEXTS } = await import('../../web/lib/measurement.js');
const { PLAYER_TEXTS } = await import('../../web/app/eq_view.js');
const { PLAYER_MAX_BOOST_DB } = await import('../../web/lib/eq/fit.js');

async function until(condition, what) {
  for (let waited = 0; !condition(); waited += 5) {
    if (waited > 3000) assert.fail(`never came: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

const stepButton = (key) => main.all('button').find((button) => button.getAttribute('data-schritt') === key);
const storedRoom = async (id) => JSON.parse((await intent('exportRoom', { id })).text).room;
const sectionTitled = (title) => main.all('section').find((section) => section.all('h3')[0]?.textContent === title);
const shown = () => notice.textContent.replace(/×$/, '');
const change = (element, value) => {
  element.focus();
  element.value = value;
  element.dispatchEvent(new Event('change'));
};

const { id } = await intent('newRoom', { name: 'Probe' });

test('a level signal is plain while it sounds and stops with its step, from the row, the header or a closing window', async () => {
  const ways = [
    ['sine', 'pruefton', () => stepButton('room').click()],
    ['noise', 'rauschen', () => header('rooms').click()],
    ['sine', 'pruefton', () => intent('openRoom', { id, step: 'eq' })],
  ];
  for (const [type, button, leave] of ways) {
    await intent('openRoom', { id, step: 'measure' });
    main.find(button).click();
    await until(() => state.sounding === type && main.find(button).classList.contains('laeuft'), `${type} sounding`);
    assert.equal(main.find(button).textContent, SIGNAL_TEXTS[type].running);
    assert.equal(main.find(button).getAttribute('aria-pressed'), 'true');
    const before = sent.length;
    await leave();
    assert.equal(sent[before].action, 'captureFade', 'the fade is asked for as the step is left');
    await until(() => !state.recording, `${type} stopped`);
    assert.deepEqual(sent.at(-1), { action: 'captureStop', discard: true });
    assert.equal(state.sounding, null);
  }
  await intent('openRoom', { id, step: 'measure' });
  assert.equal(main.find('pruefton').textContent, SIGNAL_TEXTS.sine.idle);
  assert.equal(main.find('pruefton').getAttribute('aria-pressed'), 'false');

  // A closing window leaves no time for a fade: the stop goes out at once.
  main.find('pruefton').click();
  await until(() => state.sounding === 'sine', 'tone again');
  const before = sent.length;
  window.dispatchEvent(new Event('pagehide'));
  assert.deepEqual(sent.slice(before), [{ action: 'captureStop', discard: true }]);
  assert.equal(state.recording, false);
});

test('a script starts, switches and stops the level signals and cancels a sweep as the buttons do', async () => {
  const { UNKNOWN_SIGNAL_TEXT } = await import('../../web/app/room_intents.js');
  await intent('openRoom', { id, step: 'overview' });
  assert.deepEqual(await intent('playSignal', { id, step: 'tone' }), { ok: true, id, signal: 'tone' });
  assert.equal(state.sounding, 'sine');
  assert.equal(main.find('pruefton').getAttribute('aria-pressed'), 'true', 'the script opened the measuring step');
  // The same signal again leaves it sounding; another one takes its place.
  await intent('playSignal', { id, step: 'tone' });
  assert.equal(state.sounding, 'sine');
  await intent('playSignal', { id, step: 'noise' });
  assert.equal(state.sounding, 'noise');
  assert.deepEqual(await intent('playSignal', { step: 'stop' }), { ok: true, signal: 'stop' });
  assert.equal(state.recording, false);
  assert.deepEqual(await intent('playSignal', { id, step: 'laut' }), { ok: false, message: UNKNOWN_SIGNAL_TEXT });

  assert.deepEqual(await intent('cancelMeasurement', {}), { ok: true, cancelled: false });
  const answer = intent('startMeasurement', { id });
  await until(() => state.sounding === 'sweep', 'sweep playing');
  assert.deepEqual(await intent('cancelMeasurement', {}), { ok: true, cancelled: true });
  assert.deepEqual(await answer, { ok: false, message: MEASUREMENT_TEXTS.aborted });
  assert.equal(state.recording, false);
});

test('a running sweep is cancelled by its button or by leaving the step, and nothing of it is kept', async () => {
  await intent('openRoom', { id, step: 'measure' });
  assert.equal(main.find('abbrechen').hidden, true, 'nothing to cancel before a sweep');
  const answer = intent('startMeasurement', { id });
  await until(() => state.sounding === 'sweep', 'sweep playing');
  assert.equal(main.find('abbrechen').hidden, false);
  main.find('abbrechen').click();
  assert.deepEqual(await answer, { ok: false, message: MEASUREMENT_TEXTS.aborted });
  assert.equal(state.recording, false);
  assert.equal(state.sounding, null);
  assert.equal(main.find('abbrechen').hidden, true);
  assert.match(main.textContent, new RegExp(SIGNAL_TEXTS.cancelled));
  assert.doesNotMatch(main.textContent, /Erneut messen/, 'a cancel is no failure to measure again');

  main.find('messen').click();
  await until(() => state.sounding === 'sweep', 'second sweep playing');
  header('rooms').click();
  await until(() => !state.recording, 'sweep stopped by leaving');
  assert.deepEqual((await storedRoom(id)).measurements, []);
  assert.equal((await storedRoom(id)).done.measure, undefined);
});

test('the focus stays on the field or button the user works with, and moves into a step the user opens', async () => {
  await intent('openRoom', { id, step: 'overview' });
  stepButton('room').focus();
  stepButton('room').click();
  assert.equal(document.activeElement, main.find('aufmass-laenge'), 'the Aufmaß opens at its first field');

  // Drawn again: the same field, and a button without a name at its place in the tab order.
  main.find('aufmass-breite').focus();
  await intent('openRoom', { id, step: 'room' });
  assert.equal(document.activeElement, main.find('aufmass-breite'));
  const scanButton = () => main.all('button').find((button) => button.textContent === 'Raum scannen');
  scanButton().focus();
  await intent('openRoom', { id, step: 'room' });
  assert.equal(document.activeElement, scanButton());

  // Enter in a field saves the form and leaves the focus in it.
  main.find('aufmass-laenge').value = '6,1';
  main.find('aufmass-laenge').focus();
  main.find('aufmass-form').dispatchEvent(new Event('submit', { cancelable: true }));
  assert.equal((await storedRoom(id)).aufmass.laenge, 6.1);
  assert.equal(document.activeElement, main.find('aufmass-laenge'));

  // A step without a first field opens at its heading, which reading and Tab go on from.
  stepButton('measure').focus();
  stepButton('measure').click();
  assert.equal(document.activeElement.tagName, 'H3');
  assert.equal(document.activeElement.textContent, 'Messung');
  assert.equal(document.activeElement.getAttribute('tabindex'), '-1');
  assert.equal(stepButton('measure').getAttribute('aria-current'), 'step');

  // A header button that was pressed keeps the focus.
  header('projects').focus();
  header('projects').click();
  assert.equal(document.activeElement, header('projects'));
});

test('"Einstellen" leads with the correction, folds the players away, names the one that fails and keeps their boosts modest', async () => {
  const measurement = fs.readFileSync(new URL('../e2e/pages/page/messung.json', import.meta.url), 'utf8');
  await intent('openRoom', { id, step: 'overview' });
  assert.equal((await intent('openFile', { name: 'messung.json', text: measurement })).ok, true);
  await intent('openRoom', { id, step: 'eq' });

  const parts = main.find('raumkorrektur').parentNode.childNodes;
  assert.equal(parts[0].id, 'raumkorrektur', 'the correction every program hears comes first');
  assert.equal(parts.at(-1).id, 'musikprogramme');
  const players = main.find('musikprogramme');
  assert.equal(players.tagName, 'DETAILS');
  assert.ok(!players.open, 'folded while no player took a transfer from this room');
  assert.match(players.all('summary')[0].textContent, new RegExp(PLAYER_TEXTS.heading));
  for (const [key, title] of [['music', 'Musik-Player'], ['spotify', 'Streaming-Client']]) {
    const card = sectionTitled(title);
    assert.ok(players.contains(card), title);
    assert.match(card.textContent, new RegExp(PLAYER_TEXTS.needs(key)));
    const gains = card.all('td').map((cell) => Number(cell.textContent.replace(',', '.')));
    assert.ok(gains.length > 0 && Math.max(...gains) <= PLAYER_MAX_BOOST_DB, `${title}: ${gains}`);
  }

  sectionTitled('Musik-Player').all('button').find((button) => button.textContent === 'Übertragen').click();
  await until(() => /Musik-Player/.test(shown()), 'transfer refused');
  assert.equal(shown(), PLAYER_TEXTS.failed('music', PLAYER_MISSING));
});

test('numbers of the correction and the target take the comma, and one that cannot be read is marked, not dropped', async () => {
  await intent('openRoom', { id, step: 'eq' });
  const settings = async () => (await storedRoom(id)).settings;
  const before = JSON.stringify((await settings()).correction);

  change(main.find('korrektur-maxBoostDb'), 'viel');
  assert.equal(main.find('korrektur-maxBoostDb').getAttribute('aria-invalid'), 'true');
  assert.equal(main.find('korrektur-maxBoostDb-fehler').hidden, false);
  assert.match(main.find('korrektur-maxBoostDb-fehler').textContent, /„viel“ ist keine Zahl/);
  assert.equal(JSON.stringify((await settings()).correction), before, 'nothing stored');

  change(main.find('korrektur-maxBoostDb'), '4,5');
  assert.equal((await settings()).correction.settings.maxBoostDb, 4.5);
  assert.equal(main.find('korrektur-maxBoostDb').value, '4,5');
  assert.equal(document.activeElement, main.find('korrektur-maxBoostDb'), 'the redraw keeps the field');

  change(main.find('zielkurve'), 'house');
  change(main.find('ziel-bassRiseDb'), '3,5');
  assert.equal((await settings()).target.bassRiseDb, 3.5);
  change(main.find('ziel-trebleFallDb'), '-2');
  assert.equal(main.find('ziel-trebleFallDb').getAttribute('aria-invalid'), 'true');
  assert.notEqual((await settings()).target.trebleFallDb, -2);
});
