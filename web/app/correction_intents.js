// The page actions of the room correction, so that measure → fit → apply → check can be
// scripted with `vesmiro intent …` as well as clicked.

export const CORRECTION_INTENT_ACTIONS = [];

// `context` carries what the actions need of the page (see `intentContext` in app.js).
export function correctionIntentHandlers(context) {
  void context;
  return {};
}
