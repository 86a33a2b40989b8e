// The chart of an analysis view on a canvas, looking and reading like the frequency-response
// plot: same colours, grid, legend and readout under the pointer.

import { h } from './dom.js';
import {
  CURVE_COLOURS, drawMarkers, frequencyLabel, frequencyToX, gridValues, markersNear, ResponsePlot, xToFrequency,
} from './plot.js';
import { decimal } from './analysis_charts.js';

// The chart on a canvas. It takes the response plot's pointer tracking and resizing and draws
// other axes; frequency axes use the response plot's mapping, so both read alike.
export class AnalysisPlot extends ResponsePlot {
  constructor(canvas, readout, legend) {
    super(canvas, readout, legend);
    this.chart = null;
  }

  setChart(chart) {
    this.chart = chart;
    this.legend.replaceChildren(...chart.curves
      .map((curve, index) => ({ curve, index }))
      .filter(({ curve }) => curve.legend !== false)
      .map(({ curve, index }) => {
        const swatch = h('i');
        swatch.style.borderColor = colourOf(curve, index);
        if (curve.dashed) swatch.style.borderStyle = 'dashed';
        return h('span', {}, swatch, curve.label);
      }));
    this.draw();
  }

  clearChart() {
    this.chart = null;
    this.legend.replaceChildren();
    this.readout.textContent = '';
    this.canvas.getContext('2d').clearRect(0, 0, this.canvas.width, this.canvas.height);
  }

  draw() {
    const { canvas, chart } = this;
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (!width || !height || !chart) return;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    const area = { left: 48, top: 12, width: width - 64, height: height - 34 };
    const { x: xAxis, y: yAxis } = chart;
    const xOf = (value) => (xAxis.scale === 'log'
      ? frequencyToX(value, area.left, area.width, { fMin: xAxis.min, fMax: xAxis.max })
      : area.left + ((value - xAxis.min) / (xAxis.max - xAxis.min)) * area.width);
    const yOf = (value) => area.top + ((yAxis.max - value) / (yAxis.max - yAxis.min)) * area.height;

    context.font = '11px "DejaVu Sans", sans-serif';
    context.lineWidth = 1;
    context.strokeStyle = 'rgba(255,255,255,0.16)';
    context.fillStyle = '#9aa4b2';
    context.textAlign = 'center';
    for (const tick of xTicks(xAxis)) {
      const px = Math.round(xOf(tick)) + 0.5;
      line(context, px, area.top, px, area.top + area.height);
      context.fillText(xAxis.scale === 'log' ? frequencyLabel(tick) : decimal(tick, 0), px, area.top + area.height + 16);
    }
    context.textAlign = 'right';
    const digits = decimalsOf(yAxis.step);
    for (const value of gridValues(yAxis.min, yAxis.max, yAxis.step)) {
      const py = Math.round(yOf(value)) + 0.5;
      line(context, area.left, py, area.left + area.width, py);
      context.fillText(decimal(value, digits), area.left - 6, py + 4);
    }
    context.save();
    context.translate(12, area.top + area.height / 2);
    context.rotate(-Math.PI / 2);
    context.textAlign = 'center';
    context.fillText(yAxis.unit, 0, 0);
    context.restore();
    context.textAlign = 'right';
    context.fillText(xAxis.unit, area.left - 14, area.top + area.height + 16);

    context.save();
    context.beginPath();
    context.rect(area.left, area.top, area.width, area.height);
    context.clip();
    chart.curves.forEach((curve, index) => {
      context.strokeStyle = colourOf(curve, index);
      context.fillStyle = context.strokeStyle;
      context.lineWidth = curve.dashed ? 1.5 : 2;
      context.setLineDash(curve.dashed ? [6, 4] : []);
      context.beginPath();
      let started = false;
      // Every point, even where hundreds share a pixel: skipping some would drop a reflection.
      for (let i = 0; i < curve.xs.length; i += 1) {
        const value = curve.ys[i];
        const x = curve.xs[i];
        if (!Number.isFinite(value) || x < xAxis.min || x > xAxis.max) {
          started = false;
          continue;
        }
        const px = xOf(x);
        const py = yOf(value);
        // A wrapped phase jumps from +180° to −180°; a line across the chart there means nothing.
        if (curve.wraps && i > 0 && Math.abs(value - curve.ys[i - 1]) > curve.wraps / 2) started = false;
        if (started) context.lineTo(px, py);
        else context.moveTo(px, py);
        started = true;
        if (curve.points) context.fillRect(px - 3, py - 3, 6, 6);
      }
      context.stroke();
    });
    context.lineWidth = 1;
    context.setLineDash([]);
    drawMarkers(context, chart.markers, area, xOf, xAxis);
    context.restore();
    context.setLineDash([]);
    this.showReadout(context, area, xOf);
  }

  showReadout(context, area, xOf) {
    const { pointer, chart } = this;
    if (!pointer || pointer.x < area.left || pointer.x > area.left + area.width) {
      this.readout.textContent = 'Zeiger über die Kurve führen für Werte.';
      return;
    }
    const { x: xAxis, y: yAxis } = chart;
    const x = xAxis.scale === 'log'
      ? xToFrequency(pointer.x, area.left, area.width, { fMin: xAxis.min, fMax: xAxis.max })
      : xAxis.min + ((pointer.x - area.left) / area.width) * (xAxis.max - xAxis.min);
    context.strokeStyle = 'rgba(255,255,255,0.4)';
    line(context, xOf(x), area.top, xOf(x), area.top + area.height);
    const parts = [xAxis.unit === 'Hz'
      ? `${x < 1000 ? decimal(x, 0) : `${decimal(x / 1000, 2)} k`} Hz` : `${decimal(x, 1)} ms`];
    for (const curve of chart.curves) {
      if (curve.legend === false) continue;
      const value = valueAt(curve, x);
      if (Number.isFinite(value)) parts.push(`${curve.label}: ${decimal(value, decimalsOf(yAxis.step) + 1)} ${yAxis.unit}`.trim());
    }
    parts.push(...markersNear(chart.markers, x));
    this.readout.textContent = parts.join(' · ');
  }
}

// Decimals a step needs to be written exactly: 0.25 → 2, 5 → 0.
function decimalsOf(step) {
  return Math.min(3, (String(Number(step.toPrecision(6))).split('.')[1] || '').length);
}

function colourOf(curve, index) {
  return curve.colour || CURVE_COLOURS[index % CURVE_COLOURS.length];
}

function xTicks(axis) {
  if (axis.scale === 'log') {
    return [20, 31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]
      .filter((f) => f >= axis.min && f <= axis.max);
  }
  return gridValues(Math.ceil(axis.min / axis.step) * axis.step, axis.max, axis.step)
    .filter((tick) => tick <= axis.max);
}

// The curve's value at x, interpolated between its neighbouring points.
export function valueAt(curve, x) {
  const { xs, ys } = curve;
  if (!xs.length || x < xs[0] || x > xs[xs.length - 1]) return NaN;
  let low = 0;
  let high = xs.length - 1;
  while (high - low > 1) {
    const middle = (low + high) >> 1;
    if (xs[middle] <= x) low = middle;
    else high = middle;
  }
  const share = xs[high] > xs[low] ? (x - xs[low]) / (xs[high] - xs[low]) : 0;
  return ys[low] + (ys[high] - ys[low]) * share;
}

function line(context, x1, y1, x2, y2) {
  context.beginPath();
  context.moveTo(x1, y1);
  context.lineTo(x2, y2);
  context.stroke();
}
