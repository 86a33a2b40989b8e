import { test } from 'node:test';
import assert from 'node:assert/strict';

import { readFileSync } from 'node:fs';

import {
  createIntentHandler,
  INTENT_ACTIONS,
  UNKNOWN_ACTION_TEXT,
  FAILED_TEXT,
} from '../../web/app/intents.js';

test('every answer is an object with ok, and failures carry a German message', async () => {
  const intent = createIntentHandler({
    newRoom: (params) => ({ id: 'r1', name: params.name }),
    openRoom: () => {
      throw new Error('Diesen Raum gibt es in Vesmiro nicht mehr.');
    },
    exportRoom: async () => ({ ok: false, name: 'x.json' }),
    openFile: () => {
      throw new TypeError('');
    },
    scan: () => undefined,
  });
  const cases = [
    ['newRoom', { name: 'Studio' }, { id: 'r1', name: 'Studio', ok: true }],
    ['openRoom', { id: 'weg' }, { ok: false, message: 'Diesen Raum gibt es in Vesmiro nicht mehr.' }],
    // A handler cannot turn success into failure by returning ok itself.
    ['exportRoom', {}, { ok: true, name: 'x.json' }],
    ['openFile', {}, { ok: false, message: FAILED_TEXT }],
    ['scan', null, { ok: true }],
    ['delete', {}, { ok: false, message: UNKNOWN_ACTION_TEXT }],
    // An action the page knows but has no handler for, and names from the object prototype.
    ['openAccount', {}, { ok: false, message: UNKNOWN_ACTION_TEXT }],
    ['toString', {}, { ok: false, message: UNKNOWN_ACTION_TEXT }],
    [42, {}, { ok: false, message: UNKNOWN_ACTION_TEXT }],
  ];
  for (const [action, params, expected] of cases) {
    assert.deepEqual(await intent(action, params), expected, `action ${String(action)}`);
  }
});

// The command line reaches the page only through the program's intent catalog, so an action
// missing there cannot be scripted, and one missing here answers "unknown" to a script.
test('the program offers an intent for every page action and names no other', () => {
  const catalog = readFileSync(new URL('../../src/services/intent_catalog.cpp', import.meta.url), 'utf8');
  const offered = new Set([...catalog.matchAll(/\.pageAction = "([A-Za-z]+)"/g)].map((m) => m[1]));
  assert.ok(offered.size > 20, 'the catalog was read');
  assert.deepEqual([...offered].sort(), [...new Set(INTENT_ACTIONS)].sort());
});
