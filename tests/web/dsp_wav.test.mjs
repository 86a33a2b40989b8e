// The impulse response as a float WAV file, read back by libsndfile, which audio programs on
// this system use to open such files.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { encodeFloatWav } from '../../web/lib/dsp/wav.js';

// Reads a sound file through libsndfile's C interface and prints its format and samples.
const SNDFILE_READER = `
import ctypes, ctypes.util, json, sys
lib = ctypes.CDLL(ctypes.util.find_library('sndfile') or 'libsndfile.so.1')
class Info(ctypes.Structure):
    _fields_ = [('frames', ctypes.c_int64), ('samplerate', ctypes.c_int), ('channels', ctypes.c_int),
                ('format', ctypes.c_int), ('sections', ctypes.c_int), ('seekable', ctypes.c_int)]
lib.sf_open.restype = ctypes.c_void_p
lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
lib.sf_readf_float.restype = ctypes.c_int64
lib.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_int64]
lib.sf_strerror.restype = ctypes.c_char_p
lib.sf_strerror.argtypes = [ctypes.c_void_p]
info = Info()
handle = lib.sf_open(sys.argv[1].encode(), 0x10, ctypes.byref(info))
if not handle:
    print(json.dumps({'error': lib.sf_strerror(None).decode()})); sys.exit(0)
buffer = (ctypes.c_float * (info.frames * info.channels))()
read = lib.sf_readf_float(handle, buffer, info.frames)
lib.sf_close.argtypes = [ctypes.c_void_p]
lib.sf_close(handle)
print(json.dumps({'frames': info.frames, 'rate': info.samplerate, 'channels': info.channels,
                  'format': info.format, 'read': read, 'samples': [float(v) for v in buffer]}))
`;

function readWithSndfile(bytes) {
  const folder = mkdtempSync(join(tmpdir(), 'vesmiro-wav-'));
  try {
    const path = join(folder, 'impuls.wav');
    writeFileSync(path, bytes);
    return JSON.parse(execFileSync('python3', ['-c', SNDFILE_READER, path], { encoding: 'utf8' }));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

let sndfileMissing = false;
try {
  execFileSync('python3', ['-c', "import ctypes, ctypes.util; ctypes.CDLL(ctypes.util.find_library('sndfile') or 'libsndfile.so.1')"]);
} catch {
  sndfileMissing = 'python3 or libsndfile is not installed';
}

const SF_FORMAT_WAV = 0x010000;
const SF_FORMAT_FLOAT = 0x0006;

test('libsndfile reads the float WAV with its rate, channels and every sample', { skip: sndfileMissing }, () => {
  const cases = [
    { name: 'mono impulse with a quiet tail and values above full scale', rate: 48000,
      channels: Float64Array.from({ length: 4801 }, (_, n) => (n === 100 ? 1.75 : Math.sin(n) * Math.exp(-n / 500))) },
    { name: 'stereo at 44.1 kHz', rate: 44100,
      channels: [Float32Array.from([0, 0.5, -0.25, 1e-9]), Float32Array.from([-1, 0, 0.125, -3e-7])] },
    { name: 'empty', rate: 96000, channels: new Float32Array(0) },
  ];
  for (const c of cases) {
    const read = readWithSndfile(encodeFloatWav(c.channels, c.rate));
    assert.equal(read.error, undefined, `${c.name}: ${read.error}`);
    const list = Array.isArray(c.channels) ? c.channels : [c.channels];
    assert.equal(read.rate, c.rate, c.name);
    assert.equal(read.channels, list.length, c.name);
    assert.equal(read.frames, list[0].length, c.name);
    assert.equal(read.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.name);
    read.samples.forEach((v, i) => {
      const want = Math.fround(list[i % list.length][Math.floor(i / list.length)]);
      assert.equal(v, want, `${c.name}: sample ${i}`);
    });
  }
});

test('channels of different lengths and a broken rate are refused', () => {
  assert.throws(() => encodeFloatWav([new Float32Array(3), new Float32Array(2)], 48000), RangeError);
  assert.throws(() => encodeFloatWav(new Float32Array(3), 0), RangeError);
  assert.throws(() => encodeFloatWav(new Float32Array(3), 44100.5), RangeError);
});
