// Band-limited resampling with a Kaiser-windowed sinc kernel. It corrects the clock drift
// between the output that played the sweep and the input that recorded it, and converts a
// recording to the sweep's rate when the two differ. 128 taps and β = 9 keep the passband
// flat to far below 0.01 dB up to 0.47 of the sample rate, which covers 20 kHz at 44.1 kHz.

const HALF_WIDTH = 64;
const BETA = 9;
// Kernel values per input sample; linear interpolation between them adds an error near 1e-7.
const OVERSAMPLING = 1024;

function besselI0(x) {
  let sum = 1;
  let term = 1;
  for (let k = 1; k < 50; k++) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// The kernel sinc(u)·w(u) for u = 0 … HALF_WIDTH, in units of the (possibly lowered) cutoff.
const kernelTable = (() => {
  const table = new Float64Array(HALF_WIDTH * OVERSAMPLING + 2);
  const norm = besselI0(BETA);
  for (let i = 0; i < table.length; i++) {
    const u = i / OVERSAMPLING;
    const v = u / HALF_WIDTH;
    const window = v >= 1 ? 0 : besselI0(BETA * Math.sqrt(1 - v * v)) / norm;
    table[i] = u === 0 ? 1 : (window * Math.sin(Math.PI * u)) / (Math.PI * u);
  }
  return table;
})();

function kernel(u) {
  const position = Math.abs(u) * OVERSAMPLING;
  const index = Math.floor(position);
  if (index >= kernelTable.length - 1) return 0;
  const fraction = position - index;
  return kernelTable[index] + fraction * (kernelTable[index + 1] - kernelTable[index]);
}

// Output sample m is the input's band-limited value at position m · ratio, so a ratio above 1
// shortens the signal. When shortening, the cutoff moves down with the ratio so that nothing
// above the new Nyquist frequency aliases.
export function resample(input, ratio) {
  if (!(ratio > 0) || !Number.isFinite(ratio)) throw new RangeError('Ungültiges Verhältnis.');
  const cutoff = Math.min(1, 1 / ratio);
  const width = HALF_WIDTH / cutoff;
  const length = input.length === 0 ? 0 : Math.floor((input.length - 1) / ratio) + 1;
  const output = new Float32Array(length);
  for (let m = 0; m < length; m++) {
    const position = m * ratio;
    const first = Math.max(0, Math.ceil(position - width));
    const last = Math.min(input.length - 1, Math.floor(position + width));
    let sum = 0;
    for (let n = first; n <= last; n++) sum += input[n] * kernel((position - n) * cutoff);
    output[m] = sum * cutoff;
  }
  return output;
}

// Undoes a clock offset in parts per million as the capture reports it: an input clock that
// runs fast by p ppm records every second of signal as 1 + p·10⁻⁶ seconds.
export function correctDrift(recording, clockPpm, rateRatio = 1) {
  return resample(recording, rateRatio * (1 + clockPpm * 1e-6));
}
