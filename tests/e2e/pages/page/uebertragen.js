// Test harness: the "Einstellen" step of a room with a measurement, as the page builds it, and
// the streaming client's "Übertragen" button pressed. It reports what the page sent and showed
// as diagnosis lines, posted together at the end because the program ends half a second after
// the first one.
import { createBridge } from './lib/bridge.js';
import { RoomBook, readVesmiroFile } from './lib/storage.js';
import { eqView } from './app/eq_view.js';

const TIMEOUT_MS = 60000;

async function run() {
  const lines = [];
  try {
    const bridge = createBridge(window);
    // The page's own bridge; only the messages it sends are noted on the way.
    const sent = [];
    const watched = Object.create(bridge);
    watched.request = (message, options) => {
      sent.push(message);
      return bridge.request(message, options);
    };
    const book = new RoomBook({ storage: window.localStorage });
    const room = book.createRoom('Küche');
    const file = readVesmiroFile(await (await fetch('messung.json')).text());
    book.addMeasurement(room.id, file.measurement);

    let settle;
    const told = new Promise((resolve) => { settle = resolve; });
    const timer = setTimeout(() => settle({ text: 'keine Meldung', kind: 'fehler' }), TIMEOUT_MS);
    const view = eqView(book.room(room.id), {
      book,
      bridge: watched,
      storage: window.localStorage,
      onMessage: (text, kind = 'fehler') => settle({ text, kind }),
      rerender: () => {},
    });
    document.body.append(view);
    const card = [...view.querySelectorAll('section.karte')]
      .find((section) => section.querySelector('h3').textContent === 'Streaming-Client');
    const shown = [...card.querySelectorAll('td')].map((cell) => cell.textContent);
    [...card.querySelectorAll('button')].find((button) => button.textContent === 'Übertragen').click();
    const message = await told;
    clearTimeout(timer);

    lines.push('meldung ' + message.kind + ' ' + message.text);
    lines.push('gezeigt ' + shown.join(' '));
    const apply = sent.find((entry) => entry.action === 'spotifyEq' && entry.op === 'apply');
    lines.push('gesendet ' + JSON.stringify(apply ? apply.presets : null));
    const stored = book.room(room.id).settings;
    lines.push('vorher ' + JSON.stringify(stored.before ? stored.before.spotify : null));
  } catch (error) {
    lines.push('fehler ' + error.message);
  }
  lines.push('fertig');
  for (const line of lines) window.webkit.messageHandlers.vesmiro.postMessage(line);
}

run();
