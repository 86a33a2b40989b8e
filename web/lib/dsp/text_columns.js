// Reads the number tables that measurement programs and microphone makers exchange: one row of
// frequency and values per line, separated by commas, semicolons, tabs or spaces, with comment
// and header lines in between. Every tool writes them a little differently (CRLF, a byte order
// mark, decimal commas from a German spreadsheet), so the reader is lenient about layout and
// strict about the numbers themselves; a row it cannot read is refused with its line number,
// because a silently skipped row would bend the curve without anyone noticing.

// A calibration, measurement, target or filter file has a few hundred to a few ten thousand
// rows; anything far larger is not such a file and would only stall the page. Every text
// importer reads its lines through `textLines`, so these caps hold for all of them alike.
export const TEXT_LIMITS = Object.freeze({ maxCharacters: 8 * 1024 * 1024, maxRows: 200000 });

// No sound is this loud and no measurement reads this low (its floor is -200 dB): a level beyond
// it is a damaged or crafted file, and on a plot's axis it would only break the arithmetic.
export const LEVEL_LIMIT_DB = 300;

export class TextFormatError extends Error {
  constructor(message, line) {
    super(message);
    this.name = 'TextFormatError';
    this.line = line;
  }
}

const NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;
const STARTS_WITH_NUMBER = /^[+-]?\.?\d/;

// Splits a row into its fields. A semicolon or tab marks the separator outright, and then a
// comma inside a field is a decimal comma. Otherwise a comma followed by a space, or a line
// without any space, means comma-separated; a line of space-separated fields may again carry
// decimal commas ("20,5 -1,2").
//
// Fields are split on the separator alone and trimmed afterwards: a pattern with blanks around
// the separator would scan a long run of blanks again from each of its positions.
function fieldsOf(line) {
  if (/[;\t]/.test(line)) return trimmedFields(line.split(/[;\t]/)).map(decimal);
  if (/,\s/.test(line) || !/\s/.test(line)) return trimmedFields(line.split(','));
  return line.split(/\s+/).map(decimal);
}

function trimmedFields(parts) {
  return parts.map((part) => part.trim()).filter((field) => field !== '');
}

function decimal(field) {
  return /^[+-]?\d+,\d+(?:[eE][+-]?\d+)?$/.test(field) ? field.replace(',', '.') : field;
}

// A line as a message quotes it: a whole line of a crafted file could be megabytes long.
export function shown(line) {
  return line.length > 60 ? `${line.slice(0, 57)}…` : line;
}

// The lines of an imported text that carry something, trimmed, with their numbers counted from 1:
// [{ line, text }]. The size is checked before anything is read and the rows while they are
// counted, so every importer refuses the same files with the same words. `name` ("Die
// Kalibrierdatei") names the kind of file; `ErrorType` is the importer's own error.
export function textLines(text, name, ErrorType = TextFormatError) {
  if (typeof text !== 'string') throw new ErrorType(`${name} ist keine Textdatei.`, 0);
  if (text.length > TEXT_LIMITS.maxCharacters) {
    throw new ErrorType(`${name} ist zu groß (mehr als 8 MB).`, 0);
  }
  const lines = [];
  const breaks = /\r\n|\r|\n/g;
  let start = text.startsWith('\uFEFF') ? 1 : 0;
  let number = 1;
  for (;;) {
    const found = breaks.exec(text);
    const end = found ? found.index : text.length;
    const line = text.slice(start, end).trim();
    if (line !== '') {
      if (lines.length === TEXT_LIMITS.maxRows) {
        throw new ErrorType(`${name} hat mehr als ${TEXT_LIMITS.maxRows} Zeilen.`, number);
      }
      lines.push({ line: number, text: line });
    }
    if (!found) return lines;
    start = breaks.lastIndex;
    number += 1;
  }
}

// Returns { rows: [{ line, values }], comments: [{ line, text }] }. Lines that do not start with
// a number are comments or headers; rows must hold at least `minColumns` numbers and frequencies
// that rise from row to row. `name` ("Die Kalibrierdatei") and `of` ("der Kalibrierdatei")
// name the kind of file in the messages.
export function readNumberColumns(text, { minColumns = 2, maxColumns = Infinity, name, of } = {}) {
  const rows = [];
  const comments = [];
  for (const { line: lineNumber, text: line } of textLines(text, name)) {
    if (!STARTS_WITH_NUMBER.test(line)) {
      comments.push({ line: lineNumber, text: line });
      continue;
    }
    const fields = fieldsOf(line);
    const values = fields.map((f) => (NUMBER.test(f) ? Number(f) : NaN));
    if (values.length < minColumns || values.some((v) => !Number.isFinite(v))) {
      throw new TextFormatError(
        `Zeile ${lineNumber} ${of} („${shown(line)}“) lässt sich nicht als Zahlen lesen.`,
        lineNumber);
    }
    if (values.length > maxColumns) {
      throw new TextFormatError(
        `Zeile ${lineNumber} ${of} („${shown(line)}“) hat mehr als ${maxColumns} Spalten.`,
        lineNumber);
    }
    const frequency = values[0];
    if (!(frequency > 0)) {
      throw new TextFormatError(
        `Zeile ${lineNumber} ${of} nennt die Frequenz ${fields[0]} Hz; Frequenzen müssen größer als 0 Hz sein.`,
        lineNumber);
    }
    const previous = rows[rows.length - 1];
    if (previous && !(frequency > previous.values[0])) {
      throw new TextFormatError(
        `In Zeile ${lineNumber} ${of} steigt die Frequenz nicht (${fields[0]} Hz nach ` +
        `${previous.values[0]} Hz in Zeile ${previous.line}).`, lineNumber);
    }
    rows.push({ line: lineNumber, values });
  }
  if (rows.length < 2) {
    throw new TextFormatError(`${name} enthält keine Tabelle aus Frequenz und Pegel.`, 0);
  }
  return { rows, comments };
}

// A curve of frequency, dB and optional phase from such a table, with its failures raised as
// `ErrorType` so each caller keeps its own kind of error. phase is null unless every row has it.
export function readCurve(text, names, ErrorType) {
  let table;
  try {
    table = readNumberColumns(text, { minColumns: 2, maxColumns: 3, ...names });
  } catch (error) {
    if (error instanceof TextFormatError) throw new ErrorType(error.message, error.line);
    throw error;
  }
  for (const row of table.rows) {
    if (Math.abs(row.values[1]) > LEVEL_LIMIT_DB) {
      throw new ErrorType(`Zeile ${row.line} ${names.of} nennt ${row.values[1]} dB; kein Pegel liegt ` +
        `jenseits von ±${LEVEL_LIMIT_DB} dB.`, row.line);
    }
  }
  const withPhase = table.rows.every((row) => row.values.length === 3);
  return {
    rows: table.rows,
    comments: table.comments,
    frequencies: Float64Array.from(table.rows, (row) => row.values[0]),
    db: Float64Array.from(table.rows, (row) => row.values[1]),
    phase: withPhase ? Float64Array.from(table.rows, (row) => row.values[2]) : null,
  };
}
