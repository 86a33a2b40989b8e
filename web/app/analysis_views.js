// The card of the views of the last measurement beside its magnitude (analysis_charts.js says
// what each shows, analysis_plot.js draws it): a choice of view that the page remembers, the
// chart, its legend, readout and notes.

import { h } from './dom.js';
import { ANALYSIS_VIEWS, AnalysisData, analysisChart } from './analysis_charts.js';
import { AnalysisPlot } from './analysis_plot.js';

const VIEW_KEY = 'vesmiro-auswertung';

// The card: a choice of view, the chart, its legend, readout and notes. Hidden until a
// measurement is shown; `select(id)` switches the view for scripts too.
export class AnalysisViews {
  constructor({ storage = globalThis.localStorage } = {}) {
    this.storage = storage;
    this.data = null;
    this.room = null;
    const stored = storage && storage.getItem(VIEW_KEY);
    this.choice = h('select', { id: 'auswertung-ansicht', onchange: () => this.select(this.choice.value) },
      ANALYSIS_VIEWS.map((view) => h('option', { value: view.id, selected: view.id === stored }, view.label)));
    const canvas = h('canvas', { class: 'diagramm', id: 'auswertung' });
    this.readout = h('p', { class: 'ablesung', 'aria-live': 'off' });
    this.legend = h('p', { class: 'legende' });
    this.notes = h('ul', { class: 'hinweis' });
    this.plot = new AnalysisPlot(canvas, this.readout, this.legend);
    this.element = h('div', { class: 'auswertung', hidden: true },
      h('h4', {}, 'Auswertung der letzten Messung'),
      h('div', { class: 'diagrammfeld' },
        h('div', { class: 'zeile' }, h('label', { for: 'auswertung-ansicht' }, 'Ansicht'), this.choice),
        canvas, this.legend, this.readout, this.notes));
  }

  // options: { sweep, room } as AnalysisData takes them; the room set by setRoom otherwise.
  show(result, options = {}) {
    if (!result || !result.impulse) return;
    this.data = new AnalysisData(result, { room: this.room, ...options });
    this.element.hidden = false;
    this.select(this.choice.value);
  }

  // The room whose modes and Sabine estimate the views show, from its Aufmaß.
  setRoom(room) {
    // Every render of the room passes its Aufmaß; only a change is worth recomputing the views.
    if (JSON.stringify(room || null) === JSON.stringify(this.room)) return;
    this.room = room || null;
    if (!this.data) return;
    this.data = new AnalysisData(this.data.result, { sweep: this.data.sweep, room: this.room });
    this.select(this.choice.value);
  }

  select(id) {
    if (!ANALYSIS_VIEWS.some((view) => view.id === id)) throw new RangeError(`Unbekannte Ansicht „${id}“.`);
    this.choice.value = id;
    if (this.storage) this.storage.setItem(VIEW_KEY, id);
    if (!this.data) return;
    let chart;
    try {
      chart = analysisChart(id, this.data);
    } catch (error) {
      // One view that cannot be computed from an unusual measurement must not cost the others,
      // nor the measurement itself.
      console.error('Vesmiro Auswertung:', error);
      const label = ANALYSIS_VIEWS.find((view) => view.id === id).label;
      this.plot.clearChart();
      this.notes.replaceChildren(h('li', {}, `Die Ansicht „${label}“ lässt sich aus dieser Messung nicht berechnen.`));
      return;
    }
    this.plot.setChart(chart);
    this.notes.replaceChildren(...chart.notes.map((note) => h('li', {}, note)));
  }
}
