// The loudspeaker console: the user types the loudspeaker's command lines; the page sends them
// over the USB serial link or to a device on the local network and shows what came back. The
// page knows no commands of its own: the loudspeaker's language is the user's to choose.

import { h, clear } from './dom.js';

const SERIAL_TIMEOUT_MS = 30000;
const NETWORK_TIMEOUT_MS = 60000;
const HOST_KEY = 'vesmiro-lautsprecher-adresse';

// The text area's lines as the link takes them: without the line ends and without blank
// lines at the end, which would only send empty commands.
export function commandLines(text) {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  while (lines.length && lines[lines.length - 1].trim() === '') lines.pop();
  return lines;
}

export function networkAnswerText(lines, answers) {
  return lines.map((line, index) => [`> ${line}`, ...((answers && answers[index]) || [])].join('\n')).join('\n');
}

export function speakerView({ bridge, storage, fetch: fetcher = (...args) => window.fetch(...args) }) {
  const portSelect = h('select', { id: 'anschluss' });
  const host = h('input', { type: 'text', id: 'adresse', placeholder: '192.168.1.20', value: storage.getItem(HOST_KEY) || '' });
  const route = h('select', { id: 'weg', onchange: () => showRoute() },
    h('option', { value: 'serial' }, 'USB (serieller Anschluss)'),
    h('option', { value: 'network' }, 'Lokales Netz (Port 23)'));
  const serialRow = [h('label', { for: 'anschluss' }, 'Anschluss'),
    h('div', { class: 'zeile' }, portSelect, h('button', { type: 'button', onclick: () => listPorts() }, 'Neu suchen'))];
  const networkRow = [h('label', { for: 'adresse' }, 'Adresse'), host];
  const lines = h('textarea', { id: 'befehle', rows: 6, spellcheck: false, placeholder: 'Eine Befehlszeile je Zeile' });
  const wait = h('input', { type: 'number', id: 'wartezeit', min: '50', max: '8000', step: '50', value: '1500' });
  const log = h('pre', { class: 'konsole', 'aria-live': 'polite' });
  const send = h('button', { type: 'button', class: 'haupt', onclick: () => exchange() }, 'Senden');

  function showRoute() {
    const serial = route.value === 'serial';
    serialRow.forEach((element) => { element.hidden = !serial; });
    networkRow.forEach((element) => { element.hidden = serial; });
  }

  async function listPorts() {
    try {
      const reply = await bridge.request({ action: 'serialPorts' });
      clear(portSelect);
      const ports = Array.isArray(reply.ports) ? reply.ports : [];
      for (const port of ports) portSelect.append(h('option', { value: port.path }, port.name));
      if (!ports.length) portSelect.append(h('option', { value: '' }, 'Kein USB-Anschluss gefunden'));
    } catch (error) {
      clear(portSelect).append(h('option', { value: '' }, error.message));
    }
  }

  function append(text) {
    log.textContent += `${log.textContent ? '\n' : ''}${text}`;
    log.scrollTop = log.scrollHeight;
  }

  async function exchange() {
    const sent = commandLines(lines.value);
    if (!sent.length) return;
    send.disabled = true;
    try {
      if (route.value === 'serial') {
        const reply = await bridge.request({
          action: 'serialExchange', path: portSelect.value, lines: sent, waitMs: Number(wait.value) || 1500,
        }, { timeoutMs: SERIAL_TIMEOUT_MS });
        append(sent.map((line) => `> ${line}`).join('\n'));
        append(reply.ok ? (reply.text || '(keine Antwort)') : `Fehler: ${reply.message}`);
      } else {
        storage.setItem(HOST_KEY, host.value.trim());
        const answer = await fetcher('/api/geraet', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({
            host: host.value.trim(), port: 23, lines: sent,
            waitMs: Math.min(1000, Math.max(50, Number(wait.value) || 150)),
          }),
        });
        const body = await answer.json().catch(() => ({}));
        append(answer.ok ? networkAnswerText(sent, body.antworten)
          : `Fehler: ${body.fehler || 'Das Gerät hat nicht geantwortet.'}`);
      }
    } catch (error) {
      append(`Fehler: ${error.message}`);
    } finally {
      send.disabled = false;
    }
  }

  showRoute();
  listPorts();
  return h('section', {},
    h('div', { class: 'kopfzeile' }, h('h2', {}, 'Lautsprecher')),
    h('section', { class: 'karte' },
      h('p', { class: 'hinweis' }, 'Befehle in der Sprache des Lautsprechers eingeben, eine je Zeile. ',
        'Vesmiro sendet sie unverändert und zeigt die Antworten.'),
      h('div', { class: 'felder' },
        h('label', { for: 'weg' }, 'Verbindung'), route, serialRow, networkRow,
        h('label', { for: 'wartezeit' }, 'Wartezeit (ms)'), wait,
        h('label', { for: 'befehle' }, 'Befehle'), lines),
      h('div', { class: 'zeile' }, send,
        h('button', { type: 'button', class: 'leise', onclick: () => { log.textContent = ''; } }, 'Leeren')),
      log));
}
