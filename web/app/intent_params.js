// How every page action reads its parameters. Kept apart from intents.js, which lists the
// actions of all the *_intents.js files and so cannot be imported by them.

// Intent parameters are text; anything else counts as not given.
export function textParam(params, name) {
  const value = params[name];
  return typeof value === 'string' ? value.trim() : '';
}
