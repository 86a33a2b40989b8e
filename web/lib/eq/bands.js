// The two equalizers the page writes to. Neither player documents its filters; the shapes
// below are the assumption the fit works with, chosen to match what the players show.
//
// The music player: ten peaking bands at octave centres. Neighbouring bands are one octave
// apart, so each is taken as one octave wide (Q = √2 ≈ 1.41).
// The streaming client: its stored filter list names a low shelf at 60 Hz, peaking bands at
// 150, 400, 1000 and 2400 Hz and a high shelf at 15 kHz. The peaking bands lie about 1.3 to 1.4
// octaves apart, so Q = 1 (about 1.4 octaves wide); the shelves take the cookbook's gentlest
// slope without overshoot (Q = 1/√2).

export const GAIN_LIMIT_DB = 12;

const OCTAVE_Q = Math.SQRT2;
const SHELF_Q = Math.SQRT1_2;

export const MUSIC_BANDS = Object.freeze({
  name: 'music',
  bands: [31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000].map((frequency) =>
    Object.freeze({ type: 'peaking', frequency, q: OCTAVE_Q })),
});

export const SPOTIFY_BANDS = Object.freeze({
  name: 'spotify',
  bands: [
    { type: 'lowshelf', frequency: 60, q: SHELF_Q },
    { type: 'peaking', frequency: 150, q: 1 },
    { type: 'peaking', frequency: 400, q: 1 },
    { type: 'peaking', frequency: 1000, q: 1 },
    { type: 'peaking', frequency: 2400, q: 1 },
    { type: 'highshelf', frequency: 15000, q: SHELF_Q },
  ].map((band) => Object.freeze(band)),
});
