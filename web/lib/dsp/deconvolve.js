// Impulse response from a recording of a known excitation, by spectral division.
//
// H(f) = Y(f)·X*(f) / (|X(f)|² + ε(f)). The regularisation ε keeps the division from blowing
// up noise where the excitation has almost no energy: it is tiny inside the swept band, so the
// response there is exact to well below 0.01 dB, and larger outside it. It must not be much
// larger: a hard band edge at 20 Hz rings on both sides of the peak, the short pre-window cuts
// that ringing off, and the bass then reads up to 0.4 dB low. 1e-4 keeps that error near
// 0.03 dB while still limiting the noise gain below the band to about 34 dB.

import { fft, nextPowerOfTwo } from './fft.js';

export const DECONVOLUTION_DEFAULTS = Object.freeze({
  // Relative to the excitation's largest power. A pink sweep from 20 Hz to 20 kHz spans about
  // 30 dB, so 1e-7 changes the top of the band by less than 0.001 dB.
  inBandRegularization: 1e-7,
  outOfBandRegularization: 1e-4,
});

// recording and excitation start at the same moment (the recording trimmed at the signal's
// start). The result is circular: the impulse response from index 0 onwards, with whatever
// comes before the excitation (distortion products, pre-ringing) at the end of the array.
export function deconvolve(recording, excitation, options = {}) {
  const sampleRate = options.sampleRate || 48000;
  const bandLow = options.bandLow ?? 0;
  const bandHigh = options.bandHigh ?? sampleRate / 2;
  const inBand = options.inBandRegularization ?? DECONVOLUTION_DEFAULTS.inBandRegularization;
  const outOfBand =
    options.outOfBandRegularization ?? DECONVOLUTION_DEFAULTS.outOfBandRegularization;
  const size = nextPowerOfTwo(recording.length + excitation.length);

  // Both real signals go through one complex transform, the excitation as its real part and
  // the recording as its imaginary part; their spectra are separated by the symmetry of real
  // signals' spectra: X[k] = (Z[k] + conj Z[N−k]) / 2, Y[k] = (Z[k] − conj Z[N−k]) / 2i.
  const zr = new Float64Array(size);
  const zi = new Float64Array(size);
  for (let n = 0; n < excitation.length; n++) zr[n] = excitation[n];
  for (let n = 0; n < recording.length; n++) zi[n] = recording[n];
  fft(zr, zi);

  let largest = 0;
  for (let k = 0; k <= size / 2; k++) {
    const m = (size - k) % size;
    const xr = (zr[k] + zr[m]) / 2;
    const xi = (zi[k] - zi[m]) / 2;
    largest = Math.max(largest, xr * xr + xi * xi);
  }
  if (largest === 0) throw new RangeError('Das Messsignal ist leer.');

  const yr = new Float64Array(size);
  const yi = new Float64Array(size);
  for (let k = 0; k < size; k++) {
    const m = (size - k) % size;
    const xr = (zr[k] + zr[m]) / 2;
    const xi = (zi[k] - zi[m]) / 2;
    const sr = (zi[k] + zi[m]) / 2;
    const si = (zr[m] - zr[k]) / 2;
    const bin = k <= size / 2 ? k : size - k;
    const frequency = (bin * sampleRate) / size;
    const epsilon =
      largest * (frequency >= bandLow && frequency <= bandHigh ? inBand : outOfBand);
    const power = xr * xr + xi * xi;
    yr[k] = (sr * xr + si * xi) / (power + epsilon);
    yi[k] = (si * xr - sr * xi) / (power + epsilon);
  }
  fft(yr, yi, true);
  return yr;
}
