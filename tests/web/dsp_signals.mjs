// Test signals shared by the signal-mathematics tests.

import { fft } from '../../web/lib/dsp/fft.js';

// Σ gain · signal delayed by `delay` samples (fractions too) over [[gain, delay], …], computed
// as a linear phase on the spectrum, in an array of `size` (a power of two) that has room for
// the delayed signal; without a signal, the copies are of a band-limited unit impulse.
export function delayedCopies(size, copies, signal) {
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  if (signal) re.set(signal);
  else re[0] = 1;
  fft(re, im);
  for (let k = 0; k <= size / 2; k++) {
    let c = 0;
    let s = 0;
    for (const [gain, delay] of copies) {
      const angle = (-2 * Math.PI * k * delay) / size;
      c += gain * Math.cos(angle);
      s += gain * Math.sin(angle);
    }
    const r = re[k] * c - im[k] * s;
    const i = re[k] * s + im[k] * c;
    // The Nyquist bin of a real signal is real; its imaginary part would make the result complex.
    re[k] = r;
    im[k] = k === size / 2 ? 0 : i;
    if (k > 0 && k < size / 2) {
      re[size - k] = r;
      im[size - k] = -i;
    }
  }
  fft(re, im, true);
  return re;
}
