// "Bericht": the room's measurements, settings and deviations on one printable page, and the
// same page as a file of its own.

import { h, formatDate, formatDb } from './dom.js';
import { latestMeasurement } from '../lib/storage.js';
import { PLAYERS, bandLabel } from './eq_view.js';
import { ResponsePlot } from './plot.js';
import { smoothed } from './room_views.js';

const REPORT_SMOOTHING = 6;

// The stylesheet of the saved file: it must read well alone, printed or on screen.
const FILE_STYLE = `body{font-family:"DejaVu Sans",sans-serif;color:#111;max-width:52rem;margin:2rem auto;padding:0 1rem}
h2{margin:0 0 .25rem}h3{margin:1.5rem 0 .5rem}table{border-collapse:collapse;width:100%}
th,td{border-bottom:1px solid #ccc;padding:.3rem .4rem;text-align:left}img{width:100%}
.hinweis{color:#555}`;

function gainsTable(player, gains) {
  return h('table', {},
    h('tr', {}, PLAYERS[player].bands.bands.map((band) => h('th', {}, bandLabel(band.frequency)))),
    h('tr', {}, gains.map((gain) => h('td', {}, `${gain > 0 ? '+' : ''}${gain.toFixed(1).replace('.', ',')} dB`))));
}

export function reportElement(room, now = new Date()) {
  const before = latestMeasurement(room, 'measure');
  const after = latestMeasurement(room, 'check');
  const measures = ['laenge', 'breite', 'hoehe'].map((key) => room.aufmass[key]);
  const canvas = h('canvas', { class: 'diagramm berichtsdiagramm' });
  const element = h('article', { class: 'berichtseite' },
    h('h2', {}, `Bericht: ${room.name}`),
    h('p', { class: 'hinweis' }, `Erstellt ${formatDate(now.toISOString())} mit Vesmiro`),
    h('h3', {}, 'Raum'),
    h('p', {}, measures.every((value) => value > 0)
      ? `${measures.map((value) => `${String(value).replace('.', ',')} m`).join(' × ')}, ` +
        `${(measures[0] * measures[1] * measures[2]).toFixed(1).replace('.', ',')} m³`
      : 'Kein Aufmaß.'),
    room.aufmass.notiz ? h('p', {}, room.aufmass.notiz) : null,
    h('h3', {}, 'Abweichung im Bass'),
    h('table', {},
      h('tr', {}, h('th', {}, 'vorher'), h('th', {}, 'nachher')),
      h('tr', {}, h('td', {}, formatDb(before && before.deviation)), h('td', {}, formatDb(after && after.deviation)))),
    h('h3', {}, 'Messungen'),
    room.measurements.length
      ? [canvas, h('table', {},
        h('tr', {}, h('th', {}, 'Messung'), h('th', {}, 'Art'), h('th', {}, 'Zeit'), h('th', {}, 'Bass')),
        room.measurements.map((entry) => h('tr', {},
          h('td', {}, entry.name), h('td', {}, entry.role === 'check' ? 'nachher' : 'vorher'),
          h('td', {}, formatDate(entry.at)), h('td', {}, formatDb(entry.deviation)))))]
      : h('p', {}, 'Keine Messung.'),
    h('h3', {}, 'Einstellungen'),
    Object.keys(PLAYERS).some((key) => room.settings[key])
      ? Object.keys(PLAYERS).filter((key) => room.settings[key]).map((key) => [
        h('p', {}, PLAYERS[key].title), gainsTable(key, room.settings[key].gains)])
      : h('p', {}, 'Noch nichts übertragen.'));
  const draw = () => {
    if (!room.measurements.length) return;
    const plot = new ResponsePlot(canvas);
    plot.setCurves(room.measurements.map((entry) => smoothed(entry, REPORT_SMOOTHING)));
  };
  return { element, draw, canvas };
}

// The page as a file: the drawn plot goes in as a picture, everything else as it stands.
export function reportFile(room, report) {
  const copy = report.element.cloneNode(true);
  const picture = copy.querySelector('canvas');
  if (picture) picture.replaceWith(h('img', { alt: 'Frequenzgang', src: report.canvas.toDataURL('image/png') }));
  const text = `<!doctype html><html lang="de"><head><meta charset="utf-8"><title>Bericht: ${escapeText(room.name)}</title>` +
    `<style>${FILE_STYLE}</style></head><body>${copy.outerHTML}</body></html>`;
  return { name: `${room.name} – Bericht.html`, text };
}

export function escapeText(text) {
  return text.replace(/[&<>"]/g, (character) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[character]);
}
