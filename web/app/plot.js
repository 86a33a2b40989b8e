// The frequency-response plot: logarithmic frequency axis, dB axis, grid, labels, several curves
// and a readout under the pointer. The mapping functions are pure so they can be tested.

export const PLOT_RANGE = { fMin: 20, fMax: 20000 };
export const CURVE_COLOURS = ['#6cc3ff', '#ffb86b', '#9be39b', '#f38ba8', '#cba6f7', '#f9e2af'];

const FREQUENCY_TICKS = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];
const MINOR_TICKS = [30, 40, 60, 70, 80, 90, 300, 400, 600, 700, 800, 900, 3000, 4000, 6000,
  7000, 8000, 9000];

export function frequencyToX(frequency, left, width, { fMin, fMax } = PLOT_RANGE) {
  return left + (Math.log(frequency / fMin) / Math.log(fMax / fMin)) * width;
}

export function xToFrequency(x, left, width, { fMin, fMax } = PLOT_RANGE) {
  return fMin * Math.pow(fMax / fMin, (x - left) / width);
}

export function frequencyLabel(frequency) {
  return frequency >= 1000 ? `${frequency / 1000}k` : String(frequency);
}

// At most this many grid lines on an axis, whatever the data: a grid is drawn by stepping from
// one end to the other, and at levels near 1e17 adding a step of 6 dB no longer changes the
// number, so a loop that waits to pass the top never ends and the page hangs for good.
export const MAX_GRID_LINES = 64;

// The values of an axis's grid from `low` to `high` in steps of `step` (the last one included
// where it falls within half a step), no more than MAX_GRID_LINES of them: a step too fine for
// the span is widened by a whole multiple. None for an axis whose numbers are not finite.
export function gridValues(low, high, step) {
  if (![low, high, step].every(Number.isFinite) || !(step > 0) || !(high >= low)) return [];
  const lines = Math.floor((high - low) / step + 0.5) + 1;
  const stride = step * Math.max(1, Math.ceil(lines / MAX_GRID_LINES));
  if (!Number.isFinite(stride)) return [low];
  const values = [];
  for (let index = 0; index < MAX_GRID_LINES; index += 1) {
    const value = low + index * stride;
    if (value > high + step / 2) break;
    values.push(value);
  }
  return values;
}

// The plot keeps to this band of levels whatever a curve holds: stored and imported curves are
// held to ±300 dB, and beyond some 1e15 the 6 dB steps of the axis stop being exact.
const LEVEL_BOUND = 1000;

// A dB range that shows every curve with a margin, in whole steps of 6 dB.
export function levelRange(curves, span = 36) {
  let high = -Infinity;
  let low = Infinity;
  for (const curve of curves) {
    for (let index = 0; index < curve.frequencies.length; index += 1) {
      const frequency = curve.frequencies[index];
      const level = curve.levels[index];
      if (frequency < PLOT_RANGE.fMin || frequency > PLOT_RANGE.fMax || !Number.isFinite(level)) continue;
      high = Math.max(high, Math.min(level, LEVEL_BOUND));
      low = Math.min(low, Math.max(level, -LEVEL_BOUND));
    }
  }
  if (!Number.isFinite(high)) return { top: 12, bottom: 12 - span };
  const top = Math.ceil((high + 3) / 6) * 6;
  const bottom = Math.min(top - span, Math.floor((low - 3) / 6) * 6);
  return { top, bottom: Math.max(bottom, top - 72) };
}

// The level of a curve at a frequency, interpolated on the logarithmic axis.
export function levelAt(curve, frequency) {
  const { frequencies, levels } = curve;
  if (!frequencies.length || frequency < frequencies[0]) return undefined;
  let low = 0;
  let high = frequencies.length - 1;
  if (frequency > frequencies[high]) return undefined;
  while (high - low > 1) {
    const middle = (low + high) >> 1;
    if (frequencies[middle] <= frequency) low = middle;
    else high = middle;
  }
  const span = Math.log(frequencies[high] / frequencies[low]);
  const share = span > 0 ? Math.log(frequency / frequencies[low]) / span : 0;
  return levels[low] + (levels[high] - levels[low]) * share;
}

// The pointer names a marker when it is this close to it (share of the frequency).
const MARKER_CATCH = 0.015;

// Vertical markers at frequencies ({ x, alpha, label }), such as the room's modes: drawn in
// the plot area, and named in the readout when the pointer is near one.
export function drawMarkers(context, markers, area, xOf, range) {
  for (const marker of markers || []) {
    if (marker.x < range.min || marker.x > range.max) continue;
    context.strokeStyle = `rgba(249,226,175,${marker.alpha})`;
    const px = Math.round(xOf(marker.x)) + 0.5;
    line(context, px, area.top, px, area.top + area.height);
  }
}

export function markersNear(markers, frequency) {
  return (markers || []).filter((m) => Math.abs(m.x / frequency - 1) < MARKER_CATCH).map((m) => m.label);
}

export class ResponsePlot {
  constructor(canvas, readout, legend) {
    this.canvas = canvas;
    this.readout = readout;
    this.legend = legend;
    this.curves = [];
    this.markers = [];
    this.pointer = null;
    canvas.addEventListener('mousemove', (event) => {
      const box = canvas.getBoundingClientRect();
      this.pointer = { x: event.clientX - box.left, y: event.clientY - box.top };
      this.draw();
    });
    canvas.addEventListener('mouseleave', () => {
      this.pointer = null;
      this.draw();
    });
    this.resizeObserver = new ResizeObserver(() => this.draw());
    this.resizeObserver.observe(canvas);
  }

  // Curves: { label, frequencies, levels, dashed }.
  setCurves(curves) {
    this.curves = curves;
    if (this.legend) {
      this.legend.replaceChildren(...curves.map((curve, index) => {
        const item = document.createElement('span');
        const swatch = document.createElement('i');
        swatch.style.borderColor = curve.colour || CURVE_COLOURS[index % CURVE_COLOURS.length];
        if (curve.dashed) swatch.style.borderStyle = 'dashed';
        item.append(swatch, curve.label);
        return item;
      }));
    }
    this.draw();
  }

  setMarkers(markers) {
    this.markers = markers || [];
    this.draw();
  }

  draw() {
    const canvas = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (!width || !height) return;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);

    const area = { left: 48, top: 12, width: width - 64, height: height - 34 };
    const { top, bottom } = levelRange(this.curves);
    const yOf = (level) => area.top + ((top - level) / (top - bottom)) * area.height;

    context.font = '11px "DejaVu Sans", sans-serif';
    context.lineWidth = 1;
    context.strokeStyle = 'rgba(255,255,255,0.06)';
    for (const frequency of MINOR_TICKS) {
      const x = Math.round(frequencyToX(frequency, area.left, area.width)) + 0.5;
      line(context, x, area.top, x, area.top + area.height);
    }
    context.strokeStyle = 'rgba(255,255,255,0.16)';
    context.fillStyle = '#9aa4b2';
    context.textAlign = 'center';
    for (const frequency of FREQUENCY_TICKS) {
      const x = Math.round(frequencyToX(frequency, area.left, area.width)) + 0.5;
      line(context, x, area.top, x, area.top + area.height);
      context.fillText(frequencyLabel(frequency), x, area.top + area.height + 16);
    }
    context.textAlign = 'right';
    for (const level of gridValues(bottom, top, 6)) {
      const y = Math.round(yOf(level)) + 0.5;
      line(context, area.left, y, area.left + area.width, y);
      context.fillText(`${level}`, area.left - 6, y + 4);
    }
    context.save();
    context.translate(12, area.top + area.height / 2);
    context.rotate(-Math.PI / 2);
    context.textAlign = 'center';
    context.fillText('dB', 0, 0);
    context.restore();
    context.textAlign = 'right';
    context.fillText('Hz', area.left - 14, area.top + area.height + 16);

    context.save();
    context.beginPath();
    context.rect(area.left, area.top, area.width, area.height);
    context.clip();
    this.curves.forEach((curve, index) => {
      context.strokeStyle = curve.colour || CURVE_COLOURS[index % CURVE_COLOURS.length];
      context.lineWidth = curve.dashed ? 1.5 : 2;
      context.setLineDash(curve.dashed ? [6, 4] : []);
      context.beginPath();
      let started = false;
      for (let point = 0; point < curve.frequencies.length; point += 1) {
        const frequency = curve.frequencies[point];
        if (frequency < PLOT_RANGE.fMin * 0.9 || frequency > PLOT_RANGE.fMax * 1.1) continue;
        const x = frequencyToX(frequency, area.left, area.width);
        const y = yOf(curve.levels[point]);
        if (started) context.lineTo(x, y);
        else context.moveTo(x, y);
        started = true;
      }
      context.stroke();
    });
    context.setLineDash([]);
    context.lineWidth = 1;
    drawMarkers(context, this.markers, area, (f) => frequencyToX(f, area.left, area.width),
      { min: PLOT_RANGE.fMin, max: PLOT_RANGE.fMax });
    context.restore();

    this.showReadout(context, area);
  }

  showReadout(context, area) {
    if (!this.readout) return;
    const pointer = this.pointer;
    if (!pointer || pointer.x < area.left || pointer.x > area.left + area.width || !this.curves.length) {
      this.readout.textContent = this.curves.length ? 'Zeiger über die Kurve führen für Werte.' : '';
      return;
    }
    const frequency = xToFrequency(pointer.x, area.left, area.width);
    context.strokeStyle = 'rgba(255,255,255,0.4)';
    line(context, pointer.x, area.top, pointer.x, area.top + area.height);
    const parts = [`${frequency < 1000 ? frequency.toFixed(0) : (frequency / 1000).toFixed(2).replace('.', ',') + ' k'} Hz`];
    for (const curve of this.curves) {
      const level = levelAt(curve, frequency);
      if (level !== undefined) parts.push(`${curve.label}: ${level.toFixed(1).replace('.', ',')} dB`);
    }
    parts.push(...markersNear(this.markers, frequency));
    this.readout.textContent = parts.join(' · ');
  }
}

function line(context, x1, y1, x2, y2) {
  context.beginPath();
  context.moveTo(x1, y1);
  context.lineTo(x2, y2);
  context.stroke();
}
