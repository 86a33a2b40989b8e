// The page's one line of feedback under the header: a refusal or a success in words, closed by
// the user or replaced by the next one.

import { h, clear } from './dom.js';

export function createNotice(element) {
  function show(message, kind = 'fehler') {
    clear(element);
    if (!message) {
      element.hidden = true;
      return;
    }
    element.className = `meldung ${kind}`;
    element.append(h('span', {}, message),
      h('button', { type: 'button', class: 'leise', 'aria-label': 'Schließen',
        onclick: () => show('') }, '×'));
    element.hidden = false;
  }

  // Runs a change of the rooms; a refusal (full storage, a room gone) shows its text.
  function attempt(change) {
    try {
      return change();
    } catch (error) {
      show(error.message);
      return undefined;
    }
  }

  return { show, attempt };
}
