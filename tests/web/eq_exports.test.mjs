// The correction's files for other tools: known-good bytes, each format read back by the
// consuming side's own parser where one runs here (PipeWire's SPA-JSON reader, a YAML parser for
// CamillaDSP), and the generic filter text read as other programs write it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import {
  CORRECTION_FORMATS, correctionFile, filterChainArgs, parseFilterText, writeCamillaDsp, writeCamillaDspConfig,
  writeEasyEffectsPreset, writeFilterText, writePipeWireConfig, writePipeWireDropIn,
} from '../../web/lib/eq/exports.js';
import { realisedFilters } from '../../web/lib/eq/realised.js';
import { filtersResponseDb } from '../../web/lib/eq/biquad.js';
import { nullsText } from '../../web/lib/eq/nulls.js';
import { preampFor } from '../../web/lib/eq/headroom.js';

const fixtures = new URL('./fixtures/eq/', import.meta.url);
const fixture = (name) => readFileSync(new URL(name, fixtures), 'utf8');
const shared = JSON.parse(fixture('korrektur.json'));
const SINK = 'alsa_output.pci-0000_00_1f.3.analog-stereo';

// Left and right apart, and a sink name that would end a string or a block if written raw.
const apart = {
  sampleRate: 48000,
  preampDb: -3.1,
  left: [{ type: 'peaking', frequency: 47.5, gainDb: 2.5, q: 6 }, { type: 'lowshelf', frequency: 30, gainDb: 3, q: 0.71 }],
  right: [{ type: 'peaking', frequency: 71.2, gainDb: -9.4, q: 3.3 }],
};
const ODD_SINK = 'room "x" } ] \\ ende';
// Values finer than the fit writes, as an imported file may hold them: every format must carry
// them alike.
const fine = {
  sampleRate: 44100,
  preampDb: -6.25,
  left: [{ type: 'peaking', frequency: 47.53, gainDb: -6.25, q: 0.707 }, { type: 'highshelf', frequency: 12500, gainDb: -2.05, q: 0.9 }],
  right: [{ type: 'peaking', frequency: 47.53, gainDb: -6.25, q: 0.707 }, { type: 'highshelf', frequency: 12500, gainDb: -2.05, q: 0.9 }],
};

function withFile(name, text, read) {
  const folder = mkdtempSync(path.join(tmpdir(), 'vesmiro-eq-'));
  try {
    const file = path.join(folder, name);
    writeFileSync(file, text);
    return read(file);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// The consumers' own readers where they run here: PipeWire's SPA-JSON and a YAML parser.
const spaJson = (text) => JSON.parse(withFile('korrektur.conf', text, (file) => execFileSync('spa-json-dump', [file], { encoding: 'utf8' })));
const yaml = (text) => JSON.parse(withFile('camilladsp.yml', text, (file) => execFileSync('python3',
  ['-c', 'import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))', file], { encoding: 'utf8' })));

test('the writers produce the known-good files', () => {
  assert.equal(writeFilterText(shared), fixture('korrektur.txt'));
  assert.equal(writeEasyEffectsPreset(shared), fixture('korrektur-easyeffects.json'));
  assert.equal(writePipeWireDropIn(shared, { targetSink: SINK }), fixture('korrektur-pipewire.conf'));
  assert.equal(writeCamillaDsp(shared), fixture('korrektur-camilladsp.yml'));
  assert.equal(writeCamillaDspConfig(shared, { targetSink: SINK }), fixture('korrektur-camilladsp-komplett.yml'));
});

// The graph as PipeWire's own parser reads it: every link and port names a node of the graph,
// each channel runs preamp → sections in order, and the controls are the filter values.
function checkGraph(args, set, targetSink) {
  const graph = args['filter.graph'];
  const nodes = new Map(graph.nodes.map((node) => [node.name, node]));
  assert.equal(nodes.size, graph.nodes.length, 'node names are unique');
  const next = new Map((graph.links || []).map((link) => [link.output.split(':')[0], link.input.split(':')[0]]));
  for (const link of graph.links || []) {
    assert.ok(nodes.has(link.output.split(':')[0]) && link.output.endsWith(':Out'), link.output);
    assert.ok(nodes.has(link.input.split(':')[0]) && link.input.endsWith(':In'), link.input);
  }
  const labels = { peaking: 'bq_peaking', lowshelf: 'bq_lowshelf', highshelf: 'bq_highshelf' };
  ['left', 'right'].forEach((side, channel) => {
    let name = graph.inputs[channel].replace(/:In$/, '');
    // The preamp as a shelf at 0 Hz, which every release plays as a plain gain.
    assert.deepEqual(nodes.get(name), { type: 'builtin', name, label: 'bq_highshelf', control: { Freq: 0, Gain: set.preampDb } });
    for (const filter of set[side]) {
      name = next.get(name);
      const node = nodes.get(name);
      assert.equal(node.type, 'builtin');
      assert.equal(node.label, labels[filter.type]);
      assert.deepEqual(node.control, { Freq: filter.frequency, Q: filter.q, Gain: filter.gainDb });
    }
    assert.equal(graph.outputs[channel], `${name}:Out`);
  });
  assert.equal(args['audio.channels'], 2);
  assert.deepEqual(args['audio.position'], ['FL', 'FR']);
  assert.equal(args['capture.props']['media.class'], 'Audio/Sink');
  assert.equal(args['playback.props']['target.object'], targetSink);
}

test('PipeWire reads the drop-in and the configuration as the graph of the filter set', () => {
  for (const set of [shared, apart, fine]) {
    const dropIn = spaJson(writePipeWireDropIn(set, { targetSink: ODD_SINK }));
    assert.equal(dropIn['context.modules'].length, 1);
    const [module] = dropIn['context.modules'];
    assert.equal(module.name, 'libpipewire-module-filter-chain');
    checkGraph(module.args, set, ODD_SINK);

    const own = spaJson(writePipeWireConfig(set, { targetSink: SINK, nodeName: 'vesmiro_test' }));
    const filterChain = own['context.modules'].find((m) => m.name === 'libpipewire-module-filter-chain');
    checkGraph(filterChain.args, set, SINK);
    assert.equal(filterChain.args['capture.props']['node.name'], 'effect_input.vesmiro_test');
    assert.ok(own['context.modules'].some((m) => m.name === 'libpipewire-module-adapter'));
  }
  assert.equal(filterChainArgs(shared, { targetSink: SINK }).split('\n')[0], '{');
  for (const nodeName of ['', 'a b', 'x"y', 'ä']) {
    assert.throws(() => filterChainArgs(shared, { targetSink: SINK, nodeName }), /Name des Korrekturknotens/, nodeName);
  }
  assert.throws(() => filterChainArgs(shared, {}), /Ausgabegerät/);
});

// CamillaDSP is not packaged here: its files are checked against its documented rules (version
// 3): a configuration needs `devices` with samplerate, chunksize, and capture and playback with
// type, channels, device and format; every filter a pipeline step names is defined; a step's
// channels are a list.
const CAMILLA_FORMATS = ['S16LE', 'S24LE', 'S24LE3', 'S32LE', 'FLOAT32LE', 'FLOAT64LE'];

test('CamillaDSP gets a complete configuration and a fragment, filters defined before the pipeline uses them', () => {
  const types = { peaking: 'Peaking', lowshelf: 'Lowshelf', highshelf: 'Highshelf' };
  for (const set of [shared, apart, fine]) {
    const fragment = yaml(writeCamillaDsp(set));
    assert.deepEqual(Object.keys(fragment), ['filters', 'pipeline']);
    const config = yaml(writeCamillaDspConfig(set, { targetSink: ODD_SINK }));
    assert.deepEqual(Object.keys(config), ['devices', 'filters', 'pipeline']);
    assert.deepEqual({ filters: config.filters, pipeline: config.pipeline }, fragment);
    const { devices } = config;
    assert.equal(devices.samplerate, set.sampleRate);
    assert.ok(Number.isInteger(devices.chunksize) && devices.chunksize > 0);
    for (const [end, device] of [['capture', 'camilladsp.monitor'], ['playback', ODD_SINK]]) {
      assert.deepEqual(Object.keys(devices[end]).sort(), ['channels', 'device', 'format', 'type']);
      assert.deepEqual([devices[end].type, devices[end].channels, devices[end].device], ['Pulse', 2, device], end);
      assert.ok(CAMILLA_FORMATS.includes(devices[end].format), devices[end].format);
    }
    assert.match(writeCamillaDspConfig(set, { targetSink: SINK }), /pactl load-module module-null-sink sink_name=camilladsp /);

    assert.deepEqual(config.filters.vorverstaerkung, { type: 'Gain', parameters: { gain: set.preampDb, scale: 'dB' } });
    const perChannel = [[], []];
    for (const step of config.pipeline) {
      assert.equal(step.type, 'Filter');
      assert.ok(Array.isArray(step.channels) && step.channels.every((c) => c === 0 || c === 1), JSON.stringify(step));
      for (const name of step.names) {
        assert.ok(config.filters[name], `${name} is defined`);
        for (const channel of step.channels) perChannel[channel].push(config.filters[name]);
      }
    }
    ['left', 'right'].forEach((side, channel) => {
      const [gain, ...biquads] = perChannel[channel];
      assert.equal(gain.type, 'Gain');
      assert.deepEqual(biquads, set[side].map((f) => ({ type: 'Biquad',
        parameters: { type: types[f.type], freq: f.frequency, gain: f.gainDb, q: f.q } })));
    });
  }
  assert.throws(() => writeCamillaDspConfig(shared, {}), /Ausgabegerät/);
});

// Checked against EasyEffects 7.0 itself (loaded headless with `easyeffects -l`): it takes
// "equalizer" in the order as "equalizer#0" and reads that key; 6 reads "equalizer". Every band
// key is one 7.0 knows.
const EASY_BAND_KEYS = ['frequency', 'gain', 'mode', 'mute', 'q', 'slope', 'solo', 'type'];

test('the EasyEffects preset loads in EasyEffects 6 and 7 and keeps to their equalizer schema', () => {
  for (const set of [shared, apart, fine, { sampleRate: 48000, preampDb: 0, left: [], right: [] }]) {
    const { output } = JSON.parse(writeEasyEffectsPreset(set));
    assert.deepEqual(output.plugins_order, ['equalizer']);
    assert.deepEqual(output['equalizer#0'], output.equalizer);
    const eq = output.equalizer;
    assert.equal(eq['input-gain'], set.preampDb);
    assert.equal(eq['output-gain'], 0);
    assert.equal(eq.mode, 'IIR');
    assert.equal(eq['split-channels'], set === apart);
    const count = eq['num-bands'];
    assert.ok(count >= 1 && count <= 32);
    for (const side of ['left', 'right']) {
      const bands = Object.values(eq[side]);
      assert.deepEqual(Object.keys(eq[side]), Array.from({ length: count }, (_, i) => `band${i}`));
      for (const band of bands) {
        assert.deepEqual(Object.keys(band).sort(), EASY_BAND_KEYS);
        assert.equal(band.mode, 'APO (DR)');
        assert.ok(['Bell', 'Lo-shelf', 'Hi-shelf', 'Off'].includes(band.type), band.type);
        assert.ok(band.frequency >= 10 && band.frequency <= 24000 && band.q > 0 && band.q <= 100 && Math.abs(band.gain) <= 36);
      }
      const used = bands.filter((band) => band.type !== 'Off');
      assert.deepEqual(used.map((b) => [b.frequency, b.gain, b.q]), set[side].map((f) => [f.frequency, f.gainDb, f.q]));
    }
  }
});

test('filter text is read as Equalizer APO plays it, as REW, AutoEq and APO users write it', () => {
  const rew = parseFilterText(fixture('rew-generisch.txt'));
  const expected = [
    { type: 'peaking', frequency: 47.5, gainDb: -8.5, q: 5 },
    { type: 'peaking', frequency: 63, gainDb: -4, q: 3.2 },
    // "LS" names the corner: APO moves it up to the centre, the more the flatter the slope.
    { type: 'lowshelf', frequency: 37.06, gainDb: 2, q: 0.71 },
    { type: 'peaking', frequency: 118, gainDb: 3.5, q: 1.9 },
    // "HS 12dB": the steepest cookbook shelf (Q 1/√2), its corner moved down to the centre.
    { type: 'highshelf', frequency: 239.44, gainDb: -1.5, q: 0.707 },
  ];
  assert.deepEqual(rew.left, expected);
  assert.deepEqual(rew.right, expected);
  // No preamp in the file: the one that keeps the boosts from clipping.
  assert.equal(rew.preampDb, preampFor(expected));
  assert.ok(rew.preampDb < 0);

  const apo = parseFilterText(fixture('apo-config.txt'));
  assert.equal(apo.preampDb, -4.5);
  assert.deepEqual(apo.left, [
    { type: 'lowshelf', frequency: 40, gainDb: 3, q: 0.9 },
    { type: 'peaking', frequency: 52, gainDb: -9, q: 6 },
  ]);
  assert.deepEqual(apo.right, [
    // A third of an octave between the half-gain points.
    { type: 'peaking', frequency: 71, gainDb: -5.5, q: 4.362 },
    // 6 dB per octave: half the steepest slope.
    { type: 'highshelf', frequency: 8000, gainDb: -2, q: 0.499 },
  ]);

  // Channels by number, units joined to their numbers, a decimal comma beside a thousands
  // separator, a corner shelf without Q (APO's slope 0.9), preamps per channel that add up to
  // the same level, and a block for other speakers.
  assert.deepEqual(parseFilterText(fixture('apo-kanaele.txt')), {
    sampleRate: 48000,
    preampDb: -6.5,
    left: [{ type: 'peaking', frequency: 63, gainDb: -6, q: 4 }, { type: 'lowshelf', frequency: 90.92, gainDb: 4, q: 0.67 }],
    right: [{ type: 'peaking', frequency: 47.5, gainDb: -3.25, q: 2.5 }, { type: 'highshelf', frequency: 11806.25, gainDb: -2, q: 0.71 }],
  });

  const autoEq = parseFilterText(fixture('autoeq.txt'), { sampleRate: 44100 });
  assert.deepEqual([autoEq.sampleRate, autoEq.preampDb, autoEq.left.length], [44100, -6.2, 5]);
  assert.deepEqual(autoEq.left[0], { type: 'lowshelf', frequency: 105, gainDb: 5.5, q: 0.7 });
  assert.deepEqual(autoEq.right, autoEq.left);

  // One line each, as the programs write it, and the filter APO makes of it.
  const lines = [
    // The REW example: at 87.6 Hz in APO.
    ['Filter 3: ON LS Fc 80.0 Hz Gain 4.00 dB Q 0.80', { type: 'lowshelf', frequency: 87.59, gainDb: 4, q: 0.8 }],
    ['Filter: ON LSC Fc 80 Hz Gain 4 dB Q 0.8', { type: 'lowshelf', frequency: 80, gainDb: 4, q: 0.8 }],
    ['Filter: ON PK Fc 12,500 Hz Gain -3 dB Q 2', { type: 'peaking', frequency: 12500, gainDb: -3, q: 2 }],
    ['Filter: ON PK Fc 12,5 Hz Gain -3 dB Q 2', { type: 'peaking', frequency: 12.5, gainDb: -3, q: 2 }],
    ['Filter: ON PK Fc 1,250.5 Hz Gain -3 dB Q 2', { type: 'peaking', frequency: 1250.5, gainDb: -3, q: 2 }],
    ['Filter: ON PK Fc 1.25 kHz Gain -3,125 dB Q 5,000', { type: 'peaking', frequency: 1250, gainDb: -3.13, q: 5 }],
    ['Filter: ON PK Fc63Hz Gain-6dB Q4', { type: 'peaking', frequency: 63, gainDb: -6, q: 4 }],
  ];
  for (const [line, filter] of lines) assert.deepEqual(parseFilterText(line).left, [filter], line);
  // Filters for one channel only, by number.
  const sides = parseFilterText('Channel: 2\nFilter: ON PK Fc 63 Hz Gain -6 dB Q 4\n');
  assert.deepEqual([sides.left.length, sides.right.length], [0, 1]);

  for (const set of [shared, apart, fine]) {
    const back = parseFilterText(writeFilterText(set), { sampleRate: set.sampleRate });
    assert.deepEqual({ ...back }, { ...set });
  }
});

test('every format carries the same values to the same precision', () => {
  const values = (filters) => filters.map((f) => [f.frequency, f.gainDb, f.q]);
  const want = { preamp: fine.preampDb, left: values(fine.left) };

  const text = parseFilterText(writeFilterText(fine));
  const easy = JSON.parse(writeEasyEffectsPreset(fine)).output.equalizer;
  const graph = spaJson(writePipeWireDropIn(fine, { targetSink: SINK }))['context.modules'][0].args['filter.graph'];
  const camilla = yaml(writeCamillaDspConfig(fine, { targetSink: SINK }));
  const carriedBy = {
    text: { preamp: text.preampDb, left: values(text.left) },
    easyeffects: { preamp: easy['input-gain'], left: Object.values(easy.left).map((b) => [b.frequency, b.gain, b.q]) },
    pipewire: {
      preamp: graph.nodes[0].control.Gain,
      left: graph.nodes.filter((n) => /^eqL/.test(n.name)).map((n) => [n.control.Freq, n.control.Gain, n.control.Q]),
    },
    camilladsp: {
      preamp: camilla.filters.vorverstaerkung.parameters.gain,
      left: ['links_1', 'links_2', 'raum_1', 'raum_2'].filter((n) => camilla.filters[n])
        .map((n) => camilla.filters[n].parameters).map((p) => [p.freq, p.gain, p.q]),
    },
  };
  for (const [format, got] of Object.entries(carriedBy)) assert.deepEqual(got, want, format);
});

test('what cannot be taken over as APO plays it is named with its line and nothing is read', () => {
  const broken = [
    ['Preamp: -3 dB\nFilter 1: ON LP Fc 80 Hz Q 0.71\n', /^Zeile 2: Den Filtertyp „LP“/],
    ['Filter 1: ON PK Fc 6x3 Hz Gain -3 dB Q 2\n', /^Zeile 1: „6x3“ ist keine Zahl/],
    ['Preamp: -2 dB\nGraphicEQ: 25 0; 40 -3\n', /^Zeile 2: „GraphicEQ“ kann Vesmiro nicht übernehmen/],
    ['Filter 1: ON PK Fc 63 Hz Q 4\n', /^Zeile 1: Frequenz \(Fc\) und Verstärkung \(Gain\)/],
    ['Filter 1: ON PK Fc 63 Hz Gain -3 dB\n', /^Zeile 1: Es fehlt die Güte/],
    ['Filter 1: ON PK Fc 63 Hz Gain 24 dB Q 4\n', /^Zeile 1: Mehr als \+20 dB/],
    ['Filter 1: ON PK Fc 5 Hz Gain -3 dB Q 4\n', /^Zeile 1: Die Frequenz muss zwischen/],
    // A corner shelf near the top, moved above what any output plays.
    ['Filter 1: ON LS Fc 22000 Hz Gain 12 dB\n', /^Zeile 1: Die Frequenz muss zwischen/],
    ['Filter 1: ON PK Fc 63 Hz Gain -3 dB Q 4 Tiefe 2\n', /^Zeile 1: „TIEFE“ ist hier unbekannt/],
    ['Filter 3 ON PK Fc 63 Hz Gain -3 dB Q 4\r\n', /^Zeile 1: „Filter 3 ON PK Fc 63 Hz Gain -3 dB Q 4“ ist kein lesbarer Filter/],
    ['Filter 1: ON PK Fc 63 Hz Gain -3 dB Q 4\r\nFilter 4: EIN PK\r\n', /^Zeile 2: „Filter 4: EIN PK“ ist kein lesbarer Filter/],
    ['Preamp: viel\n', /^Zeile 1: „viel“ ist keine Zahl/],
    ['Filter 1: ON LS Fc 80 Hz Gain 3 dB BW Oct 1\n', /^Zeile 1: Einen Kuhschwanzfilter mit Bandbreite/],
    ['Filter 1: ON LSC 18 dB Fc 80 Hz Gain 3 dB\n', /^Zeile 1: Die Steilheit/],
    // APO gives the left channel its own preamp; one preamp serves both here.
    ['Preamp: -3 dB\nChannel: L\nPreamp: -2 dB\nChannel: all\nFilter 1: ON PK Fc 63 Hz Gain -3 dB Q 4\n',
      /^Zeile 3: Eine Vorverstärkung nur für einen Kanal .*links -5\.0 dB, rechts -3\.0 dB/],
    ['Filter Settings file\r\n\r\nNotes:leer\r\nFilter 1: ON None\r\n', /^In der Datei steht kein Filter/],
  ];
  for (const [text, message] of broken) {
    assert.throws(() => parseFilterText(text), (error) => error instanceof RangeError && message.test(error.message), JSON.stringify(text));
  }
});

test('the prediction of a set is what PipeWire plays: 0.3.65 shelves at Q 1/√2, at the output’s rate', () => {
  const set = parseFilterText('Preamp: -4 dB\nFilter: ON LS Fc 80.0 Hz Gain 4.00 dB Q 0.80\nFilter: ON HSC Fc 2000 Hz Gain 3 dB Q 1.5\n' +
    'Filter: ON PK Fc 16000 Hz Gain -6 dB Q 4\n');
  const grid = Float64Array.of(60, 87.6, 150, 1000, 2000, 4000, 15000);
  const unknown = realisedFilters(set, { sampleRate: 44100 });
  assert.equal(unknown.version, '0.3.65');
  assert.equal(unknown.set.sampleRate, 44100);
  assert.deepEqual(unknown.set.left.map((f) => f.q), [Math.SQRT1_2, Math.SQRT1_2, 4]);
  assert.deepEqual(unknown.set.left.map((f) => f.frequency), set.left.map((f) => f.frequency));
  const [note] = unknown.notes;
  assert.match(note, /^PipeWire 0\.3\.65 setzt Kuhschwänze nur mit der Güte 0,71 um/);
  assert.match(note, /Tiefenkuhschwanz bei 87,6 Hz mit Güte 0,80.*Höhenkuhschwanz bei 2000 Hz mit Güte 1,50/);
  assert.match(note, /meldet Vesmiro nicht; die Vorhersage gilt für 0\.3\.65 \(Debian 12\)/);
  // The shelf with Q 1.5 overshoots; the one the server plays does not, so the two differ by
  // more than a tenth of a dB where the note says they do.
  const asked = filtersResponseDb(set.left, grid, 44100);
  const heard = filtersResponseDb(unknown.set.left, grid, 44100);
  assert.ok(Math.max(...asked.map((v, i) => Math.abs(v - heard[i]))) > 0.5);
  // 44.1 kHz bends the 16 kHz cut's flank away from what 48 kHz predicts.
  const at48 = filtersResponseDb(set.left, grid, 48000);
  assert.ok(Math.abs(at48[6] - asked[6]) > 0.3, `${at48[6]} ${asked[6]}`);

  const stated = realisedFilters(set, { version: '0.3.65' });
  assert.doesNotMatch(stated.notes[0], /meldet Vesmiro nicht/);
  const newer = realisedFilters(set, { version: '1.2.7' });
  assert.deepEqual([newer.version, newer.notes, newer.set.left, newer.set.sampleRate], ['1.2.7', [], set.left, set.sampleRate]);
  // The fit's own shelves (Q 0.71) are the server's within rounding: no note.
  assert.deepEqual(realisedFilters(shared).notes, []);
});

test('each download carries the writer’s text under a name that is safe everywhere', () => {
  const cases = [
    ['text', 'Wohnzimmer', 'Raumkorrektur Wohnzimmer.txt', writeFilterText(shared)],
    ['easyeffects', 'Küche/oben', 'Raumkorrektur Küche_oben.json', writeEasyEffectsPreset(shared)],
    ['pipewire', '../..', 'Raumkorrektur _.conf', writePipeWireDropIn(shared, { targetSink: SINK })],
    ['camilladsp', '', 'Raumkorrektur.yml', writeCamillaDsp(shared)],
    ['camillaconfig', 'Bad', 'Raumkorrektur Bad CamillaDSP.yml', writeCamillaDspConfig(shared, { targetSink: SINK })],
  ];
  for (const [format, roomName, name, text] of cases) {
    const file = correctionFile(format, shared, { roomName, targetSink: SINK });
    assert.equal(file.name, name, format);
    assert.equal(file.text, text, format);
  }
  assert.throws(() => correctionFile('wav', shared), /Dateiformat kennt Vesmiro nicht/);
  assert.throws(() => correctionFile('constructor', shared), /Dateiformat kennt Vesmiro nicht/);
  for (const [format, kind] of Object.entries(CORRECTION_FORMATS)) {
    if (kind.needsOutput) assert.throws(() => correctionFile(format, shared, { roomName: 'x' }), /Ausgabegerät/, format);
    else assert.ok(correctionFile(format, shared).text, format);
  }
  assert.equal(nullsText([]), '');
  assert.match(nullsText([{ frequency: 89.8, depthDb: -21.4 }]), /: 90 Hz \(−21 dB\)\.$/);
});
