// The shipped page as it starts: web/app.js loaded against the header that web/index.html
// declares, then driven through its page actions, its header and the program's events, so the
// wiring between router, views, files, scans and the action table is what is under test.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { startPage } from './ui_page_shell.mjs';

const { window, main, notice, headerButtons, intent, heading, activeView } = await startPage();
const { NOT_OURS_TEXT, STORAGE_KEY, STEP_KEYS } = await import('../../web/lib/storage.js');
const { UNKNOWN_ACTION_TEXT } = await import('../../web/app/intents.js');
const { AUFMASS_TEXTS } = await import('../../web/app/room_views.js');

test('the page starts on the empty room list and moves between the header views', async () => {
  assert.deepEqual(heading(), ['Räume']);
  assert.deepEqual(activeView(), ['rooms']);
  assert.match(main.textContent, /Noch keine Räume/);

  headerButtons.find((button) => button.dataset.ansicht === 'projects').click();
  assert.deepEqual(heading(), ['Projekte']);
  assert.deepEqual(activeView(), ['projects']);

  assert.deepEqual(await intent('openAccount', { tab: 'erinnerungen' }), { tab: 'erinnerungen', ok: true });
  assert.deepEqual(activeView(), ['account']);
  assert.deepEqual(await intent('home', {}), { ok: true });
  assert.deepEqual(activeView(), ['rooms']);
  assert.deepEqual(await intent('nichtDa', {}), { ok: false, message: UNKNOWN_ACTION_TEXT });
});

test('rooms are created, opened at a step, saved and exported through the page actions', async () => {
  const created = await intent('newRoom', { name: 'Studio' });
  assert.equal(created.ok, true);
  assert.equal(created.name, 'Studio');
  assert.deepEqual(heading(), ['Studio']);
  assert.deepEqual(activeView(), [], 'a room is no view of the header');

  const opened = await intent('openRoom', { id: created.id, step: 'room' });
  assert.deepEqual(opened, { id: created.id, step: 'room', ok: true });
  assert.ok(main.find('aufmass-laenge'), 'the measures form is shown');
  // On the open form the action saves what is typed there.
  main.find('aufmass-laenge').value = '5.2';
  assert.deepEqual(await intent('saveAufmass', {}), { id: created.id, ok: true });
  const exported = await intent('exportRoom', {});
  assert.equal(exported.id, created.id);
  assert.equal(JSON.parse(exported.text).room.aufmass.laenge, 5.2);

  // Every step opens with its button marked, as the row of steps shows it.
  for (const step of STEP_KEYS) {
    assert.deepEqual(await intent('openRoom', { id: created.id, step }), { id: created.id, step, ok: true });
    const marked = main.all('button').filter((button) => /\baktiv\b/.test(button.className));
    assert.deepEqual(marked.map((button) => button.getAttribute('data-schritt')), [step], `step ${step}`);
  }

  // An unknown step falls back to the overview; an unknown room is refused in words.
  assert.equal((await intent('openRoom', { id: created.id, step: 'gibt-es-nicht' })).step, 'overview');
  assert.equal((await intent('openRoom', { id: 'weg' })).ok, false);
  assert.deepEqual(await intent('lastMeasurement', {}), { ok: false, message: 'Es gibt noch keine Messung.' });
  assert.deepEqual(await intent('saveMeasurement', {}),
    { ok: false, message: 'In diesem Raum gibt es noch keine Messung.' });
});

test('a room file opens as a new room, and a foreign file is refused without a change', async () => {
  const stored = () => window.localStorage.getItem(STORAGE_KEY);
  const own = await intent('exportRoom', {});
  const opened = await intent('openFile', { name: own.name, text: own.text });
  assert.equal(opened.ok, true, opened.message);
  assert.notEqual(opened.id, own.id, 'the open room stays as it is');
  assert.deepEqual(heading(), [opened.name]);
  assert.equal(JSON.parse(stored()).rooms.length, 2);

  const before = stored();
  assert.deepEqual(await intent('openFile', { name: 'x.json', text: '{"fremd": true}' }),
    { ok: false, message: NOT_OURS_TEXT });
  assert.equal(stored(), before);
  assert.deepEqual(heading(), [opened.name]);

  // Both rooms stand in the lists, each card with its actions.
  await intent('home', {});
  assert.deepEqual(main.all('button').filter((button) => button.className === 'raumname').map((button) => button.textContent),
    ['Studio', opened.name]);
  await intent('openProjects', {});
  assert.match(main.textContent, /Ohne Projekt/);
  assert.equal(main.all('li').length, 2);
});

test('a scan handed over by the program fills the open room\'s measures and says so', async () => {
  const { id } = await intent('newRoom', { name: 'Flur' });
  window.vesmiroNative({ event: 'scan', scan: { laenge: 4.1, breite: 2.05, hoehe: 2.5 } });
  assert.ok(main.find('aufmass-laenge'), 'the measures step is open');
  assert.equal(main.find('aufmass-laenge').value, '4,1');
  assert.match(notice.textContent, /Der Scan ist angekommen/);
  assert.equal(notice.hidden, false);
  const file = JSON.parse((await intent('exportRoom', { id })).text);
  assert.equal(file.room.aufmass.breite, 2.05);
  assert.ok(file.room.aufmass.gescannt);
});

test('the Aufmaß takes the decimal comma, marks what it cannot read and never reports a save that did not happen', async () => {
  const { id } = await intent('newRoom', { name: 'Keller' });
  await intent('openRoom', { id, step: 'room' });
  const field = (key) => main.find(`aufmass-${key}`);
  const submit = () => main.find('aufmass-form').dispatchEvent(new Event('submit', { cancelable: true }));
  const stored = async () => JSON.parse((await intent('exportRoom', { id })).text).room;

  // One field unreadable, one outside any room: nothing is stored, each field says why.
  field('laenge').value = '5,2';
  field('breite').value = 'abc';
  field('hoehe').value = '0,2';
  submit();
  assert.equal(notice.textContent.replace('×', ''), AUFMASS_TEXTS.notSaved);
  assert.deepEqual(['laenge', 'breite', 'hoehe'].map((key) => field(key).getAttribute('aria-invalid')), ['false', 'true', 'true']);
  assert.equal(main.find('aufmass-breite-fehler').hidden, false);
  assert.match(main.find('aufmass-breite-fehler').textContent, /„abc“ ist keine Zahl/);
  assert.equal(main.find('aufmass-hoehe-fehler').textContent, AUFMASS_TEXTS.range);
  assert.equal(field('breite').getAttribute('aria-describedby'), 'aufmass-breite-fehler');
  assert.equal(document.activeElement, field('breite'), 'the first wrong field has the focus');
  assert.deepEqual(await intent('saveAufmass', { id }), { ok: false, message: AUFMASS_TEXTS.notSaved });
  assert.deepEqual((await stored()).aufmass, {});
  assert.equal((await stored()).done.room, undefined);

  // Mended: comma and point both read, the room has its modes and the step its tick.
  field('breite').value = ' 4.1 ';
  field('hoehe').value = '2,5';
  submit();
  assert.equal(notice.textContent.replace('×', ''), AUFMASS_TEXTS.saved);
  const room = await stored();
  assert.deepEqual([room.aufmass.laenge, room.aufmass.breite, room.aufmass.hoehe], [5.2, 4.1, 2.5]);
  assert.equal(room.done.room, true);
  assert.equal(field('laenge').value, '5,2', 'the form shows what the room holds');
  assert.notEqual(field('breite').getAttribute('aria-invalid'), 'true');

  // A length taken out is taken out of the room, not kept behind the user's back.
  field('hoehe').value = '';
  assert.deepEqual(await intent('saveAufmass', { id }), { id, ok: true });
  assert.equal((await stored()).aufmass.hoehe, undefined);
});
