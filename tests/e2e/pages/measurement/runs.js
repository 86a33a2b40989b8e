// How many measurements the harness makes one after another in the same program, and with
// which sweep (the page's own by default); a test that checks that measuring keeps working
// writes its own here.
export const RUNS = 1;
export const SWEEP_OPTIONS = {};
