// The page actions of a measurement's analysis views, seats and files, so that they can be
// scripted with `vesmiro intent …` as well as clicked.

export const ANALYSIS_INTENT_ACTIONS = [];

// `context` carries what the actions need of the page (see `intentContext` in app.js).
export function analysisIntentHandlers(context) {
  void context;
  return {};
}
