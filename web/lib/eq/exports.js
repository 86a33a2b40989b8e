// A parametric correction in the files other tools read, and the generic filter text read
// back. A filter set is { sampleRate, preampDb, left: [filter], right: [filter] } with filters
// { type: 'peaking' | 'lowshelf' | 'highshelf', frequency, gainDb, q }, as the fit returns it:
// its values are already rounded to what these files carry, so every tool gets the same filters
// the prediction was computed with.

import { SHELF_Q } from './correction_settings.js';
import { preampFor } from './headroom.js';

const PRODUCT = 'Vesmiro';

function fixed(value, places) {
  const text = value.toFixed(places);
  return /^-0\.?0*$/.test(text) ? text.slice(1) : text;
}

// "63" for a whole frequency, "57.3" otherwise: as measuring programs write it.
function frequencyText(frequency) {
  return Number.isInteger(frequency) ? String(frequency) : fixed(frequency, 1);
}

function sameFilters(left, right) {
  return left.length === right.length && left.every((f, i) => f.type === right[i].type &&
    f.frequency === right[i].frequency && f.gainDb === right[i].gainDb && f.q === right[i].q);
}

// The text Equalizer APO reads and most other equalizers import ("Filter 1: ON PK Fc 63 Hz Gain
// -6.0 dB Q 4.00"). Channels with different filters get a "Channel:" line each.
const TEXT_TYPES = { peaking: 'PK', lowshelf: 'LSC', highshelf: 'HSC' };

export function writeFilterText(set) {
  const lines = [`Preamp: ${fixed(set.preampDb, 1)} dB`];
  const block = (filters) => filters.map((f, i) =>
    `Filter ${i + 1}: ON ${TEXT_TYPES[f.type]} Fc ${frequencyText(f.frequency)} Hz Gain ${fixed(f.gainDb, 1)} dB Q ${fixed(f.q, 2)}`);
  if (sameFilters(set.left, set.right)) {
    lines.push(...block(set.left));
  } else {
    lines.push('Channel: L', ...block(set.left), 'Channel: R', ...block(set.right));
  }
  return lines.join('\n') + '\n';
}

// An output preset of EasyEffects with its equalizer alone. "APO (DR)" is its mode that computes
// the cookbook biquads as Equalizer APO does; input gain is the preamp.
const EASY_TYPES = { peaking: 'Bell', lowshelf: 'Lo-shelf', highshelf: 'Hi-shelf' };

function easyBand(filter) {
  return {
    frequency: filter ? filter.frequency : 1000,
    gain: filter ? filter.gainDb : 0,
    mode: 'APO (DR)',
    mute: false,
    q: filter ? filter.q : SHELF_Q,
    slope: 'x1',
    solo: false,
    type: filter ? EASY_TYPES[filter.type] : 'Off',
    width: 4,
  };
}

export function writeEasyEffectsPreset(set) {
  // A channel with fewer filters than the other fills up with switched-off bands, and an empty
  // set still has one band, since the equalizer has at least one.
  const count = Math.max(1, set.left.length, set.right.length);
  const bands = (filters) => Object.fromEntries(Array.from({ length: count }, (_, i) => [`band${i}`, easyBand(filters[i])]));
  const preset = {
    output: {
      blocklist: [],
      'equalizer#0': {
        balance: 0,
        bypass: false,
        'input-gain': set.preampDb,
        left: bands(set.left),
        mode: 'IIR',
        'num-bands': count,
        'output-gain': 0,
        'pitch-left': 0,
        'pitch-right': 0,
        right: bands(set.right),
        'split-channels': !sameFilters(set.left, set.right),
      },
      plugins_order: ['equalizer#0'],
    },
  };
  return JSON.stringify(preset, null, 4) + '\n';
}

// The sound server's filter-chain: per channel a mixer input that carries the preamp, then the
// sections as built-in biquads in a row. One function writes the module's arguments, so the
// file a user downloads and the correction the program applies are the same graph.
const PIPEWIRE_LABELS = { peaking: 'bq_peaking', lowshelf: 'bq_lowshelf', highshelf: 'bq_highshelf' };
export const DEFAULT_NODE_NAME = 'raumkorrektur';
const NODE_NAME = /^[A-Za-z0-9_.-]{1,64}$/;

// A quoted string of the configuration format. Sink names come from the sound server and may
// hold anything; escaped, they stay one string and cannot end the block they stand in.
function spaString(text) {
  return '"' + String(text).replace(/[\\"]/g, (c) => '\\' + c)
    .replace(/[\u0000-\u001f\u007f]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')) + '"';
}

function number(value) {
  return String(Number(value.toPrecision(7)));
}

function channelGraph(letter, filters, preampDb) {
  const nodes = [`{ type = builtin name = vor${letter} label = mixer control = { "Gain 1" = ${number(Math.pow(10, preampDb / 20))} } }`];
  const links = [];
  let last = `vor${letter}`;
  filters.forEach((f, i) => {
    const name = `eq${letter}${i + 1}`;
    nodes.push(`{ type = builtin name = ${name} label = ${PIPEWIRE_LABELS[f.type]} control = { "Freq" = ${number(f.frequency)} "Q" = ${number(f.q)} "Gain" = ${number(f.gainDb)} } }`);
    links.push(`{ output = "${last}:Out" input = "${name}:In" }`);
    last = name;
  });
  return { nodes, links, input: `"vor${letter}:In 1"`, output: `"${last}:Out"` };
}

// The `args` block of libpipewire-module-filter-chain, braces included, as lines without a
// common indent. targetSink: the node name of the device that was measured; nodeName: the
// virtual sink is "effect_input.<nodeName>", its output "effect_output.<nodeName>".
export function filterChainArgs(set, { targetSink, nodeName = DEFAULT_NODE_NAME, description = 'Raumkorrektur' } = {}) {
  if (!NODE_NAME.test(nodeName)) throw new RangeError('Der Name des Korrekturknotens ist ungültig.');
  if (typeof targetSink !== 'string' || !targetSink) throw new RangeError('Es fehlt das Ausgabegerät für die Korrektur.');
  const left = channelGraph('L', set.left, set.preampDb);
  const right = channelGraph('R', set.right, set.preampDb);
  const links = [...left.links, ...right.links];
  return [
    '{',
    `  node.description = ${spaString(description)}`,
    `  media.name = ${spaString(description)}`,
    '  filter.graph = {',
    '    nodes = [',
    ...[...left.nodes, ...right.nodes].map((line) => '      ' + line),
    '    ]',
    ...(links.length ? ['    links = [', ...links.map((line) => '      ' + line), '    ]'] : []),
    `    inputs = [ ${left.input} ${right.input} ]`,
    `    outputs = [ ${left.output} ${right.output} ]`,
    '  }',
    '  audio.channels = 2',
    '  audio.position = [ FL FR ]',
    `  capture.props = { node.name = "effect_input.${nodeName}" media.class = Audio/Sink }`,
    `  playback.props = { node.name = "effect_output.${nodeName}" node.passive = true target.object = ${spaString(targetSink)} }`,
    '}',
  ].join('\n');
}

function indent(text, spaces) {
  return text.split('\n').map((line) => ' '.repeat(spaces) + line).join('\n');
}

function summary(set) {
  return `${set.left.length} Filter links, ${set.right.length} rechts, Vorverstärkung ${fixed(set.preampDb, 1)} dB, ${set.sampleRate} Hz`;
}

function moduleBlock(set, options) {
  return [
    '  { name = libpipewire-module-filter-chain',
    '    args = ' + indent(filterChainArgs(set, options), 4).trimStart(),
    '  }',
  ].join('\n');
}

// A drop-in for ~/.config/pipewire/pipewire.conf.d/, which the sound server loads at its start.
export function writePipeWireDropIn(set, options) {
  return [
    `# Raumkorrektur aus ${PRODUCT}: ${summary(set)}.`,
    '# In ~/.config/pipewire/pipewire.conf.d/ legen; gilt ab dem nächsten Start von PipeWire.',
    'context.modules = [',
    moduleBlock(set, options),
    ']',
    '',
  ].join('\n');
}

// A configuration of its own for a second process (`pipewire -c FILE`), which applies at once
// and ends with that process.
export function writePipeWireConfig(set, options) {
  return [
    `# Raumkorrektur aus ${PRODUCT}: ${summary(set)}.`,
    'context.spa-libs = {',
    '  audio.convert.* = audioconvert/libspa-audioconvert',
    '  support.* = support/libspa-support',
    '}',
    'context.modules = [',
    '  { name = libpipewire-module-rt flags = [ ifexists nofail ] }',
    '  { name = libpipewire-module-protocol-native }',
    '  { name = libpipewire-module-client-node }',
    '  { name = libpipewire-module-adapter }',
    moduleBlock(set, options),
    ']',
    '',
  ].join('\n');
}

// The filters and pipeline of a CamillaDSP configuration (version 3 and later, which name a
// step's channels as a list). Devices are the user's own, so they are not written.
const CAMILLA_TYPES = { peaking: 'Peaking', lowshelf: 'Lowshelf', highshelf: 'Highshelf' };

export function writeCamillaDsp(set) {
  const same = sameFilters(set.left, set.right);
  const lines = [
    `# Raumkorrektur aus ${PRODUCT}: ${summary(set)}.`,
    '# Filter und Pipeline für eine CamillaDSP-Konfiguration mit eigenem Abschnitt "devices".',
    'filters:',
    '  vorverstaerkung:',
    '    type: Gain',
    '    parameters:',
    `      gain: ${fixed(set.preampDb, 1)}`,
    '      scale: dB',
  ];
  const named = (prefix, filters) => filters.map((f, i) => {
    const name = `${prefix}_${i + 1}`;
    lines.push(`  ${name}:`, '    type: Biquad', '    parameters:', `      type: ${CAMILLA_TYPES[f.type]}`,
      `      freq: ${fixed(f.frequency, 1)}`, `      gain: ${fixed(f.gainDb, 1)}`, `      q: ${fixed(f.q, 2)}`);
    return name;
  });
  const step = (channels, names) => ['  - type: Filter', `    channels: [${channels.join(', ')}]`, '    names:',
    ...names.map((name) => `      - ${name}`)];
  if (same) {
    const names = named('raum', set.left);
    lines.push('pipeline:', ...step([0, 1], ['vorverstaerkung', ...names]));
  } else {
    const left = named('links', set.left);
    const right = named('rechts', set.right);
    lines.push('pipeline:', ...step([0, 1], ['vorverstaerkung']));
    if (left.length) lines.push(...step([0], left));
    if (right.length) lines.push(...step([1], right));
  }
  return lines.join('\n') + '\n';
}

// Reading the generic filter text as measuring programs and equalizers write it: header and note
// lines, CRLF, a decimal comma, "Filter 8: ON None" for an unused slot, OFF for a switched-off
// filter, "Channel:" lines, shelves with a Q or a slope in dB. What cannot be taken over is named
// with its line, and nothing is returned then.
const MAX_FILTERS_PER_CHANNEL = 32;
// The sound server's biquads go no higher.
const MAX_IMPORT_GAIN_DB = 20;
// Commands of Equalizer APO's configuration that change the sound in ways a list of biquads
// cannot hold. ("Device:" and "Stage:" only choose where the lines apply and are skipped.)
const UNSUPPORTED_COMMANDS = /^(graphiceq|convolution|delay|copy|include|eval|if|elseif|else|endif|loudnesscorrection)\s*:/i;

function readNumber(token, where) {
  const text = (token ?? '').replace(',', '.');
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(text)) {
    throw new RangeError(`${where}: „${token ?? ''}“ ist keine Zahl.`);
  }
  return Number(text);
}

// Q of a shelf whose slope is given in dB per octave, after the cookbook's shelf slope S, where
// S = 1 is 12 dB per octave.
function shelfQ(slopeDb, gainDb) {
  const a = Math.pow(10, gainDb / 40);
  const s = slopeDb / 12;
  return 1 / Math.sqrt((a + 1 / a) * (1 / s - 1) + 2);
}

function readFilter(rest, where) {
  const tokens = rest.split(/\s+/).filter(Boolean);
  const kind = (tokens.shift() || '').toUpperCase();
  if (kind === 'NONE') return null;
  const type = { PK: 'peaking', PEQ: 'peaking', MODAL: 'peaking', LS: 'lowshelf', LSC: 'lowshelf', HS: 'highshelf', HSC: 'highshelf' }[kind];
  if (!type) {
    throw new RangeError(`${where}: Den Filtertyp „${kind}“ kann Vesmiro nicht übernehmen (nur PK, LS, LSC, HS und HSC).`);
  }
  let slope;
  // "LSC 12 dB Fc …" / "LS 6dB Fc …": the shelf's slope before its values.
  if (type !== 'peaking' && tokens.length && /^\d/.test(tokens[0])) {
    slope = readNumber(tokens.shift().replace(/db$/i, ''), where);
    if (tokens[0] && /^db$/i.test(tokens[0])) tokens.shift();
  }
  let frequency;
  let gainDb;
  let q;
  while (tokens.length) {
    const key = tokens.shift().toUpperCase();
    if (key === 'FC') {
      frequency = readNumber(tokens.shift(), where);
      const unit = (tokens[0] || '').toLowerCase();
      if (unit === 'khz') frequency *= 1000;
      if (unit === 'hz' || unit === 'khz') tokens.shift();
    } else if (key === 'GAIN') {
      gainDb = readNumber(tokens.shift(), where);
      if (/^db$/i.test(tokens[0] || '')) tokens.shift();
    } else if (key === 'Q') {
      q = readNumber(tokens.shift(), where);
    } else if (key === 'BW') {
      if (/^oct$/i.test(tokens[0] || '')) tokens.shift();
      const octaves = readNumber(tokens.shift(), where);
      if (!(octaves > 0)) throw new RangeError(`${where}: Die Bandbreite muss größer als 0 sein.`);
      q = 1 / (2 * Math.sinh((Math.LN2 / 2) * octaves));
    } else {
      throw new RangeError(`${where}: „${key}“ ist hier unbekannt.`);
    }
  }
  if (frequency === undefined || gainDb === undefined) {
    throw new RangeError(`${where}: Frequenz (Fc) und Verstärkung (Gain) müssen angegeben sein.`);
  }
  if (!(frequency >= 10 && frequency <= 24000)) {
    throw new RangeError(`${where}: Die Frequenz muss zwischen 10 Hz und 24 kHz liegen.`);
  }
  if (gainDb > MAX_IMPORT_GAIN_DB) {
    throw new RangeError(`${where}: Mehr als +${MAX_IMPORT_GAIN_DB} dB Verstärkung setzt der Soundserver nicht um.`);
  }
  if (q === undefined) {
    if (type === 'peaking') throw new RangeError(`${where}: Es fehlt die Güte (Q).`);
    q = slope === undefined ? SHELF_Q : shelfQ(slope, gainDb);
  }
  if (!(q > 0 && q <= 100)) throw new RangeError(`${where}: Die Güte muss zwischen 0 und 100 liegen.`);
  return { type, frequency, gainDb, q: Math.round(q * 100) / 100 };
}

export function parseFilterText(text, { sampleRate = 48000 } = {}) {
  const left = [];
  const right = [];
  let preampDb;
  let channels = ['L', 'R'];
  String(text).split(/\r\n|\r|\n/).forEach((raw, index) => {
    const where = `Zeile ${index + 1}`;
    const line = raw.replace(/^\uFEFF/, '').trim();
    if (!line || line.startsWith('#')) return;
    let match = /^filter\s*\d*\s*:\s*(on|off)\b\s*(.*)$/i.exec(line);
    if (match) {
      const filter = readFilter(match[2], where);
      if (!filter || match[1].toUpperCase() === 'OFF') return;
      for (const [letter, list] of [['L', left], ['R', right]]) {
        if (!channels.includes(letter)) continue;
        if (list.length === MAX_FILTERS_PER_CHANNEL) {
          throw new RangeError(`${where}: Mehr als ${MAX_FILTERS_PER_CHANNEL} Filter je Kanal kann Vesmiro nicht übernehmen.`);
        }
        list.push(filter);
      }
      return;
    }
    // "Filter Settings file" is a header; "Filter 3 …" or "Filter: …" that did not parse is not.
    if (/^filter\s*(\d+|:)/i.test(line)) throw new RangeError(`${where}: „${line}“ ist kein lesbarer Filter.`);
    match = /^preamp\s*:\s*(\S+)\s*(db)?\s*$/i.exec(line);
    if (match) {
      preampDb = (preampDb ?? 0) + readNumber(match[1], where);
      return;
    }
    if (/^preamp\s*:/i.test(line)) throw new RangeError(`${where}: „${line}“ ist keine lesbare Vorverstärkung.`);
    match = /^channel\s*:\s*(.*)$/i.exec(line);
    if (match) {
      const names = match[1].trim().toUpperCase().split(/\s+/);
      // Only the two channels of a stereo output are corrected; filters for others are skipped.
      channels = names.includes('ALL') ? ['L', 'R'] : names.filter((name) => name === 'L' || name === 'R');
      return;
    }
    if (UNSUPPORTED_COMMANDS.test(line)) {
      throw new RangeError(`${where}: „${line.split(':')[0]}“ kann Vesmiro nicht übernehmen.`);
    }
    // Anything else is a header or a note of the program that wrote the file.
  });
  if (left.length === 0 && right.length === 0) throw new RangeError('In der Datei steht kein Filter.');
  const set = { sampleRate, left, right };
  // Without a preamp of its own the set gets the one that keeps its boost from clipping.
  set.preampDb = preampDb ?? Math.min(preampFor(left, sampleRate), preampFor(right, sampleRate));
  return set;
}

// The downloads of the settings step, one per tool.
export const CORRECTION_FORMATS = Object.freeze({
  text: { title: 'Filtertext (Equalizer APO und andere)', suffix: '.txt', type: 'text/plain', write: writeFilterText },
  easyeffects: { title: 'EasyEffects-Voreinstellung', suffix: '.json', type: 'application/json', write: writeEasyEffectsPreset },
  pipewire: { title: 'PipeWire-Filterkette', suffix: '.conf', type: 'text/plain', write: writePipeWireDropIn },
  camilladsp: { title: 'CamillaDSP-Filter', suffix: '.yml', type: 'application/yaml', write: writeCamillaDsp },
});

// { name, text, type } of one download. The room's name becomes part of the file name with
// everything but letters, digits, blanks and dashes replaced, so it is a name on every system.
export function correctionFile(format, set, { roomName = '', targetSink, nodeName } = {}) {
  const kind = Object.hasOwn(CORRECTION_FORMATS, format) ? CORRECTION_FORMATS[format] : null;
  if (!kind) throw new RangeError('Dieses Dateiformat kennt Vesmiro nicht.');
  const room = String(roomName).normalize('NFC').replace(/[^\p{L}\p{N} _-]+/gu, '_').trim().slice(0, 60);
  const base = room ? `Raumkorrektur ${room}` : 'Raumkorrektur';
  return { name: base + kind.suffix, text: kind.write(set, { targetSink, nodeName }), type: kind.type };
}
