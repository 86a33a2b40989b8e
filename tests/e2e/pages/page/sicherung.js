// Test harness: a room with a measurement, backed up through the program by the page's own
// backup code, then changed, listed and restored from the list. It reports the stored items at
// each point as diagnosis lines, posted together at the end because the program ends half a
// second after the first one.
import { Backups, installationId, storageItems } from './app/backups.js';
import { RoomBook, readVesmiroFile } from './lib/storage.js';

function itemsText() {
  const items = storageItems(window.localStorage);
  const sorted = {};
  for (const key of Object.keys(items).sort()) sorted[key] = items[key];
  return JSON.stringify(sorted);
}

async function run() {
  const lines = [];
  try {
    const storage = window.localStorage;
    const book = new RoomBook({ storage });
    const room = book.createRoom('Küche');
    const file = readVesmiroFile(await (await fetch('messung.json')).text());
    book.addMeasurement(room.id, file.measurement);
    // The backup carries the installation's id; made now, it is part of the state to come back.
    installationId(storage);
    const saved = itemsText();
    const backups = new Backups({ storage });
    const result = await backups.save('tag');
    lines.push('gesichert ' + JSON.stringify(result));
    lines.push('stand ' + saved);

    // What happens after the backup and is to be undone by the restore.
    book.deleteRoom(room.id);
    book.createRoom('Flur');
    const files = await backups.list();
    lines.push('liste ' + JSON.stringify(files));
    const daily = files.find((entry) => entry.art === 'tag');
    if (!daily) throw new Error('keine tägliche Sicherung in der Liste');
    await backups.restore(daily.name);
    lines.push('wiederhergestellt ' + itemsText());
    lines.push('danach ' + JSON.stringify(await backups.list()));
  } catch (error) {
    lines.push('fehler ' + error.message);
  }
  lines.push('fertig');
  for (const line of lines) window.webkit.messageHandlers.vesmiro.postMessage(line);
}

run();
