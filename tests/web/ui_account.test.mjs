import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installPageDom, memoryStorage } from './ui_page_dom.mjs';

installPageDom();
const { accountView, signInURL } = await import('../../web/app/account.js');
const { NO_PROGRAM_TEXT } = await import('../../web/lib/bridge.js');

// The account view with a bridge whose program names `device`, answering sign-in with `reply`.
function signIn(device, reply = { ok: true, url: 'vesmiroapp://anmeldung#access_token=a' }) {
  const sent = [];
  const messages = [];
  const storage = memoryStorage();
  const bridge = {
    device,
    request: async (message) => {
      sent.push(message);
      return reply;
    },
  };
  const view = accountView('konto', { bridge, storage, onMessage: (text) => messages.push(text), rerender: () => {} });
  const button = view.all('button').find((candidate) => candidate.textContent === 'Anmelden');
  button.click();
  return { sent, messages, storage };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('sign-in goes to the authentication host the program names', async () => {
  const { sent, messages, storage } = signIn({ platform: 'linux', authHost: 'anmeldung.test.invalid' });
  await settle();
  assert.deepEqual(messages, []);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].action, 'webSignIn');
  const url = new URL(sent[0].url);
  assert.equal(url.origin, 'https://anmeldung.test.invalid');
  assert.equal(url.pathname, '/auth/v1/authorize');
  assert.equal(url.searchParams.get('redirect_to'), 'vesmiroapp://anmeldung');
  assert.ok(storage.getItem('vesmiro-angemeldet'), 'the page remembers the sign-in');
});

test('without the program there is no host to sign in with', async () => {
  for (const device of [undefined, { platform: 'linux' }]) {
    const { sent, messages } = signIn(device);
    await settle();
    assert.deepEqual(sent, []);
    assert.deepEqual(messages, [NO_PROGRAM_TEXT]);
  }
  assert.throws(() => signInURL(''), { message: NO_PROGRAM_TEXT });
});
