// How many measurements the harness makes one after another in the same program; a test that
// checks that measuring keeps working writes its own count here.
export const RUNS = 1;
