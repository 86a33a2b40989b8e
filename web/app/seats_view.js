// Several listening positions measured into one set. The set lives in the room as one
// measurement whose curve is the power average of its seats, so the equalizer fits take it
// like any other measurement; the vector average and the spread of the seats stand beside it.
// The seats' impulses stay in memory while the set grows: a set is measured in one go.

import { averageSeats, MAX_SEATS } from '../lib/dsp/seats.js';
import { applyCalibration } from '../lib/dsp/calibration.js';
import { averageResponses, bassDeviation } from '../lib/dsp/analysis.js';
import { OCTAVE_CENTRES } from '../lib/dsp/reverberation.js';

export const SEAT_TEXTS = Object.freeze({
  full: `Ein Satz fasst höchstens ${MAX_SEATS} Hörplätze. Für weitere Plätze bitte einen neuen Satz beginnen.`,
  rate: 'Dieser Hörplatz ist mit einer anderen Abtastrate gemessen als die übrigen des Satzes. Bitte einen neuen Satz beginnen.',
  microphone: 'Dieser Hörplatz ist mit einem anderen Mikrofon oder einer anderen Kalibrierung gemessen als die übrigen des Satzes. Bitte einen neuen Satz beginnen.',
  notASet: 'Diese Messung ist kein Satz von Hörplätzen.',
  noCurves: 'Dieser Satz stammt aus einer älteren Version von Vesmiro und enthält die einzelnen Hörplätze nicht; er lässt sich nur als Ganzes löschen.',
  noSuchSeat: (seat, count) => `Einen Hörplatz ${seat} gibt es in diesem Satz nicht; er hat ${count === 1 ? 'einen' : count}.`,
  lastSeat: 'Der letzte Hörplatz eines Satzes lässt sich nicht entfernen. Bitte die Messung als Ganzes löschen.',
});

export function seatCountText(count) {
  return `${count} ${count === 1 ? 'Hörplatz' : 'Hörplätze'}`;
}

const round = (values, digits = 2) => Array.from(values, (v) => Number(v.toFixed(digits)));

// The mean reverberation time of the seats per band and figure, as the standard for rooms
// averages over positions; a seat whose band has no figure is left out of that band's mean,
// and a band where no seat has one keeps the reason of the first seat.
export function meanReverberation(perSeat) {
  const usable = perSeat.filter(Array.isArray);
  if (!usable.length) return undefined;
  return OCTAVE_CENTRES.map((centre) => {
    const bands = usable.map((bands) => bands.find((band) => band.centre === centre)).filter(Boolean);
    const entry = { centre };
    for (const key of ['edt', 't20', 't30']) {
      const values = bands.map((band) => band[key]).filter((figure) => figure && figure.seconds !== null);
      entry[key] = values.length
        ? { seconds: Number((values.reduce((sum, f) => sum + f.seconds, 0) / values.length).toFixed(3)), seats: values.length }
        : { seconds: null, reason: (bands[0] && bands[0][key] && bands[0][key].reason) || 'Kein Hörplatz liefert hier einen Wert.' };
    }
    return entry;
  });
}

// seats: [{ result (measureSweep's, uncorrected), figures }]; calibration: the one all seats
// were measured with, or null. Returns the curves of the stored measurement.
export function seatSetCurves(seats, calibration) {
  const sampleRate = seats[0].result.sampleRate;
  const average = averageSeats(seats.map(({ result }) => ({ impulse: result.impulse, peakIndex: result.peakIndex })),
    sampleRate);
  const { frequencies } = average;
  const corrected = (db) => (calibration ? applyCalibration(frequencies, db, calibration).db : db);
  const power = corrected(average.power);
  return {
    frequencies: Array.from(frequencies, (f) => Number(f.toPrecision(6))),
    levels: round(power),
    deviation: Number(bassDeviation(frequencies, power).toFixed(2)),
    seats: {
      count: seats.length,
      vector: round(corrected(average.vector)),
      lowest: round(corrected(average.spread.lowest)),
      highest: round(corrected(average.spread.highest)),
      spread: round(average.spread.deviation),
      offsetsMs: round(average.offsetsMs, 3),
      // Each seat's own response, so the correction can be fitted to every seat at once and
      // each seat can be shown and judged on its own.
      curves: average.seats.map((db) => round(corrected(db))),
    },
    reverberation: meanReverberation(seats.map((seat) => seat.figures && seat.figures.reverberation)),
  };
}

// The seats' curves of a stored set, or the German text of why it has none to show or remove.
export function storedSeatCurves(measurement) {
  const seats = measurement && measurement.seats;
  if (!seats) throw new Error(SEAT_TEXTS.notASet);
  const curves = Array.isArray(seats.curves) ? seats.curves : [];
  if (curves.length !== seats.count || curves.some((curve) => !Array.isArray(curve)
    || curve.length !== measurement.frequencies.length)) {
    throw new Error(SEAT_TEXTS.noCurves);
  }
  return curves;
}

// The stored set without its seat `index` (from 0), recomputed from the seats' curves it keeps:
// the power average, the bass figure, lowest, highest and spread, the offsets against the new
// first seat. The vector average needs the seats' phases, which are not stored, so it leaves;
// the reverberation and distortion figures, whose per-seat values are not stored either, stay
// as measured. `fresh` (from seatSetCurves, when the seats are still in memory) replaces all.
export function withoutSeat(measurement, index, fresh = null) {
  const curves = storedSeatCurves(measurement);
  if (!Number.isInteger(index) || index < 0 || index >= curves.length) {
    throw new Error(SEAT_TEXTS.noSuchSeat(index + 1, curves.length));
  }
  if (curves.length === 1) throw new Error(SEAT_TEXTS.lastSeat);
  const count = curves.length - 1;
  const name = measurement.name.replace(/^\d+ Hörpl(?:atz|ätze) /, `${seatCountText(count)} `);
  if (fresh) return { ...measurement, ...fresh, name };
  const kept = curves.filter((_, seat) => seat !== index);
  const { frequencies } = measurement;
  const power = averageResponses(kept);
  const at = (i) => kept.map((curve) => curve[i]);
  const mean = (values) => values.reduce((sum, v) => sum + v, 0) / values.length;
  const offsets = Array.isArray(measurement.seats.offsetsMs) && measurement.seats.offsetsMs.length === curves.length
    ? measurement.seats.offsetsMs.filter((_, seat) => seat !== index)
    : null;
  const { vector, ...seats } = measurement.seats;
  void vector;
  return {
    ...measurement,
    name,
    levels: round(power),
    deviation: Number(bassDeviation(frequencies, power).toFixed(2)),
    seats: {
      ...seats,
      count,
      lowest: frequencies.map((_, i) => Math.min(...at(i))),
      highest: frequencies.map((_, i) => Math.max(...at(i))),
      spread: round(frequencies.map((_, i) => {
        const values = at(i);
        const m = mean(values);
        return Math.sqrt(mean(values.map((v) => (v - m) ** 2)));
      })),
      offsetsMs: offsets ? round(offsets.map((v) => v - offsets[0]), 3) : undefined,
      curves: kept,
    },
  };
}

// The set being measured: which room and stored measurement it belongs to and its seats.
export class SeatSet {
  constructor() {
    this.clear();
  }

  clear() {
    this.roomId = '';
    this.measurementId = '';
    this.key = '';
    this.seats = [];
  }

  // Whether a new seat in `roomId` continues this set.
  continues(roomId) {
    return this.seats.length > 0 && this.roomId === roomId;
  }

  // Checks a seat against the set before it is measured into it; `key` names the microphone
  // and its calibration.
  check(roomId, key) {
    if (!this.continues(roomId)) return;
    if (this.seats.length >= MAX_SEATS) throw new Error(SEAT_TEXTS.full);
    if (key !== this.key) throw new Error(SEAT_TEXTS.microphone);
  }

  add(roomId, key, seat) {
    if (!this.continues(roomId)) {
      this.clear();
      this.roomId = roomId;
      this.key = key;
    }
    this.check(roomId, key);
    if (this.seats.length && seat.result.sampleRate !== this.seats[0].result.sampleRate) {
      throw new Error(SEAT_TEXTS.rate);
    }
    this.seats.push(seat);
  }

  // A seat whose set could not be stored leaves the set as it was.
  dropLast() {
    this.remove(this.seats.length - 1);
  }

  remove(index) {
    this.seats.splice(index, 1);
    if (!this.seats.length) this.clear();
  }
}
