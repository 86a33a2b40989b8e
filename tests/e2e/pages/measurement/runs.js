// How many measurements the harness makes one after another in the same program, and with
// which sweep (the page's own by default); a test that checks that measuring keeps working
// writes its own here. SIGNAL 'tone' loops the level check's tone instead of measuring.
export const RUNS = 1;
export const SWEEP_OPTIONS = {};
export const SIGNAL = 'sweep';
