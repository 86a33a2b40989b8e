import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createBridge, NO_PROGRAM_TEXT, NO_REPLY_TEXT } from '../../web/lib/bridge.js';

// A window with the program's message handler: it records what the page posts.
function fakeWindow({ native = true } = {}) {
  const posted = [];
  const win = { setTimeout, clearTimeout, console, vesmiroDevice: { platform: 'linux' } };
  if (native) win.webkit = { messageHandlers: { vesmiro: { postMessage: (body) => posted.push(body) } } };
  return { win, posted };
}

test('replies find their request by id, whatever order they come in', async () => {
  const { win, posted } = fakeWindow();
  const bridge = createBridge(win);
  const first = bridge.request({ action: 'inputLevelGet', device: 'A' });
  const second = bridge.request({ action: 'serialPorts', id: 'eigene' });
  assert.equal(posted.length, 2);
  assert.equal(posted[1].id, 'eigene', 'a given id is kept');
  assert.ok(posted[0].id && posted[0].id !== posted[1].id, 'a missing id is made unique');

  win.vesmiroNative({ event: 'serial', id: 'eigene', ok: true, ports: [] });
  win.vesmiroNative({ event: 'inputLevel', id: posted[0].id, ok: true, device: 'A' });
  assert.deepEqual(await second, { event: 'serial', id: 'eigene', ok: true, ports: [] });
  assert.equal((await first).device, 'A');
});

test('events without a waiting id go to the listeners of their name until unsubscribed', () => {
  const { win } = fakeWindow();
  const bridge = createBridge(win);
  const levels = [];
  const off = bridge.on('capture', (event) => levels.push(event.state));
  bridge.on('update', () => assert.fail('another area must not see capture events'));
  win.vesmiroNative({ event: 'capture', state: 'level' });
  win.vesmiroNative({ event: 'capture', id: 'unbekannt', state: 'done' });
  off();
  win.vesmiroNative({ event: 'capture', state: 'level' });
  assert.deepEqual(levels, ['level', 'done']);
});

test('a listener that throws does not keep the event from the others', () => {
  const { win } = fakeWindow();
  const bridge = createBridge(win);
  const seen = [];
  win.console = { error: () => {} };
  bridge.on('scan', () => {
    throw new Error('kaputt');
  });
  bridge.on('scan', (event) => seen.push(event.scan));
  win.vesmiroNative({ event: 'scan', scan: { schema: 'vesmiro-scan-v1' } });
  assert.equal(seen.length, 1);
});

test('without the program requests fail in German and sends report that nothing left', async () => {
  const { win } = fakeWindow({ native: false });
  const bridge = createBridge(win);
  await assert.rejects(bridge.request({ action: 'serialPorts' }), { message: NO_PROGRAM_TEXT });
  assert.equal(bridge.send({ action: 'summary', summary: {} }), false);
  assert.equal(typeof win.vesmiroNative, 'function');
  assert.deepEqual(bridge.device, { platform: 'linux' });
});

test('a request without reply times out and a late reply goes to the listeners', async () => {
  const { win, posted } = fakeWindow();
  const bridge = createBridge(win);
  const late = [];
  bridge.on('serial', (event) => late.push(event));
  await assert.rejects(bridge.request({ action: 'serialPorts' }, { timeoutMs: 5 }), { message: NO_REPLY_TEXT });
  win.vesmiroNative({ event: 'serial', id: posted[0].id });
  assert.equal(late.length, 1);
});
