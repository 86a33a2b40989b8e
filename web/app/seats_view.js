// Several listening positions measured into one set. The set lives in the room as one
// measurement whose curve is the power average of its seats, so the equalizer fits take it
// like any other measurement; the vector average and the spread of the seats stand beside it.
// The seats' impulses stay in memory while the set grows: a set is measured in one go.

import { averageSeats, MAX_SEATS } from '../lib/dsp/seats.js';
import { applyCalibration } from '../lib/dsp/calibration.js';
import { bassDeviation } from '../lib/dsp/analysis.js';
import { OCTAVE_CENTRES } from '../lib/dsp/reverberation.js';

export const SEAT_TEXTS = Object.freeze({
  full: `Ein Satz fasst höchstens ${MAX_SEATS} Hörplätze. Für weitere Plätze bitte einen neuen Satz beginnen.`,
  rate: 'Dieser Hörplatz ist mit einer anderen Abtastrate gemessen als die übrigen des Satzes. Bitte einen neuen Satz beginnen.',
  microphone: 'Dieser Hörplatz ist mit einem anderen Mikrofon oder einer anderen Kalibrierung gemessen als die übrigen des Satzes. Bitte einen neuen Satz beginnen.',
});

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
    this.seats.pop();
    if (!this.seats.length) this.clear();
  }
}
