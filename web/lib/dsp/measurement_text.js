// A measured response as the text that measurement programs exchange, and back: "* " comment
// lines, the column line "Freq(Hz), SPL(dB), Phase(degrees)", then one comma-separated row per
// frequency. The reader also takes the whitespace-separated ".frd" layout of loudspeaker
// designers (frequency, dB, phase) and any of the variants other tools write.

import { readCurve, TextFormatError } from './text_columns.js';

export const MEASUREMENT_TEXT_COLUMNS = 'Freq(Hz), SPL(dB), Phase(degrees)';

const NAMES = { name: 'Die Messdatei', of: 'der Messdatei' };

export class MeasurementTextError extends TextFormatError {
  constructor(message, line) {
    super(message, line);
    this.name = 'MeasurementTextError';
  }
}

// comments: lines of free text (the measurement's name, date, device, calibration used). A
// line break inside one would start a row that readers take for data, so each becomes its own
// comment line. phase may be absent; the column then holds 0, as readers expect three columns.
export function formatMeasurementText({ frequencies, db, phase }, comments = []) {
  if (!frequencies || !db || frequencies.length !== db.length || (phase && phase.length !== db.length)) {
    throw new RangeError('Frequenzen und Pegel passen nicht zusammen.');
  }
  const lines = [];
  for (const comment of comments) {
    for (const part of String(comment).split(/\r\n|\r|\n/)) lines.push(`* ${part}`);
  }
  lines.push(MEASUREMENT_TEXT_COLUMNS);
  for (let i = 0; i < frequencies.length; i++) {
    const p = phase ? phase[i] : 0;
    lines.push(`${number(frequencies[i], 6)}, ${number(db[i], 4)}, ${number(p, 4)}`);
  }
  return `${lines.join('\n')}\n`;
}

// Fixed decimals keep columns tidy; trailing zeros go so the file stays short.
function number(value, decimals) {
  if (!Number.isFinite(value)) throw new RangeError('Die Messung enthält ungültige Werte.');
  const text = value.toFixed(decimals).replace(/\.?0+$/, '');
  return text === '-0' ? '0' : text;
}

// Returns { frequencies, db, phase (degrees, or null), comments (the "* " lines' text) } or throws
// a MeasurementTextError whose message names the line.
export function parseMeasurementText(text) {
  const { frequencies, db, phase, comments } = readCurve(text, NAMES, MeasurementTextError);
  return {
    frequencies,
    db,
    phase,
    comments: comments.filter((c) => c.text.startsWith('*')).map((c) => c.text.replace(/^\*\s?/, '')),
  };
}
