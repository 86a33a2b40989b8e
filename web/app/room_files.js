// A room or one measurement as a Vesmiro file: handed to the program's save panel, and opened
// again from the header's "Datei öffnen" or by a page action.

import { roomFile, measurementFile, readVesmiroFile } from '../lib/storage.js';
import { download } from './dom.js';

export function exportRoomFile(room) {
  const file = roomFile(room);
  download(file.name, file.text);
}

export function saveMeasurementFile(room, measurement) {
  const file = measurementFile(room, measurement);
  download(file.name, file.text);
}

// Opens a file's text: a room joins the list, a measurement joins the open room (or a new one
// named after the file). Bad text throws the German refusal of `readVesmiroFile`.
export function openVesmiroFile(name, text, { book, router }) {
  const opened = readVesmiroFile(text);
  if (opened.kind === 'room') {
    const room = book.importRoom(opened.room);
    router.openRoom(room.id);
    return { id: room.id, name: room.name };
  }
  let room = router.currentRoom();
  if (!room) room = book.createRoom(opened.roomName || name.replace(/\.json$/i, ''));
  const measurement = book.addMeasurement(room.id, opened.measurement);
  router.selected.add(measurement.id);
  router.openRoom(room.id, 'analysis');
  return { id: room.id, name: room.name };
}
