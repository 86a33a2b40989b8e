// A parametric correction in the files other tools read, and the generic filter text read
// back. A filter set is { sampleRate, preampDb, left: [filter], right: [filter] } with filters
// { type: 'peaking' | 'lowshelf' | 'highshelf', frequency, gainDb, q }, as the fit returns it:
// its values are already rounded to what these files carry, so every tool gets the same filters
// the prediction was computed with.

import { SHELF_Q } from './correction_settings.js';
import { preampFor } from './headroom.js';
import { shown, textLines } from '../dsp/text_columns.js';

const PRODUCT = 'Vesmiro';

// How many decimals every format carries, so a value means the same filter in each of them:
// the fit rounds coarser than this, and an imported set is rounded to it once as it is read.
export const CARRIED_PLACES = Object.freeze({ frequency: 2, gainDb: 2, q: 3 });

export function carried(value, key) {
  return Number(value.toFixed(CARRIED_PLACES[key]));
}

function fixed(value, places) {
  const text = value.toFixed(places);
  return /^-0\.?0*$/.test(text) ? text.slice(1) : text;
}

// A carried value with at least `least` decimals, as measuring programs write them ("-6.0",
// "4.00", "63"), and more only where the value has them ("-6.25").
function decimals(value, key, least) {
  const text = fixed(value, CARRIED_PLACES[key]).replace(new RegExp(`(\\.\\d{${least}}\\d*?)0+$`), '$1');
  return text.endsWith('.') ? text.slice(0, -1) : text;
}

const frequencyText = (f) => decimals(f.frequency, 'frequency', 0);
const gainText = (gainDb) => decimals(gainDb, 'gainDb', 1);
const qText = (f) => decimals(f.q, 'q', 2);

function sameFilters(left, right) {
  return left.length === right.length && left.every((f, i) => f.type === right[i].type &&
    f.frequency === right[i].frequency && f.gainDb === right[i].gainDb && f.q === right[i].q);
}

// The text Equalizer APO reads and most other equalizers import ("Filter 1: ON PK Fc 63 Hz Gain
// -6.0 dB Q 4.00"). Channels with different filters get a "Channel:" line each. Shelves are
// written as LSC/HSC, whose Fc is the centre as everywhere else here.
const TEXT_TYPES = { peaking: 'PK', lowshelf: 'LSC', highshelf: 'HSC' };

export function writeFilterText(set) {
  const lines = [`Preamp: ${gainText(set.preampDb)} dB`];
  const block = (filters) => filters.map((f, i) =>
    `Filter ${i + 1}: ON ${TEXT_TYPES[f.type]} Fc ${frequencyText(f)} Hz Gain ${gainText(f.gainDb)} dB Q ${qText(f)}`);
  if (sameFilters(set.left, set.right)) {
    lines.push(...block(set.left));
  } else {
    lines.push('Channel: L', ...block(set.left), 'Channel: R', ...block(set.right));
  }
  return lines.join('\n') + '\n';
}

// An output preset of EasyEffects with its equalizer alone. "APO (DR)" is its mode that computes
// the cookbook biquads as Equalizer APO does; input gain is the preamp. EasyEffects 7 names the
// equalizer "equalizer#0", 6 names it "equalizer": the preset carries the same settings under
// both. The order names it the old way: 6 knows no other, and 7 takes "equalizer" as
// "equalizer#0" and reads that key (listing both names would give 7 two equalizers).
const EASY_PLUGINS_ORDER = ['equalizer'];
const EASY_TYPES = { peaking: 'Bell', lowshelf: 'Lo-shelf', highshelf: 'Hi-shelf' };

function easyBand(filter) {
  return {
    frequency: filter ? carried(filter.frequency, 'frequency') : 1000,
    gain: filter ? carried(filter.gainDb, 'gainDb') : 0,
    mode: 'APO (DR)',
    mute: false,
    q: filter ? carried(filter.q, 'q') : SHELF_Q,
    slope: 'x1',
    solo: false,
    type: filter ? EASY_TYPES[filter.type] : 'Off',
  };
}

export function writeEasyEffectsPreset(set) {
  // A channel with fewer filters than the other fills up with switched-off bands, and an empty
  // set still has one band, since the equalizer has at least one.
  const count = Math.max(1, set.left.length, set.right.length);
  const bands = (filters) => Object.fromEntries(Array.from({ length: count }, (_, i) => [`band${i}`, easyBand(filters[i])]));
  const equalizer = {
    balance: 0,
    bypass: false,
    'input-gain': carried(set.preampDb, 'gainDb'),
    left: bands(set.left),
    mode: 'IIR',
    'num-bands': count,
    'output-gain': 0,
    'pitch-left': 0,
    'pitch-right': 0,
    right: bands(set.right),
    'split-channels': !sameFilters(set.left, set.right),
  };
  const preset = {
    output: {
      blocklist: [],
      equalizer,
      'equalizer#0': equalizer,
      plugins_order: EASY_PLUGINS_ORDER,
    },
  };
  return JSON.stringify(preset, null, 4) + '\n';
}

// The sound server's filter-chain: per channel a gain stage that carries the preamp, then the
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

// The preamp is a high shelf at 0 Hz: the server's biquads take a shelf at or below 0 Hz as the
// plain gain A² of its Gain, in every release. The built-in mixer's "Gain 1" would be the
// obvious stage, but releases before 0.3.81 ignore it while only one input is connected.
function channelGraph(letter, filters, preampDb) {
  const preamp = `preamp${letter}`;
  const nodes = [`{ type = builtin name = ${preamp} label = bq_highshelf control = { "Freq" = 0 "Gain" = ${carried(preampDb, 'gainDb')} } }`];
  const links = [];
  let last = preamp;
  filters.forEach((f, i) => {
    const name = `eq${letter}${i + 1}`;
    nodes.push(`{ type = builtin name = ${name} label = ${PIPEWIRE_LABELS[f.type]} control = { "Freq" = ${carried(f.frequency, 'frequency')} "Q" = ${carried(f.q, 'q')} "Gain" = ${carried(f.gainDb, 'gainDb')} } }`);
    links.push(`{ output = "${last}:Out" input = "${name}:In" }`);
    last = name;
  });
  return { nodes, links, input: `"${preamp}:In"`, output: `"${last}:Out"` };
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
  return `${set.left.length} Filter links, ${set.right.length} rechts, Vorverstärkung ${gainText(set.preampDb)} dB, ${set.sampleRate} Hz`;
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

// CamillaDSP (version 3 and later, which name a step's channels as a list): its filters and
// pipeline as a fragment for a configuration the user already runs, and a complete configuration
// that runs on its own with the PulseAudio backend (which PipeWire's pulse server also serves).
const CAMILLA_TYPES = { peaking: 'Peaking', lowshelf: 'Lowshelf', highshelf: 'Highshelf' };
// CamillaDSP's own name for the loopback sink the header tells the user to create.
const CAMILLA_LOOPBACK = 'camilladsp';
// Large enough for the Pulse backend to keep up on a busy desktop, small enough for video.
const CAMILLA_CHUNKSIZE = 1024;

// YAML's double-quoted scalar: sink names may hold anything, escaped they stay one string.
function yamlString(text) {
  return '"' + String(text).replace(/[\\"]/g, (c) => '\\' + c)
    .replace(/[\u0000-\u001f\u007f]/g, (c) => '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0')) + '"';
}

function camillaFiltersAndPipeline(set) {
  const lines = [
    'filters:',
    '  vorverstaerkung:',
    '    type: Gain',
    '    parameters:',
    `      gain: ${gainText(set.preampDb)}`,
    '      scale: dB',
  ];
  const named = (prefix, filters) => filters.map((f, i) => {
    const name = `${prefix}_${i + 1}`;
    lines.push(`  ${name}:`, '    type: Biquad', '    parameters:', `      type: ${CAMILLA_TYPES[f.type]}`,
      `      freq: ${frequencyText(f)}`, `      gain: ${gainText(f.gainDb)}`, `      q: ${qText(f)}`);
    return name;
  });
  const step = (channels, names) => ['  - type: Filter', `    channels: [${channels.join(', ')}]`, '    names:',
    ...names.map((name) => `      - ${name}`)];
  if (sameFilters(set.left, set.right)) {
    const names = named('raum', set.left);
    lines.push('pipeline:', ...step([0, 1], ['vorverstaerkung', ...names]));
  } else {
    const left = named('links', set.left);
    const right = named('rechts', set.right);
    lines.push('pipeline:', ...step([0, 1], ['vorverstaerkung']));
    if (left.length) lines.push(...step([0], left));
    if (right.length) lines.push(...step([1], right));
  }
  return lines;
}

export function writeCamillaDsp(set) {
  return [
    `# Raumkorrektur aus ${PRODUCT}: ${summary(set)}.`,
    '# Filter und Pipeline zum Einfügen in eine CamillaDSP-Konfiguration (ab Version 3) mit eigenem Abschnitt "devices".',
    ...camillaFiltersAndPipeline(set),
  ].join('\n') + '\n';
}

// targetSink: the sound server's name of the output that was measured; CamillaDSP plays to it.
export function writeCamillaDspConfig(set, { targetSink } = {}) {
  if (typeof targetSink !== 'string' || !targetSink) throw new RangeError('Es fehlt das Ausgabegerät für die Korrektur.');
  return [
    `# Raumkorrektur aus ${PRODUCT}: ${summary(set)}.`,
    '# Vollständige Konfiguration für CamillaDSP ab Version 3 mit dem PulseAudio-Backend (auch unter PipeWire).',
    '# CamillaDSP nimmt auf, was Programme in eine virtuelle Senke spielen, und gibt es gefiltert an das',
    '# gemessene Ausgabegerät weiter. Die Senke einmal anlegen und als Standardausgabe wählen:',
    `#   pactl load-module module-null-sink sink_name=${CAMILLA_LOOPBACK} rate=${set.sampleRate} channels=2`,
    `#   pactl set-default-sink ${CAMILLA_LOOPBACK}`,
    '# Dann starten mit: camilladsp DATEI.yml',
    '# Soll die Senke nach einer Neuanmeldung wieder da sein, die erste Zeile ohne "pactl" in die',
    '# Startdatei des Soundservers eintragen (PulseAudio: ~/.config/pulse/default.pa; PipeWire: als',
    '# pulse.cmd in einer Datei in ~/.config/pipewire/pipewire-pulse.conf.d/).',
    'devices:',
    `  samplerate: ${set.sampleRate}`,
    `  chunksize: ${CAMILLA_CHUNKSIZE}`,
    '  capture:',
    '    type: Pulse',
    '    channels: 2',
    `    device: ${yamlString(CAMILLA_LOOPBACK + '.monitor')}`,
    '    format: FLOAT32LE',
    '  playback:',
    '    type: Pulse',
    '    channels: 2',
    `    device: ${yamlString(targetSink)}`,
    '    format: FLOAT32LE',
    ...camillaFiltersAndPipeline(set),
  ].join('\n') + '\n';
}

// Reading the generic filter text as Equalizer APO reads it and measuring programs write it:
// header and note lines, CRLF, a decimal comma, "Filter 8: ON None" for an unused slot, OFF for a
// switched-off filter, "Channel:" lines by name or number, shelves by corner (LS, HS) or centre
// (LSC, HSC) with a Q or a slope in dB, units written apart or joined to the number ("63Hz",
// "-6dB"). What cannot be taken over as APO would play it is named with its line, and nothing is
// returned then.
const MAX_FILTERS_PER_CHANNEL = 32;
// The sound server's biquads go no higher.
const MAX_IMPORT_GAIN_DB = 20;
// APO's slope of a shelf given without Q or slope.
const DEFAULT_SHELF_SLOPE = 0.9;
// Commands of Equalizer APO's configuration that change the sound in ways a list of biquads
// cannot hold. ("Device:" and "Stage:" only choose where the lines apply and are skipped.)
const UNSUPPORTED_COMMANDS = /^(graphiceq|convolution|delay|copy|include|eval|if|elseif|else|endif|loudnesscorrection)\s*:/i;
// The channels of a stereo output by APO's names and by their numbers counted from 1; other
// channels (C, SUB, RL, 3, …) belong to other speakers and their filters are not ours to take.
const CHANNEL_NAMES = { L: ['L'], R: ['R'], 1: ['L'], 2: ['R'], ALL: ['L', 'R'] };

// A number as the programs write it. A comma is a decimal comma ("47,5", REW's "5,000" for Q
// 5), except in a frequency, where a comma before three digits is a thousands separator
// ("12,500 Hz"): no program writes a frequency to three decimals, and reading it as 12.5 Hz
// would be another filter than the one meant.
function readNumber(token, where, { frequency = false } = {}) {
  let text = token ?? '';
  if (/^[+-]?\d{1,3}(,\d{3})+(\.\d*)?$/.test(text) && (frequency || text.includes('.'))) {
    text = text.replace(/,/g, '');
  } else {
    text = text.replace(',', '.');
  }
  // `\d+(?:\.\d*)?`, not `\d+\.?\d*`: the latter tries every split of a long run of digits.
  if (!/^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/.test(text)) {
    throw new RangeError(`${where}: „${shown(token ?? '')}“ ist keine Zahl.`);
  }
  return Number(text);
}

// Splits "Fc63Hz Gain-6dB Q4" into the tokens "Fc 63 Hz Gain -6 dB Q 4" as APO's patterns
// read them.
function filterTokens(rest) {
  return rest
    .replace(/(\d)(k?hz|db)(?![a-z])/gi, '$1 $2')
    .replace(/(^|\s)(fc|gain|q)(?=[-+.,\d])/gi, '$1$2 ')
    .split(/\s+/).filter(Boolean);
}

function shelfA(gainDb) {
  return Math.pow(10, gainDb / 40);
}

// The cookbook's shelf Q of a slope S (S = 1 is the steepest shelf without overshoot, 12 dB per
// octave), and back.
function qOfSlope(slope, gainDb) {
  const a = shelfA(gainDb);
  return 1 / Math.sqrt((a + 1 / a) * (1 / slope - 1) + 2);
}

function slopeOfQ(q, gainDb) {
  const a = shelfA(gainDb);
  return 1 / ((1 / (q * q) - 2) / (a + 1 / a) + 1);
}

// The tokens of a filter line, taken one after the other. An index instead of `shift`, which
// may copy the whole rest of the array each time and make a long line cost its square.
function tokenReader(tokens) {
  let at = 0;
  return {
    get more() {
      return at < tokens.length;
    },
    peek: () => tokens[at] || '',
    take: () => tokens[at++],
  };
}

function readFilter(rest, where) {
  const tokens = tokenReader(filterTokens(rest));
  const kind = (tokens.take() || '').toUpperCase();
  if (kind === 'NONE') return null;
  const type = { PK: 'peaking', PEQ: 'peaking', MODAL: 'peaking', LS: 'lowshelf', LSC: 'lowshelf', HS: 'highshelf', HSC: 'highshelf' }[kind];
  if (!type) {
    throw new RangeError(`${where}: Den Filtertyp „${shown(kind)}“ kann Vesmiro nicht übernehmen (nur PK, LS, LSC, HS und HSC).`);
  }
  // LS and HS name the shelf's corner, where its slope begins; LSC, HSC and every other format
  // here name the centre, where it has half its gain.
  const corner = kind === 'LS' || kind === 'HS';
  let slope;
  // "LSC 12 dB Fc …" / "LS 6dB Fc …": the shelf's slope in dB per octave before its values.
  if (type !== 'peaking' && /^[\d.,]/.test(tokens.peek())) {
    const slopeDb = readNumber(tokens.take(), where);
    if (/^db$/i.test(tokens.peek())) tokens.take();
    if (!(slopeDb > 0 && slopeDb <= 12)) {
      throw new RangeError(`${where}: Die Steilheit eines Kuhschwanzfilters muss über 0 und höchstens 12 dB je Oktave sein.`);
    }
    slope = slopeDb / 12;
  }
  let frequency;
  let gainDb;
  let q;
  while (tokens.more) {
    const key = tokens.take().toUpperCase();
    if (key === 'FC') {
      frequency = readNumber(tokens.take(), where, { frequency: true });
      const unit = tokens.peek().toLowerCase();
      if (unit === 'khz') frequency *= 1000;
      if (unit === 'hz' || unit === 'khz') tokens.take();
    } else if (key === 'GAIN') {
      gainDb = readNumber(tokens.take(), where);
      if (/^db$/i.test(tokens.peek())) tokens.take();
    } else if (key === 'Q') {
      q = readNumber(tokens.take(), where);
    } else if (key === 'BW') {
      // Equalizer APO ignores a bandwidth on a shelf and would play another shape than written.
      if (type !== 'peaking') throw new RangeError(`${where}: Einen Kuhschwanzfilter mit Bandbreite (BW) liest Equalizer APO anders; bitte Q angeben.`);
      if (/^oct$/i.test(tokens.peek())) tokens.take();
      const octaves = readNumber(tokens.take(), where);
      if (!(octaves > 0)) throw new RangeError(`${where}: Die Bandbreite muss größer als 0 sein.`);
      q = 1 / (2 * Math.sinh((Math.LN2 / 2) * octaves));
    } else {
      throw new RangeError(`${where}: „${shown(key)}“ ist hier unbekannt.`);
    }
  }
  if (frequency === undefined || gainDb === undefined) {
    throw new RangeError(`${where}: Frequenz (Fc) und Verstärkung (Gain) müssen angegeben sein.`);
  }
  if (gainDb > MAX_IMPORT_GAIN_DB) {
    throw new RangeError(`${where}: Mehr als +${MAX_IMPORT_GAIN_DB} dB Verstärkung setzt der Soundserver nicht um.`);
  }
  if (q !== undefined && !(q > 0 && q <= 100)) throw new RangeError(`${where}: Die Güte muss zwischen 0 und 100 liegen.`);
  if (type === 'peaking') {
    if (q === undefined) throw new RangeError(`${where}: Es fehlt die Güte (Q).`);
  } else {
    if (slope === undefined) slope = q === undefined ? DEFAULT_SHELF_SLOPE : slopeOfQ(q, gainDb);
    if (q === undefined) q = qOfSlope(slope, gainDb);
    // The corner lies where the shelf has left its flat part; APO moves it to the centre by a
    // factor that grows with the gain and shrinks with the slope.
    if (corner) frequency *= Math.pow(10, (Math.abs(gainDb) / 80 / slope) * (type === 'lowshelf' ? 1 : -1));
  }
  if (!(frequency >= 10 && frequency <= 24000)) {
    throw new RangeError(`${where}: Die Frequenz muss zwischen 10 Hz und 24 kHz liegen.`);
  }
  return { type, frequency: carried(frequency, 'frequency'), gainDb: carried(gainDb, 'gainDb'), q: carried(q, 'q') };
}

function selectedChannels(text) {
  const names = text.trim().toUpperCase().split(/[\s,]+/).filter(Boolean);
  return [...new Set(names.flatMap((name) => CHANNEL_NAMES[name] ?? []))];
}

// The prefixes of the lines read here, matched alone and the rest taken by position: a pattern
// that also spelled out the rest (`\s*(.*?)\s*(db)?\s*$`) would try every way of sharing a long
// run of blanks between its parts.
const FILTER_LINE = /^filter\s*(?:\d+\s*)?:\s*(on|off)\b/i;
const PREAMP_LINE = /^preamp\s*:/i;
const CHANNEL_LINE = /^channel\s*:/i;

export function parseFilterText(text, { sampleRate = 48000 } = {}) {
  const filters = { L: [], R: [] };
  // The preamp of each channel, summed over its lines as APO does, and the last line that gave
  // one channel a preamp of its own.
  const preamps = { L: undefined, R: undefined };
  let oneSided;
  let channels = ['L', 'R'];
  for (const { line: number, text: line } of textLines(String(text), 'Die Filterdatei', RangeError)) {
    const where = `Zeile ${number}`;
    if (line.startsWith('#')) continue;
    let match = FILTER_LINE.exec(line);
    if (match) {
      const filter = readFilter(line.slice(match[0].length), where);
      if (!filter || match[1].toUpperCase() === 'OFF') continue;
      for (const channel of channels) {
        if (filters[channel].length === MAX_FILTERS_PER_CHANNEL) {
          throw new RangeError(`${where}: Mehr als ${MAX_FILTERS_PER_CHANNEL} Filter je Kanal kann Vesmiro nicht übernehmen.`);
        }
        filters[channel].push(filter);
      }
      continue;
    }
    // "Filter Settings file" is a header; "Filter 3 …" or "Filter: …" that did not parse is not.
    if (/^filter\s*(\d+|:)/i.test(line)) throw new RangeError(`${where}: „${shown(line)}“ ist kein lesbarer Filter.`);
    match = PREAMP_LINE.exec(line);
    if (match) {
      let written = line.slice(match[0].length).trim();
      if (/db$/i.test(written)) written = written.slice(0, -2).trimEnd();
      const value = readNumber(written, where);
      for (const channel of channels) preamps[channel] = (preamps[channel] ?? 0) + value;
      if (channels.length === 1) oneSided = where;
      continue;
    }
    match = CHANNEL_LINE.exec(line);
    if (match) {
      channels = selectedChannels(line.slice(match[0].length));
      continue;
    }
    if (UNSUPPORTED_COMMANDS.test(line)) {
      throw new RangeError(`${where}: „${shown(line.split(':')[0])}“ kann Vesmiro nicht übernehmen.`);
    }
    // Anything else is a header or a note of the program that wrote the file.
  }
  const left = filters.L;
  const right = filters.R;
  if (left.length === 0 && right.length === 0) throw new RangeError('In der Datei steht kein Filter.');
  const set = { sampleRate, left, right };
  if (preamps.L !== undefined || preamps.R !== undefined) {
    const [l, r] = [preamps.L ?? 0, preamps.R ?? 0].map((v) => carried(v, 'gainDb'));
    // One preamp serves both channels here; a different level per side would be another sound.
    if (l !== r) {
      throw new RangeError(`${oneSided}: Eine Vorverstärkung nur für einen Kanal kann Vesmiro nicht übernehmen (links ${gainText(l)} dB, rechts ${gainText(r)} dB).`);
    }
    set.preampDb = l;
  } else {
    // Without a preamp of its own the set gets the one that keeps its boost from clipping.
    set.preampDb = Math.min(preampFor(left, sampleRate), preampFor(right, sampleRate));
  }
  return set;
}

// The downloads of the settings step, one per tool.
export const CORRECTION_FORMATS = Object.freeze({
  text: { title: 'Filtertext (Equalizer APO und andere)', suffix: '.txt', type: 'text/plain', write: writeFilterText },
  easyeffects: { title: 'EasyEffects-Voreinstellung', suffix: '.json', type: 'application/json', write: writeEasyEffectsPreset },
  pipewire: { title: 'PipeWire-Filterkette', suffix: '.conf', type: 'text/plain', write: writePipeWireDropIn, needsOutput: true },
  camilladsp: { title: 'CamillaDSP-Filter', suffix: '.yml', type: 'application/yaml', write: writeCamillaDsp },
  camillaconfig: { title: 'CamillaDSP-Konfiguration', suffix: ' CamillaDSP.yml', type: 'application/yaml', write: writeCamillaDspConfig, needsOutput: true },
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
