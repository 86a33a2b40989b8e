// The page's answer to the desktop's room actions (shortcuts, links, the command line): every
// action resolves to an object with `ok`, and a failure always carries a German `message`,
// because the program shows that text to the user as it stands.

import { CORRECTION_INTENT_ACTIONS } from './correction_intents.js';
import { ANALYSIS_INTENT_ACTIONS } from './analysis_intents.js';

export const INTENT_ACTIONS = [
  'openRoom', 'newRoom', 'startMeasurement', 'saveMeasurement', 'lastMeasurement',
  'openProjects', 'exportRoom', 'openFile', 'scan', 'scanNew', 'saveAufmass', 'openAccount',
  'home',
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

// Intent parameters are text; anything else counts as not given.
export function textParam(params, name) {
  const value = params[name];
  return typeof value === 'string' ? value.trim() : '';
}
