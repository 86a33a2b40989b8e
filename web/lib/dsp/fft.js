// Radix-2 fast Fourier transform on separate real and imaginary arrays. Measurements need
// transforms of a few million points, so the transform works in place on Float64Arrays and
// caches its twiddle factors per size.

const twiddleCache = new Map();

// The twiddle factors of every stage, one after another: the stage whose butterflies span
// `half` points reads its `half` factors from index half − 1 on. Each stage then walks its
// factors in order instead of striding through one table of the whole size, which at a million
// points misses the cache on nearly every read. All stages together take n − 1 entries.
function twiddles(size) {
  let table = twiddleCache.get(size);
  if (!table) {
    table = { cos: new Float64Array(Math.max(1, size - 1)), sin: new Float64Array(Math.max(1, size - 1)) };
    for (let half = 1; half < size; half <<= 1) {
      for (let k = 0; k < half; k++) {
        const angle = (-Math.PI * k) / half;
        table.cos[half - 1 + k] = Math.cos(angle);
        table.sin[half - 1 + k] = Math.sin(angle);
      }
    }
    // Only a handful of sizes occur in one session; keeping them all is cheap.
    twiddleCache.set(size, table);
  }
  return table;
}

export function isPowerOfTwo(n) {
  return Number.isInteger(n) && n > 0 && (n & (n - 1)) === 0;
}

export function nextPowerOfTwo(n) {
  let size = 1;
  while (size < n) size *= 2;
  return size;
}

// Forward transform (sign −1 in the exponent) when inverse is false; the inverse transform
// includes the 1/N scaling so that fft followed by its inverse gives the input back.
export function fft(re, im, inverse = false) {
  const n = re.length;
  if (!isPowerOfTwo(n) || im.length !== n) {
    throw new RangeError('FFT size must be a power of two and both arrays equally long');
  }
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      let t = re[i]; re[i] = re[j]; re[j] = t;
      t = im[i]; im[i] = im[j]; im[j] = t;
    }
  }
  const { cos, sin } = twiddles(n);
  const sign = inverse ? -1 : 1;
  // The first stage's only factor is 1: plain sums and differences.
  for (let a = 0; a + 1 < n; a += 2) {
    const xr = re[a + 1];
    const xi = im[a + 1];
    re[a + 1] = re[a] - xr;
    im[a + 1] = im[a] - xi;
    re[a] += xr;
    im[a] += xi;
  }
  for (let length = 4; length <= n; length <<= 1) {
    const half = length >> 1;
    const base = half - 1;
    for (let start = 0; start < n; start += length) {
      for (let k = 0; k < half; k++) {
        const wr = cos[base + k];
        const wi = sign * sin[base + k];
        const a = start + k;
        const b = a + half;
        const xr = re[b] * wr - im[b] * wi;
        const xi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
  if (inverse) {
    for (let i = 0; i < n; i++) {
      re[i] /= n;
      im[i] /= n;
    }
  }
}

// Spectrum of a real signal, zero-padded to size. Returns the full complex arrays; callers use
// bins 0 … size/2.
export function realFFT(signal, size) {
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  const count = Math.min(signal.length, size);
  for (let k = 0; k < count; k++) re[k] = signal[k];
  fft(re, im);
  return { re, im };
}

// Real part of the inverse transform of a spectrum that is Hermitian by construction.
export function inverseRealFFT(re, im) {
  const r = Float64Array.from(re);
  const i = Float64Array.from(im);
  fft(r, i, true);
  return r;
}
