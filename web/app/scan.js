// "Raum scannen": the program opens a one-time upload link for the phone, the page shows it as
// a QR code and asks until the scan has arrived or the link has expired.

import { h, clear } from './dom.js';
import { encodeQr } from '../lib/qr/encoder.js';
import { drawQr } from '../lib/qr/canvas.js';

export const POLL_INTERVAL_MS = 2000;
export const SCAN_EXPIRED_TEXT = 'Der Link ist abgelaufen. Bitte einen neuen Scan beginnen.';
export const SCAN_UNREADABLE_TEXT = 'Der Scan enthält keine Raummaße.';
const QR_PIXELS = 264;

// The scan's schema names the room's measures in metres; older phone apps wrote them under
// "raum" or in English. Whatever is missing stays as the user entered it.
export function measuresFromScan(scan) {
  const sources = [scan, scan && scan.raum, scan && scan.dimensions].filter((value) => value && typeof value === 'object');
  const names = { laenge: ['laenge', 'length'], breite: ['breite', 'width'], hoehe: ['hoehe', 'height'] };
  const measures = {};
  for (const [key, candidates] of Object.entries(names)) {
    for (const source of sources) {
      const value = candidates.map((name) => source[name]).find((entry) => typeof entry === 'number');
      if (Number.isFinite(value) && value > 0 && value < 1000) {
        measures[key] = Number(value.toFixed(2));
        break;
      }
    }
  }
  if (!Object.keys(measures).length) throw new Error(SCAN_UNREADABLE_TEXT);
  return measures;
}

async function apiJson(fetcher, path, init) {
  let answer;
  try {
    answer = await fetcher(path, init);
  } catch {
    throw new Error('Vesmiro ist nicht erreichbar. Scannen geht nur im Programm.');
  }
  let body = {};
  try {
    body = await answer.json();
  } catch {
    // A body that is not JSON is read as empty; the status still tells what happened.
  }
  return { status: answer.status, body };
}

// Runs one handoff in a dialog-like panel; resolves with the scan, or null when the user
// cancelled, and rejects with the German text of what went wrong.
export function runHandoff({ container, fetch: fetcher = (...args) => window.fetch(...args), sleep }) {
  const wait = sleep || ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  let cancelled = false;
  const canvas = h('canvas', { class: 'qr', width: QR_PIXELS, height: QR_PIXELS });
  const linkText = h('p', { class: 'hinweis link' });
  const status = h('p', { class: 'status', 'aria-live': 'polite' }, 'Link wird vorbereitet …');
  const panel = h('section', { class: 'karte scan' }, h('h3', {}, 'Raum scannen'),
    h('p', {}, 'Den Code mit dem Telefon scannen. Das Telefon schickt den Scan dann über das lokale Netz an Vesmiro.'),
    canvas, linkText, status,
    h('button', { type: 'button', onclick: () => { cancelled = true; } }, 'Abbrechen'));
  clear(container).append(panel);

  return (async () => {
    try {
      const created = await apiJson(fetcher, '/api/scan-handoff', { method: 'POST' });
      if (created.status !== 200 || typeof created.body.link !== 'string') {
        throw new Error(created.body.fehler || 'Der Scan-Link ließ sich nicht anlegen.');
      }
      drawQr(canvas.getContext('2d'), encodeQr(created.body.link), { pixels: QR_PIXELS });
      linkText.textContent = created.body.link;
      panel.scrollIntoView({ block: 'center' });
      status.textContent = `Wartet auf den Scan (über ${created.body.host}) …`;
      while (!cancelled) {
        await wait(POLL_INTERVAL_MS);
        if (cancelled) break;
        const polled = await apiJson(fetcher, `/api/scan-handoff/${encodeURIComponent(created.body.id)}`);
        if (polled.body.status === 'received') return polled.body.scan;
        if (polled.body.status === 'expired' || polled.status === 410 || polled.status === 404) {
          throw new Error(SCAN_EXPIRED_TEXT);
        }
      }
      return null;
    } finally {
      panel.remove();
    }
  })();
}
