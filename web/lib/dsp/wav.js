// An impulse response as a 32-bit float WAV file, the form convolution engines and measurement
// programs read without losing the decay's quiet end to 16-bit rounding.
//
// Layout: RIFF/WAVE with a "fmt " chunk of format 3 (IEEE float) and the 18-byte form that
// non-PCM formats call for, a "fact" chunk with the frame count as those formats require, then
// "data" with little-endian float32 samples, channels interleaved.

const WAVE_FORMAT_IEEE_FLOAT = 3;
// The RIFF size field is 32 bits; a larger file cannot be described.
const MAX_DATA_BYTES = 0xffffffff - 50;

// channels: one Float32Array/Float64Array/array per channel, all of one length. Returns the
// file's bytes as a Uint8Array, ready for a Blob.
export function encodeFloatWav(channels, sampleRate) {
  const list = Array.isArray(channels) && channels.length && typeof channels[0] !== 'number'
    ? channels : [channels];
  const frames = list[0].length;
  if (list.some((c) => c.length !== frames)) throw new RangeError('Die Kanäle sind verschieden lang.');
  if (!(Number.isInteger(sampleRate) && sampleRate > 0)) throw new RangeError('Ungültige Abtastrate.');
  const count = list.length;
  const dataBytes = frames * count * 4;
  if (dataBytes > MAX_DATA_BYTES) throw new RangeError('Die Impulsantwort ist zu lang für eine WAV-Datei.');
  const bytes = new Uint8Array(58 + dataBytes);
  const view = new DataView(bytes.buffer);
  const tag = (offset, text) => {
    for (let i = 0; i < 4; i++) bytes[offset + i] = text.charCodeAt(i);
  };
  tag(0, 'RIFF');
  view.setUint32(4, bytes.length - 8, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  view.setUint32(16, 18, true);
  view.setUint16(20, WAVE_FORMAT_IEEE_FLOAT, true);
  view.setUint16(22, count, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * count * 4, true);
  view.setUint16(32, count * 4, true);
  view.setUint16(34, 32, true);
  view.setUint16(36, 0, true);
  tag(38, 'fact');
  view.setUint32(42, 4, true);
  view.setUint32(46, frames, true);
  tag(50, 'data');
  view.setUint32(54, dataBytes, true);
  let offset = 58;
  for (let n = 0; n < frames; n++) {
    for (let c = 0; c < count; c++) {
      view.setFloat32(offset, list[c][n], true);
      offset += 4;
    }
  }
  return bytes;
}
