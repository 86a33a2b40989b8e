import { test } from 'node:test';
import assert from 'node:assert/strict';

import { applyMessage, restoreMessage, targetOf } from '../../web/app/eq_view.js';
import { measuresFromScan, SCAN_UNREADABLE_TEXT } from '../../web/app/scan.js';
import { commandLines, networkAnswerText } from '../../web/app/speaker.js';
import { signedInFrom, reminderMessage } from '../../web/app/account.js';

test('"Zurück" sends exactly the "before" a transfer answered, to the same player', () => {
  const musicBefore = { preset: 'Rock', enabled: true, used: 'Vesmiro', bands: Array(10).fill(1), preamp: 0 };
  assert.deepEqual(restoreMessage('music', musicBefore), { ...musicBefore, action: 'musicEq', op: 'restore' });
  const directBefore = { preset: '', enabled: false, used: '', direct: true, bands: [], preamp: 0 };
  assert.equal(restoreMessage('music', directBefore).direct, true, 'the undo takes the route of the transfer');
  const spotifyBefore = { enabled: true, bands: [1, 2, 3, 4, 5, 6], preset: '{"x":1}' };
  assert.deepEqual(restoreMessage('spotify', spotifyBefore), { ...spotifyBefore, action: 'spotifyEq', op: 'restore' });
  // A "before" can never turn the undo into another operation.
  assert.equal(restoreMessage('spotify', { op: 'apply', action: 'musicEq' }).op, 'restore');
  assert.equal(restoreMessage('spotify', { op: 'apply', action: 'musicEq' }).action, 'spotifyEq');

  const gains = [1, -2, 3, 0, 0, 0, 0, 0, 0, 4];
  assert.deepEqual(applyMessage('music', gains, 'Studio'),
    { action: 'musicEq', op: 'apply', name: 'Vesmiro', bands: gains, preamp: 0 });
  assert.deepEqual(applyMessage('spotify', gains.slice(0, 6), 'Studio'),
    { action: 'spotifyEq', op: 'apply', presets: [{ name: 'Vesmiro Studio', bands: gains.slice(0, 6) }] });
  assert.deepEqual(targetOf({}), { type: 'flat' });
  assert.deepEqual(targetOf({ target: { type: 'house', bassRiseDb: 6 } }), { type: 'house', bassRiseDb: 6, trebleFallDb: 2 });
});

test('a scan gives the room measures it holds and refuses one without any', () => {
  const cases = [
    [{ schema: 'vesmiro-scan-v1', laenge: 5.123, breite: 4, hoehe: 2.5 }, { laenge: 5.12, breite: 4, hoehe: 2.5 }],
    [{ schema: 'vesmiro-scan-v1', raum: { laenge: 6, breite: 3 } }, { laenge: 6, breite: 3 }],
    [{ schema: 'vesmiro-scan-v1', dimensions: { length: 7, width: 5, height: 3 } }, { laenge: 7, breite: 5, hoehe: 3 }],
    [{ schema: 'vesmiro-scan-v1', laenge: -1, breite: '4', hoehe: 1e9, raum: { hoehe: 2.4 } }, { hoehe: 2.4 }],
  ];
  for (const [scan, expected] of cases) assert.deepEqual(measuresFromScan(scan), expected, JSON.stringify(scan));
  for (const scan of [{ schema: 'vesmiro-scan-v1' }, [], null]) {
    assert.throws(() => measuresFromScan(scan), { message: SCAN_UNREADABLE_TEXT });
  }
});

test('console lines go out as typed, without trailing blank lines', () => {
  assert.deepEqual(commandLines('VOL 20\r\nEQ ON\n\n  \n'), ['VOL 20', 'EQ ON']);
  assert.deepEqual(commandLines('A\n\nB'), ['A', '', 'B'], 'a blank line inside is the user\'s');
  assert.deepEqual(commandLines(''), []);
  assert.equal(networkAnswerText(['A', 'B'], [['ok', 'x'], []]), '> A\nok\nx\n> B');
});

test('sign-in callbacks and reminders', () => {
  assert.equal(signedInFrom('vesmiroapp://anmeldung#access_token=abc&refresh_token=d'), true);
  assert.equal(signedInFrom('vesmiroapp://anmeldung?code=xyz'), true);
  assert.equal(signedInFrom('vesmiroapp://anmeldung'), false);
  assert.throws(() => signedInFrom('vesmiroapp://anmeldung#error=access_denied'));
  const reminder = reminderMessage({ id: 'r1', name: 'Studio' }, 1000);
  assert.equal(reminder.id, 'erinnerung-r1');
  assert.equal(reminder.at, 1000 + 28 * 24 * 3600 * 1000);
});
