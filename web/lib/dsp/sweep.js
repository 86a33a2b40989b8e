// The exponential (logarithmic) sine sweep used as the measuring signal. Its frequency rises
// by the same factor per second, so every octave gets the same time and energy, and the
// distortion products land before the linear impulse response after deconvolution, where the
// window around the direct sound leaves them out.

export const SWEEP_DEFAULTS = Object.freeze({
  startFrequency: 20,
  endFrequency: 20000,
  sweepSeconds: 5.5,
  levelDbfs: -12,
  // A fade across the first cycles at 20 Hz and the last milliseconds at 20 kHz keeps the
  // loudspeaker from a click at either end; the deconvolution divides the fades out again.
  fadeInSeconds: 0.05,
  fadeOutSeconds: 0.01,
  silenceBeforeSeconds: 0.25,
  // The room's decay after the sweep ends must still be recorded.
  silenceAfterSeconds: 1.0,
});

function settings(options) {
  const s = { ...SWEEP_DEFAULTS, ...(options || {}) };
  if (!(s.startFrequency > 0 && s.endFrequency > s.startFrequency && s.sweepSeconds > 0)) {
    throw new RangeError('Ungültige Sweep-Einstellungen.');
  }
  return s;
}

// Instantaneous frequency in Hz at a time in seconds counted from the start of the sweep (not
// of the leading silence): f(t) = f1 · (f2/f1)^(t/T).
export function sweepFrequencyAt(seconds, options) {
  const s = settings(options);
  const t = Math.min(Math.max(seconds, 0), s.sweepSeconds);
  return s.startFrequency * Math.pow(s.endFrequency / s.startFrequency, t / s.sweepSeconds);
}

// Time in seconds from the start of the sweep at which it passes a frequency.
export function sweepTimeAt(frequency, options) {
  const s = settings(options);
  return (s.sweepSeconds * Math.log(frequency / s.startFrequency)) /
    Math.log(s.endFrequency / s.startFrequency);
}

// Builds the signal at the given sample rate. Returns the samples (silence, sweep, silence)
// and where the sweep begins, so that callers can relate the recording to it.
export function logSweep(sampleRate, options) {
  const s = settings(options);
  if (!(sampleRate > 0)) throw new RangeError('Ungültige Abtastrate.');
  const endFrequency = Math.min(s.endFrequency, sampleRate / 2);
  const amplitude = Math.pow(10, s.levelDbfs / 20);
  const rate = Math.log(endFrequency / s.startFrequency);
  const sweepLength = Math.round(s.sweepSeconds * sampleRate);
  const before = Math.round(s.silenceBeforeSeconds * sampleRate);
  const after = Math.round(s.silenceAfterSeconds * sampleRate);
  const samples = new Float32Array(before + sweepLength + after);
  const fadeIn = Math.max(1, Math.round(s.fadeInSeconds * sampleRate));
  const fadeOut = Math.max(1, Math.round(s.fadeOutSeconds * sampleRate));
  const k = (2 * Math.PI * s.startFrequency * s.sweepSeconds) / rate;
  for (let n = 0; n < sweepLength; n++) {
    const t = n / sampleRate;
    let gain = amplitude;
    if (n < fadeIn) gain *= 0.5 - 0.5 * Math.cos((Math.PI * n) / fadeIn);
    const fromEnd = sweepLength - 1 - n;
    if (fromEnd < fadeOut) gain *= 0.5 - 0.5 * Math.cos((Math.PI * fromEnd) / fadeOut);
    samples[before + n] = gain * Math.sin(k * (Math.exp((t * rate) / s.sweepSeconds) - 1));
  }
  return {
    samples,
    sampleRate,
    sweepStart: before,
    sweepLength,
    startFrequency: s.startFrequency,
    endFrequency,
    seconds: samples.length / sampleRate,
  };
}
