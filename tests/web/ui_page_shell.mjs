// The shipped page started under Node: web/app.js loaded against the header that
// web/index.html declares. `handler` stands in for the program's message handler where a test
// needs the program to answer; without it the page runs as outside the program.

import fs from 'node:fs';

import { installPageDom, memoryStorage } from './ui_page_dom.mjs';

export async function startPage({ handler } = {}) {
  const window = installPageDom();
  if (handler) window.webkit = { messageHandlers: { vesmiro: handler } };
  const markup = fs.readFileSync(new URL('../../web/index.html', import.meta.url), 'utf8');

  // The header's elements as index.html names them; anything else is looked up in what the page built.
  const body = document.body;
  for (const [, view] of markup.matchAll(/data-ansicht="([^"]+)"/g)) {
    const button = document.createElement('button');
    button.dataset = { ansicht: view };
    body.append(button);
  }
  for (const [, id] of markup.matchAll(/\sid="([^"]+)"/g)) {
    const element = document.createElement(id === 'datei' ? 'input' : 'div');
    element.setAttribute('id', id);
    body.append(element);
  }
  const headerButtons = body.childNodes.filter((node) => node.dataset);
  document.getElementById = (id) => body.find(id);
  document.querySelectorAll = (selector) => {
    if (selector !== '[data-ansicht]') throw new Error(`no selector ${selector} in this document`);
    return headerButtons;
  };
  window.localStorage = memoryStorage();
  window.location = { reload: () => {} };
  window.confirm = () => true;
  window.setTimeout = setTimeout;
  window.clearTimeout = clearTimeout;
  globalThis.URL.createObjectURL = () => 'blob:1';
  globalThis.URL.revokeObjectURL = () => {};

  await import('../../web/app.js');

  const main = document.getElementById('inhalt');
  return {
    window,
    main,
    notice: document.getElementById('hinweis'),
    headerButtons,
    header: (view) => headerButtons.find((button) => button.dataset.ansicht === view),
    intent: window.vesmiroIntent,
    heading: () => main.all('h2').map((element) => element.textContent),
    activeView: () => headerButtons.filter((button) => button.classList.contains('aktiv')).map((button) => button.dataset.ansicht),
  };
}
