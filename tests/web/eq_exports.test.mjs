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
  correctionFile, filterChainArgs, parseFilterText, writeCamillaDsp, writeEasyEffectsPreset, writeFilterText,
  writePipeWireConfig, writePipeWireDropIn,
} from '../../web/lib/eq/exports.js';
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

test('the writers produce the known-good files', () => {
  assert.equal(writeFilterText(shared), fixture('korrektur.txt'));
  assert.equal(writeEasyEffectsPreset(shared), fixture('korrektur-easyeffects.json'));
  assert.equal(writePipeWireDropIn(shared, { targetSink: SINK }), fixture('korrektur-pipewire.conf'));
  assert.equal(writeCamillaDsp(shared), fixture('korrektur-camilladsp.yml'));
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
    let name = graph.inputs[channel].replace(/:In 1$/, '');
    const preamp = nodes.get(name);
    assert.equal(preamp.label, 'mixer');
    assert.ok(Math.abs(20 * Math.log10(preamp.control['Gain 1']) - set.preampDb) < 1e-5);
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
  for (const set of [shared, apart]) {
    const dropIn = JSON.parse(withFile('korrektur.conf', writePipeWireDropIn(set, { targetSink: ODD_SINK }),
      (file) => execFileSync('spa-json-dump', [file], { encoding: 'utf8' })));
    assert.equal(dropIn['context.modules'].length, 1);
    const [module] = dropIn['context.modules'];
    assert.equal(module.name, 'libpipewire-module-filter-chain');
    checkGraph(module.args, set, ODD_SINK);

    const own = JSON.parse(withFile('korrektur.conf', writePipeWireConfig(set, { targetSink: SINK, nodeName: 'vesmiro_test' }),
      (file) => execFileSync('spa-json-dump', [file], { encoding: 'utf8' })));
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

test('CamillaDSP gets filters defined before the pipeline uses them, per channel where they differ', () => {
  const yaml = (text) => JSON.parse(withFile('camilladsp.yml', text, (file) => execFileSync('python3',
    ['-c', 'import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))', file], { encoding: 'utf8' })));
  const types = { peaking: 'Peaking', lowshelf: 'Lowshelf', highshelf: 'Highshelf' };
  for (const set of [shared, apart]) {
    const config = yaml(writeCamillaDsp(set));
    assert.deepEqual(Object.keys(config), ['filters', 'pipeline']);
    assert.deepEqual(config.filters.vorverstaerkung, { type: 'Gain', parameters: { gain: set.preampDb, scale: 'dB' } });
    const perChannel = [[], []];
    for (const step of config.pipeline) {
      assert.equal(step.type, 'Filter');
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
});

test('the EasyEffects preset keeps to its equalizer schema', () => {
  for (const set of [shared, apart, { sampleRate: 48000, preampDb: 0, left: [], right: [] }]) {
    const { output } = JSON.parse(writeEasyEffectsPreset(set));
    assert.deepEqual(output.plugins_order, ['equalizer#0']);
    const eq = output['equalizer#0'];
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
        assert.equal(band.mode, 'APO (DR)');
        assert.ok(['Bell', 'Lo-shelf', 'Hi-shelf', 'Off'].includes(band.type), band.type);
        assert.ok(band.frequency >= 10 && band.frequency <= 24000 && band.q > 0 && band.q <= 100 && Math.abs(band.gain) <= 36);
      }
      const used = bands.filter((band) => band.type !== 'Off');
      assert.deepEqual(used.map((b) => [b.frequency, b.gain, b.q]), set[side].map((f) => [f.frequency, f.gainDb, f.q]));
    }
  }
});

test('filter text written by other programs is read, and ours reads back as it was', () => {
  const rew = parseFilterText(fixture('rew-generisch.txt'));
  const expected = [
    { type: 'peaking', frequency: 47.5, gainDb: -8.5, q: 5 },
    { type: 'peaking', frequency: 63, gainDb: -4, q: 3.2 },
    { type: 'lowshelf', frequency: 35, gainDb: 2, q: 0.71 },
    { type: 'peaking', frequency: 118, gainDb: 3.5, q: 1.9 },
    // "HS 12dB": the steepest cookbook shelf, Q 1/√2.
    { type: 'highshelf', frequency: 250, gainDb: -1.5, q: 0.71 },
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
    { type: 'peaking', frequency: 71, gainDb: -5.5, q: 4.36 },
    // 6 dB per octave: half the steepest slope.
    { type: 'highshelf', frequency: 8000, gainDb: -2, q: 0.5 },
  ]);

  for (const set of [shared, apart]) {
    const back = parseFilterText(writeFilterText(set));
    assert.deepEqual({ ...back }, { ...set });
  }
});

test('what cannot be taken over is named with its line and nothing is read', () => {
  const broken = [
    ['Preamp: -3 dB\nFilter 1: ON LP Fc 80 Hz Q 0.71\n', /Zeile 2: Den Filtertyp „LP“/],
    ['Filter 1: ON PK Fc 6x3 Hz Gain -3 dB Q 2\n', /Zeile 1: „6x3“ ist keine Zahl/],
    ['Preamp: -2 dB\nGraphicEQ: 25 0; 40 -3\n', /Zeile 2: „GraphicEQ“ kann Vesmiro nicht übernehmen/],
    ['Filter 1: ON PK Fc 63 Hz Q 4\n', /Zeile 1: Frequenz \(Fc\) und Verstärkung \(Gain\)/],
    ['Filter 1: ON PK Fc 63 Hz Gain -3 dB\n', /Zeile 1: Es fehlt die Güte/],
    ['Filter 1: ON PK Fc 63 Hz Gain 24 dB Q 4\n', /Zeile 1: Mehr als \+20 dB/],
    ['Filter 1: ON PK Fc 5 Hz Gain -3 dB Q 4\n', /Zeile 1: Die Frequenz muss zwischen/],
    ['Filter 1: ON PK Fc 63 Hz Gain -3 dB Q 4 Tiefe 2\n', /Zeile 1: „TIEFE“ ist hier unbekannt/],
    ['Filter 3 ON PK Fc 63 Hz Gain -3 dB Q 4\r\n', /Zeile 1: „Filter 3 ON PK Fc 63 Hz Gain -3 dB Q 4“ ist kein lesbarer Filter/],
    ['Filter 1: ON PK Fc 63 Hz Gain -3 dB Q 4\r\nFilter 4: EIN PK\r\n', /Zeile 2: „Filter 4: EIN PK“ ist kein lesbarer Filter/],
    ['Preamp: viel\n', /Zeile 1: „viel“ ist keine Zahl/],
    ['Filter Settings file\r\n\r\nNotes:leer\r\nFilter 1: ON None\r\n', /In der Datei steht kein Filter/],
  ];
  for (const [text, message] of broken) assert.throws(() => parseFilterText(text), message, JSON.stringify(text));
});

test('each download carries the writer’s text under a name that is safe everywhere', () => {
  const cases = [
    ['text', 'Wohnzimmer', 'Raumkorrektur Wohnzimmer.txt', writeFilterText(shared)],
    ['easyeffects', 'Küche/oben', 'Raumkorrektur Küche_oben.json', writeEasyEffectsPreset(shared)],
    ['pipewire', '../..', 'Raumkorrektur _.conf', writePipeWireDropIn(shared, { targetSink: SINK })],
    ['camilladsp', '', 'Raumkorrektur.yml', writeCamillaDsp(shared)],
  ];
  for (const [format, roomName, name, text] of cases) {
    const file = correctionFile(format, shared, { roomName, targetSink: SINK });
    assert.equal(file.name, name, format);
    assert.equal(file.text, text, format);
  }
  assert.throws(() => correctionFile('wav', shared), /Dateiformat kennt Vesmiro nicht/);
  assert.throws(() => correctionFile('constructor', shared), /Dateiformat kennt Vesmiro nicht/);
  assert.throws(() => correctionFile('pipewire', shared, { roomName: 'x' }), /Ausgabegerät/);
  assert.equal(nullsText([]), '');
  assert.match(nullsText([{ frequency: 89.8, depthDb: -21.4 }]), /: 90 Hz \(−21 dB\)\.$/);
});
