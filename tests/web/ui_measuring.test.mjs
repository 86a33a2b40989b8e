// The measuring step as a user drives it: input and output picked from the sound server's
// lists, a calibration file taken for the input, a sweep played through a simulated loopback,
// several seats averaged into the room, and the files written from what landed there.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installPageDom, memoryStorage } from './ui_page_dom.mjs';

const windowTarget = installPageDom();
const { DevicePanel, DEVICE_TEXTS } = await import('../../web/app/devices.js');
const { MeasureView } = await import('../../web/app/measure_view.js');
const { RoomBook, roomFile, readVesmiroFile } = await import('../../web/lib/storage.js');
const { createIntentHandler } = await import('../../web/app/intents.js');
const { analysisIntentHandlers, ANALYSIS_INTENT_TEXTS } = await import('../../web/app/analysis_intents.js');
const { correctionIntentHandlers } = await import('../../web/app/correction_intents.js');
const { JUDGEMENT_TEXTS } = await import('../../web/lib/dsp/sweep_judgement.js');
const { sweepTimeAt, SWEEP_DEFAULTS } = await import('../../web/lib/dsp/sweep.js');
const { checkMeasurementOf } = await import('../../web/lib/eq/room_correction.js');
const { ANALYSIS_VIEWS } = await import('../../web/app/analysis_charts.js');
const { SEAT_TEXTS } = await import('../../web/app/seats_view.js');
const { deviationView, measurementCurves, seatKey } = await import('../../web/app/room_views.js');
const { FILE_TEXTS } = await import('../../web/app/measurement_files.js');
const { parseMeasurementText } = await import('../../web/lib/dsp/measurement_text.js');
const { levelAt } = await import('../../web/app/plot.js');
const { logFrequencyGrid } = await import('../../web/lib/dsp/analysis.js');

const RATE = 48000;
const MIC = { name: 'alsa_input.usb-mess', description: 'Messmikrofon USB', isDefault: false, channels: 1, rate: 48000 };
const BUILT_IN = { name: 'alsa_input.pci', description: 'Eingebautes Mikrofon', isDefault: true, channels: 2, rate: 44100 };
const SPEAKERS = { name: 'alsa_output.usb-dac', description: 'USB-Wandler', isDefault: false, channels: 2, rate: 48000 };
const HEADPHONES = { name: 'alsa_output.pci', description: 'Kopfhörer', isDefault: true, channels: 2, rate: 48000 };

// The program's capture engine with a loopback from output to input: what is played arrives
// `delay` samples later, scaled by `gain`, over a faint noise so no stretch is exactly silent.
// `dropout` ([from Hz, to Hz, dB]) lowers what arrives while the sweep passes those frequencies,
// as a capture on a busy machine that lost its level for a moment. The installed room
// correction is only a state here: the loopback plays through it unchanged.
function fakeProgram({ inputs = [MIC, BUILT_IN], outputs = [SPEAKERS, HEADPHONES] } = {}) {
  const listeners = new Map();
  const sent = [];
  const state = { inputs, outputs, delay: 96, gain: 0.5, recording: null, position: 0, dropout: null, correction: false };
  let seed = 7;
  const noise = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return (seed / 0x7fffffff - 0.5) * 1e-5;
  };
  const emit = (event) => queueMicrotask(() => {
    for (const listener of listeners.get('capture') || []) listener({ event: 'capture', ...event });
  });
  const grow = (length) => {
    const next = new Float32Array(length);
    next.set(state.recording);
    for (let n = state.recording.length; n < length; n++) next[n] = noise();
    state.recording = next;
  };
  const bridge = {
    sent,
    state,
    on(name, listener) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(listener);
      return () => listeners.set(name, listeners.get(name).filter((entry) => entry !== listener));
    },
    async request(message) {
      sent.push(message);
      if (message.action === 'audioDevices') {
        return { event: 'audioDevices', ok: true, inputs: state.inputs, outputs: state.outputs };
      }
      if (message.action === 'inputLevelGet') return { event: 'inputLevel', ok: true, device: message.device || 'Standard' };
      if (message.action === 'correction' && message.op === 'state') {
        return { event: 'correction', ok: true, server: 'pipewire', installed: state.correction };
      }
      return { ok: true };
    },
    send(message) {
      sent.push(message);
      if (message.action === 'captureStart') {
        state.recording = new Float32Array(0);
        grow(RATE);
        emit({ state: 'started', sampleRate: RATE, outputRate: RATE, device: message.device || 'Standard' });
        emit({ state: 'level', seconds: 1, peakDbfs: -60, rmsDbfs: -70 });
      } else if (message.action === 'playStart') {
        const pcm = new Int16Array(Uint8Array.from(Buffer.from(message.playback.left, 'base64')).buffer);
        const start = state.recording.length;
        grow(start + pcm.length + state.delay + RATE / 2);
        const [quietFrom, quietTo] = state.dropout
          ? state.dropout.slice(0, 2).map((hz) => Math.round((SWEEP_DEFAULTS.silenceBeforeSeconds + sweepTimeAt(hz)) * RATE))
          : [0, 0];
        const quiet = state.dropout ? Math.pow(10, state.dropout[2] / 20) : 1;
        for (let n = 0; n < pcm.length; n++) {
          const gain = n >= quietFrom && n < quietTo ? state.gain * quiet : state.gain;
          state.recording[start + state.delay + n] += gain * (pcm[n] / 32768);
        }
        const wanted = message.playback.output;
        const output = state.outputs.some((device) => device.name === wanted) ? wanted : HEADPHONES.name;
        emit({ state: 'playing', offsetSeconds: start / RATE, output });
        emit({ state: 'ended' });
      } else if (message.action === 'captureStop' && !message.discard) {
        const bytes = new Uint8Array(state.recording.buffer.slice(0));
        emit({ state: 'done', sampleRate: RATE, data: Buffer.from(bytes).toString('base64') });
      }
      return true;
    },
  };
  return bridge;
}

function page(program = fakeProgram()) {
  const storage = memoryStorage();
  let clock = 0;
  const book = new RoomBook({ storage, now: () => new Date(Date.UTC(2026, 0, 1, 0, 0, clock++)) });
  const devices = new DevicePanel({ bridge: program, storage, onMessage: () => {} });
  const view = { name: 'room', roomId: '', step: 'measure' };
  let intent = null;
  const measureView = new MeasureView({
    bridge: program, devices, book, onMessage: () => {},
    onMeasured: async (stored, result, replaces) => book.addMeasurement(view.roomId, stored, replaces),
    intent: (action, params) => intent(action, params),
  });
  measureView.pause.checked = false;
  measureView.setRole('measure');
  const room = book.createRoom('Studio');
  view.roomId = room.id;
  const context = {
    book, view, measureView, bridge: program, render: () => {},
    openRoom: (id) => {
      view.roomId = book.requireRoom(id).id;
      book.setActive(id);
      return book.room(id);
    },
    roomFor: (params, { required } = {}) => {
      if (params.id) return book.requireRoom(params.id);
      if (!book.room(view.roomId) && required) throw new Error('Bitte zuerst einen Raum anlegen oder öffnen.');
      return book.room(view.roomId);
    },
  };
  intent = createIntentHandler({ ...correctionIntentHandlers(context), ...analysisIntentHandlers(context) });
  return { program, book, devices, measureView, room, intent, storage };
}

function pickerValues(picker) {
  return picker.options.map((option) => option.value);
}

test('inputs and outputs come from the lists, a vanished choice falls back with a note and returns', async () => {
  const { program, devices } = page();
  await devices.refresh();
  const inputPicker = devices.element.find('eingang-liste');
  const outputPicker = devices.element.find('ausgang-liste');
  assert.equal(inputPicker.hidden, false);
  assert.deepEqual(pickerValues(inputPicker), ['', MIC.name, BUILT_IN.name]);
  assert.match(inputPicker.options[0].textContent, /^Standardeingang: Eingebautes Mikrofon \(2 Kanäle, 44,1 kHz\)$/);
  assert.equal(inputPicker.options[1].textContent, 'Messmikrofon USB (1 Kanal, 48 kHz)');

  inputPicker.value = MIC.name;
  inputPicker.dispatchEvent(new Event('change'));
  outputPicker.value = SPEAKERS.name;
  outputPicker.dispatchEvent(new Event('change'));
  assert.equal(devices.deviceName, MIC.name);
  assert.equal(devices.outputName, SPEAKERS.name);
  assert.equal(devices.calibrationInput, MIC.name);

  // Both are unplugged: the sound server says so, and the page asks again.
  program.state.inputs = [BUILT_IN];
  program.state.outputs = [HEADPHONES];
  windowTarget.dispatchEvent(new Event('vesmiro-audio-devices'));
  await new Promise((resolve) => setTimeout(resolve, 10));
  const note = devices.element.find('geraete-hinweis');
  assert.equal(devices.deviceName, '');
  assert.equal(devices.outputName, '');
  assert.equal(devices.calibrationInput, BUILT_IN.name, 'the default input\'s calibration applies meanwhile');
  assert.equal(note.hidden, false);
  assert.equal(note.textContent, `${DEVICE_TEXTS.inputGone(MIC.name)} ${DEVICE_TEXTS.outputGone(SPEAKERS.name)}`);
  assert.equal(inputPicker.value, '');

  // Plugged in again: the choice was kept.
  program.state.inputs = [MIC, BUILT_IN];
  program.state.outputs = [SPEAKERS, HEADPHONES];
  await devices.refresh();
  assert.equal(devices.deviceName, MIC.name);
  assert.equal(devices.outputName, SPEAKERS.name);
  assert.equal(note.hidden, true);

  // A typed name the lists do not show is used as typed and never counts as vanished.
  const typed = devices.element.find('eingang');
  typed.value = 'hw:CARD=Mess,DEV=0';
  typed.dispatchEvent(new Event('change'));
  await devices.refresh();
  assert.equal(devices.deviceName, 'hw:CARD=Mess,DEV=0');
  assert.equal(inputPicker.options.at(-1).textContent, 'Eigener Name (unten eingetragen)');
  assert.equal(note.hidden, true);

  // The program played elsewhere than chosen: the note says so.
  program.state.outputs = [HEADPHONES];
  devices.onCapture({ state: 'playing', output: HEADPHONES.name });
  assert.equal(note.textContent, DEVICE_TEXTS.outputGone(SPEAKERS.name));
  assert.throws(() => devices.chooseOutput('gibt-es-nicht'), { message: DEVICE_TEXTS.outputUnknown('gibt-es-nicht') });

  // Without lists (an older program) the typed name alone works, as before.
  program.request = async () => ({ ok: false, message: 'Nicht unterstützt' });
  await devices.refresh();
  assert.equal(inputPicker.hidden, true);
  assert.equal(devices.deviceName, 'hw:CARD=Mess,DEV=0');
});

test('a measurement plays to the chosen output, takes the input\'s calibration out and keeps its figures', async () => {
  const { program, devices, measureView, book, room, intent } = page();
  await devices.refresh();
  await devices.chooseInput(MIC.name, { listed: true });
  devices.chooseOutput(SPEAKERS.name);
  // The microphone reads 3 dB high above 10 kHz; its file is as the makers write it.
  const calibration = '"Sens Factor =-1.378dB, AGain =18dB, SERNO: 7000001"\r\n'
    + '10\t0\r\n9000\t0\r\n10000\t3\r\n20000\t3\r\n\r\n';
  const imported = await intent('importCalibration', { name: 'mic-7000001.txt', text: calibration });
  assert.deepEqual(imported, { ok: true, input: MIC.name, file: 'mic-7000001.txt', points: 4 });
  assert.match(measureView.calibration.summary.textContent, /Seriennummer 7000001/);

  const measurement = await measureView.measure();
  const play = program.sent.find((message) => message.action === 'playStart');
  assert.equal(play.playback.output, SPEAKERS.name);
  assert.equal(measurement.output, SPEAKERS.name);
  const curve = { frequencies: measurement.frequencies, levels: measurement.levels };
  const reference = levelAt(curve, 1000);
  for (const frequency of [12000, 16000]) {
    const drop = levelAt(curve, frequency) - reference;
    assert.ok(Math.abs(drop + 3) < 0.1, `${frequency} Hz: ${drop.toFixed(3)} dB`);
  }
  assert.equal(measurement.calibration.file, 'mic-7000001.txt');
  assert.equal(measurement.calibration.input, MIC.name);
  assert.equal(measurement.phase.length, measurement.frequencies.length);
  // A pure delay: the phase with the delay taken out is flat.
  assert.ok(Math.abs(levelAt({ frequencies: measurement.frequencies, levels: measurement.phase }, 1000)) < 2);
  assert.equal(measurement.reverberation.length, 8);
  assert.deepEqual(measurement.reverberation.map((band) => band.centre), [63, 125, 250, 500, 1000, 2000, 4000, 8000]);
  // No room: every figure is marked with its reason, none is a number.
  assert.ok(measurement.reverberation.every((band) => band.t30.seconds === null && band.t30.reason));
  assert.deepEqual(measurement.distortion.harmonics.map((h) => h.order), [2, 3, 4, 5]);

  // Every view of the measurement is drawn, and the frequency views say the calibration applied.
  for (const { id } of ANALYSIS_VIEWS) {
    assert.deepEqual(await intent('showAnalysis', { id: room.id, step: id }), { ok: true, id: room.id, step: id });
    assert.doesNotMatch(measureView.analysis.notes.textContent, /lässt sich aus dieser Messung nicht berechnen/, id);
  }
  await intent('showAnalysis', { step: 'wasserfall' });
  assert.match(measureView.analysis.notes.textContent, /Kalibrierung: mic-7000001\.txt angewandt/);
  assert.equal((await intent('showAnalysis', { step: 'polar' })).ok, false);

  // The calibration is kept with the rooms and survives a restart of the page.
  const reread = new RoomBook({ storage: book.storage });
  assert.equal(reread.calibration(MIC.name).serial, '7000001');
  assert.deepEqual(await intent('removeCalibration', {}), { ok: true, input: MIC.name });
  assert.equal(new RoomBook({ storage: book.storage }).calibration(MIC.name), null);
  assert.equal((await intent('removeCalibration', {})).ok, false);
  // A file that is not a calibration leaves nothing behind and names the line.
  const refused = await intent('importCalibration', { name: 'x.txt', text: '20 1\n10 2\n' });
  assert.equal(refused.ok, false);
  assert.match(refused.message, /Zeile 2/);
  assert.equal(book.calibration(MIC.name), null);
});

test('seats are measured into one set stored as the room\'s average, and the files carry every figure', async () => {
  const { program, measureView, book, room, intent } = page();
  const gains = [0.5, 0.25, 1];
  const answers = [];
  for (const gain of gains) {
    program.state.gain = gain;
    program.state.delay += 48;
    answers.push(await intent('addSeat', { id: room.id }));
  }
  assert.deepEqual(answers.map((answer) => answer.seats), [1, 2, 3]);
  assert.ok(answers.every((answer) => answer.ok));
  const stored = book.room(room.id).measurements;
  assert.equal(stored.length, 1, 'each seat replaces the set\'s previous average');
  const set = stored[0];
  assert.equal(set.id, answers[2].measurement);
  assert.equal(set.seats.count, 3);
  // Flat seats at −6, −12 and 0 dB: the power mean is 10·log10((0.25 + 0.0625 + 1) / 3).
  const want = 10 * Math.log10((0.25 + 0.0625 + 1) / 3);
  const base = levelAt({ frequencies: set.frequencies, levels: set.levels }, 1000);
  const lowest = levelAt({ frequencies: set.frequencies, levels: set.seats.lowest }, 1000);
  const highest = levelAt({ frequencies: set.frequencies, levels: set.seats.highest }, 1000);
  assert.ok(Math.abs(highest - lowest - 12) < 0.2, `spread ${highest - lowest}`);
  assert.ok(Math.abs(base - highest - want) < 0.2, `power mean ${base - highest} against ${want}`);
  // The vector average after aligning the direct sounds is the mean amplitude, 20·log10(1.75/3).
  const vector = levelAt({ frequencies: set.frequencies, levels: set.seats.vector }, 1000);
  assert.ok(Math.abs(vector - highest - 20 * Math.log10(1.75 / 3)) < 0.2, `vector ${vector - highest}`);
  assert.ok(Math.abs(set.seats.offsetsMs[1] - 1) < 0.05);

  // The room file carries the curves and beside them every derived figure.
  book.updateRoom(room.id, (entry) => {
    entry.aufmass = { laenge: 5, breite: 4, hoehe: 2.5, daempfung: 'wohnlich' };
  });
  const file = JSON.parse(roomFile(book.room(room.id)).text);
  assert.equal(file.figures.modes[0].frequency, 34.32);
  assert.equal(file.figures.modes[0].label, 'Länge 1');
  assert.deepEqual(file.figures.sabine.bands.map((band) => band.centre), [63, 125, 250, 500, 1000, 2000, 4000, 8000]);
  const inFile = file.room.measurements[0];
  assert.equal(inFile.reverberation[0].centre, 63);
  assert.ok(inFile.distortion.frequencies.length > 20);
  assert.equal(readVesmiroFile(JSON.stringify(file)).kind, 'room');

  // A tenth seat is refused before anything plays.
  for (let seat = 3; seat < 9; seat++) await measureView.addSeat();
  const played = program.sent.filter((message) => message.action === 'playStart').length;
  const tenth = await intent('addSeat', {});
  assert.deepEqual(tenth, { ok: false, message: SEAT_TEXTS.full });
  assert.equal(program.sent.filter((message) => message.action === 'playStart').length, played);
  assert.equal((await intent('addSeat', { step: 'new' })).seats, 1);
  assert.equal(book.room(room.id).measurements.length, 2, 'a new set leaves the last one in the room');
});

test('a measurement leaves as exchange text and WAV, and other programs\' text comes back as an overlay', async () => {
  const { measureView, book, room, intent } = page();
  const measurement = await measureView.measure();
  const text = await intent('exportMeasurement', { id: room.id, step: 'text' });
  assert.equal(text.ok, true);
  assert.equal(text.name, `Studio – ${measurement.name.replace(/[:]/g, ' ')}.txt`);
  const parsed = parseMeasurementText(text.text);
  assert.deepEqual(Array.from(parsed.frequencies), measurement.frequencies);
  assert.deepEqual(Array.from(parsed.db), measurement.levels);
  assert.ok(parsed.comments.includes('Vesmiro – Studio'));

  const wav = await intent('exportMeasurement', { step: 'wav', name: measurement.id });
  const bytes = Buffer.from(wav.base64, 'base64');
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.readUInt16LE(20), 3, 'IEEE float');
  assert.equal(bytes.readUInt32LE(24), RATE);
  // The direct sound sits 10 ms in, as the file's reader expects it near the start.
  const samples = new Float32Array(bytes.buffer.slice(bytes.byteOffset + 58, bytes.byteOffset + bytes.length));
  let peak = 0;
  samples.forEach((v, i) => { if (Math.abs(v) > Math.abs(samples[peak])) peak = i; });
  assert.equal(peak, 480);

  const failures = [
    [{ step: 'mp3' }, FILE_TEXTS.unknownKind],
    [{ name: 'gibt-es-nicht' }, FILE_TEXTS.noSuchMeasurement('gibt-es-nicht')],
  ];
  for (const [params, message] of failures) {
    assert.deepEqual(await intent('exportMeasurement', params), { ok: false, message }, JSON.stringify(params));
  }
  // A measurement from a stored room has no impulse in memory.
  const old = book.addMeasurement(room.id, { ...measurement, id: 'alt', name: 'Alt' });
  assert.deepEqual(await intent('exportMeasurement', { step: 'wav', name: old.id }), { ok: false, message: FILE_TEXTS.noImpulse });

  const frd = '* Lautsprecher\n20 80.5 -10\n1000 85 0\n20000 82.25 12\n';
  const overlay = await intent('importMeasurement', { id: room.id, name: 'Box.frd', text: frd });
  assert.deepEqual({ ...overlay, overlay: undefined }, { ok: true, id: room.id, overlay: undefined, name: 'Box', points: 3 });
  assert.deepEqual(book.room(room.id).overlays[0].levels, [80.5, 85, 82.25]);
  const falling = await intent('importMeasurement', { name: 'x.txt', text: '100 1\n50 2\n' });
  assert.equal(falling.ok, false);
  assert.match(falling.message, /Zeile 2 .*steigt die Frequenz nicht/);
  assert.equal(book.room(room.id).overlays.length, 1);
  assert.deepEqual(await intent('removeOverlay', { name: 'Box' }), { ok: true, id: room.id, overlay: overlay.overlay });
  assert.equal((await intent('removeOverlay', { name: 'Box' })).message, FILE_TEXTS.noSuchOverlay('Box'));
});

test('the room\'s plot says which calibration applied, draws a set\'s spread and marks the modes', async () => {
  const { measurementCurves, plotNotes, roomModeMarkers } = await import('../../web/app/room_views.js');
  const frequencies = [20, 100, 1000];
  const set = { name: 'Satz', frequencies, levels: [0, 0, 0],
    seats: { count: 3, lowest: [-3, -3, -3], highest: [2, 2, 2] }, calibration: { file: 'mic.txt' } };
  const curves = measurementCurves(set, 0);
  assert.deepEqual(curves.map((curve) => [curve.label, Boolean(curve.dashed)]),
    [['Satz', false], ['Satz: tiefster Platz', true], ['Satz: höchster Platz', true]]);
  assert.deepEqual(plotNotes([set, { name: 'Einzeln', frequencies, levels: [0, 0, 0] }]), [
    'Kalibrierung: mic.txt angewandt',
    'Satz: Leistungsmittel aus 3 Hörplätzen; gestrichelt der tiefste und der höchste Platz.',
  ]);
  const cases = [
    [{ laenge: 5, breite: 4, hoehe: 2.5 }, 'Mode 34,3 Hz: Länge 1 (axial)'],
    [{ laenge: 5, breite: 4 }, undefined],
    [{ laenge: 5000, breite: 4, hoehe: 2.5 }, undefined],
  ];
  for (const [aufmass, first] of cases) {
    assert.equal(roomModeMarkers({ aufmass })[0]?.label, first, JSON.stringify(aufmass));
  }
});

async function until(done) {
  for (let tries = 0; tries < 400 && !done(); tries++) await new Promise((resolve) => setTimeout(resolve, 5));
  assert.ok(done(), 'the page finished what was clicked');
}

test('a seat with a dropout is refused and measured again, and each seat is shown and removed on its own', async () => {
  const { program, measureView, book, room, intent } = page();
  for (const gain of [0.5, 0.25]) {
    program.state.gain = gain;
    await intent('addSeat', { id: room.id });
  }
  const two = book.room(room.id).measurements[0];
  program.state.gain = 1;
  program.state.dropout = [20, 2000, -45];
  const refused = await intent('addSeat', {});
  assert.equal(refused.ok, false);
  assert.match(refused.message, /^In der Aufnahme fehlt ein Stück: Von 20 Hz bis 1,\d kHz liegt sie \d+ dB unter dem Rest/);
  assert.ok(refused.message.endsWith(JUDGEMENT_TEXTS.again), refused.message);
  assert.deepEqual(book.room(room.id).measurements, [two], 'the stored set stays as it was');
  assert.equal(measureView.seats.seats.length, 2, 'and so does the set in memory');
  // The page says what is wrong and offers to measure that seat again, into the same set.
  assert.equal(measureView.error.hidden, false);
  assert.equal(measureView.error.textContent, `${refused.message}Erneut messen`);
  program.state.dropout = null;
  measureView.error.all('button')[0].click();
  await until(() => book.room(room.id).measurements[0].seats.count === 3);
  const three = book.room(room.id).measurements[0];
  assert.equal(three.seats.curves.length, 3);

  // Each seat on its own in the plot, when chosen.
  const key = seatKey(three.id, 2);
  const labels = (selected) => measurementCurves(three, 6, selected).map((curve) => curve.label);
  assert.equal(labels(new Set()).length, 3);
  assert.deepEqual(labels(new Set([key])).slice(3), [`${three.name}: Hörplatz 2`]);

  // The quiet seat 2 leaves: the set is recomputed from the seats in memory, vector included.
  const removed = await intent('removeSeat', { id: room.id, name: '2' });
  assert.deepEqual(removed, { ok: true, id: room.id, measurement: three.id, seats: 2 });
  const kept = book.room(room.id).measurements[0];
  assert.match(kept.name, /^2 Hörplätze /);
  const at1k = (levels) => levelAt({ frequencies: kept.frequencies, levels }, 1000);
  // Flat seats at −6 and 0 dB: the power mean is 10·log10((0.25 + 1) / 2) below the louder.
  assert.ok(Math.abs(at1k(kept.levels) - at1k(kept.seats.highest) - 10 * Math.log10(1.25 / 2)) < 0.2);
  assert.ok(Math.abs(at1k(kept.seats.highest) - at1k(kept.seats.lowest) - 6) < 0.2);
  assert.ok(Math.abs(at1k(kept.seats.vector) - at1k(kept.seats.highest) - 20 * Math.log10(1.5 / 2)) < 0.2);
  assert.equal(kept.seats.offsetsMs.length, 2);
  assert.equal(measureView.seats.seats.length, 2, 'the next seat continues the set without it');

  // An older set, no longer in memory ("Neuer Satz"), is recomputed from its stored curves;
  // what needs the seats' phases leaves, the rest stays.
  measureView.newSetButton.click();
  const byName = await intent('removeSeat', { id: room.id, name: `${kept.name}#1` });
  assert.equal(byName.seats, 1);
  const older = book.room(room.id).measurements.find((m) => m.id === kept.id);
  assert.equal(older.seats.vector, undefined);
  assert.deepEqual(older.seats.curves, [kept.seats.curves[1]]);
  assert.deepEqual(older.seats.lowest, kept.seats.curves[1]);
  assert.ok(older.levels.every((v, i) => Math.abs(v - kept.seats.curves[1][i]) < 0.011));
  assert.deepEqual(older.reverberation, kept.reverberation);
  assert.deepEqual(older.seats.offsetsMs, [0]);

  const single = book.addMeasurement(room.id, { name: 'Einzeln', frequencies: [20, 100], levels: [0, 0] });
  const old = book.addMeasurement(room.id, { name: 'Alt', frequencies: [20, 100], levels: [0, 0],
    seats: { count: 2, lowest: [0, 0], highest: [1, 1] } });
  const refusals = [
    [`${older.id}#1`, SEAT_TEXTS.lastSeat],
    [`${older.id}#3`, SEAT_TEXTS.noSuchSeat(3, 1)],
    ['zwei', ANALYSIS_INTENT_TEXTS.seatName],
    [`${single.id}#1`, SEAT_TEXTS.notASet],
    [`${old.id}#1`, SEAT_TEXTS.noCurves],
  ];
  for (const [name, message] of refusals) {
    assert.deepEqual(await intent('removeSeat', { id: room.id, name }), { ok: false, message }, name);
  }
  assert.deepEqual(book.room(room.id).measurements.find((m) => m.id === older.id), older, 'a refusal changes nothing');
});

test('the check step measures through the applied correction, and a broken check is never kept', async () => {
  const { program, measureView, book, room } = page();
  measureView.setRole('check');
  const plays = () => program.sent.filter((message) => message.action === 'playStart');
  // A correction applied: a cut of 6 dB at 50 Hz on the room's flat measurement.
  const frequencies = Array.from(logFrequencyGrid(), (f) => Number(f.toPrecision(6)));
  const measured = book.addMeasurement(room.id, { role: 'measure', name: 'Messung', sampleRate: RATE, frequencies,
    levels: frequencies.map(() => -6) });
  const filterSet = { sampleRate: RATE, preampDb: 0, left: [{ type: 'peaking', frequency: 50, gainDb: -6, q: 2 }] };
  filterSet.right = filterSet.left;
  book.updateRoom(room.id, (stored) => {
    stored.settings = { ...stored.settings, correction: { settings: { leftId: measured.id }, applied: { at: '2000-01-01T00:00:00Z', filterSet } } };
  });
  // Installed no longer (removed outside the page): refused before anything sounds.
  const count = plays().length;
  await assert.rejects(measureView.check(), { message: /keine Korrektur eingeschaltet/ });
  assert.equal(plays().length, count);
  assert.equal(measureView.error.hidden, false);

  program.state.correction = true;
  program.state.dropout = [20, 2000, -45];
  await assert.rejects(measureView.check(), { message: /fehlt ein Stück/ });
  assert.equal(plays().at(-1).playback.throughCorrection, true);
  assert.equal(checkMeasurementOf(book.room(room.id)), null, 'the broken check is not stored as the check');
  assert.match(deviationView(book.room(room.id)).textContent, /nachher–/, 'nor shown as the room after');

  program.state.dropout = null;
  measureView.error.all('button')[0].click();
  await until(() => checkMeasurementOf(book.room(room.id)));
  const check = checkMeasurementOf(book.room(room.id));
  assert.equal(check.throughCorrection, true);
  assert.equal(plays().at(-1).playback.throughCorrection, true);
});
