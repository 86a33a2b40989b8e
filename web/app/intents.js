// The page's answer to the desktop's room actions (shortcuts, links, the command line): every
// action resolves to an object with `ok`, and a failure always carries a German `message`,
// because the program shows that text to the user as it stands.

import { ROOM_INTENT_ACTIONS, roomIntentHandlers } from './room_intents.js';
import { CORRECTION_INTENT_ACTIONS, correctionIntentHandlers } from './correction_intents.js';
import { ANALYSIS_INTENT_ACTIONS, analysisIntentHandlers } from './analysis_intents.js';
import { textParam } from './intent_params.js';
import { download } from './dom.js';

export { textParam };

export const INTENT_ACTIONS = [
  ...ROOM_INTENT_ACTIONS,
  ...CORRECTION_INTENT_ACTIONS,
  ...ANALYSIS_INTENT_ACTIONS,
];

export const UNKNOWN_ACTION_TEXT = 'Diese Aktion kennt Vesmiro nicht.';
export const FAILED_TEXT = 'Das hat nicht geklappt.';

// `handlers` maps action names to async functions (params) → extra answer fields.
export function createIntentHandler(handlers) {
  return async function vesmiroIntent(action, params) {
    const handler = typeof action === 'string' && INTENT_ACTIONS.includes(action)
      ? handlers[action]
      : undefined;
    if (!handler) return { ok: false, message: UNKNOWN_ACTION_TEXT };
    try {
      const answer = await handler(params && typeof params === 'object' ? params : {});
      return { ...(answer || {}), ok: true };
    } catch (error) {
      const message = error && typeof error.message === 'string' && error.message
        ? error.message
        : FAILED_TEXT;
      return { ok: false, message };
    }
  };
}

// What the page actions of the *_intents.js files need of the page. `roomFor` finds the room an
// action means: the one its `id` names, else the one on screen or worked in last.
export function intentContext({ bridge, book, router, measureView, showNotice }) {
  const roomFor = (params, { required = false } = {}) => {
    const id = textParam(params, 'id');
    if (id) return book.requireRoom(id);
    const current = router.currentRoom();
    if (!current && required) throw new Error('Bitte zuerst einen Raum anlegen oder öffnen.');
    return current;
  };
  const { view, go, openRoom, render } = router;
  return { bridge, book, view, go, openRoom, roomFor, measureView, render, showNotice, download };
}

// The page's `window.vesmiroIntent`: every page action of the page's parts in one table.
export function pageIntentHandler(page) {
  const context = intentContext(page);
  return createIntentHandler({
    ...correctionIntentHandlers(context),
    ...analysisIntentHandlers(context),
    ...roomIntentHandlers(context, page),
  });
}
