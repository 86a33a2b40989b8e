// The room's measures ("Aufmaß"): typed into the form, or taken from a phone's scan that arrives
// through the handoff link shown in the room or through a link the program was handed.

import { runHandoff, measuresFromScan } from './scan.js';

export function saveAufmass(book, id, values) {
  return book.updateRoom(id, (room) => {
    room.aufmass = { ...room.aufmass, ...values };
    room.done.room = true;
  });
}

// One scan at a time: the handoff link belongs to the page, not to a room.
export function createScanner({ book, router, showNotice }) {
  let scanning = null;

  function take(scan, roomId) {
    const room = book.room(roomId) || book.room(book.data.activeRoom) || book.createRoom('Gescannter Raum');
    const measures = measuresFromScan(scan);
    saveAufmass(book, room.id, { ...measures, gescannt: new Date().toISOString() });
    router.openRoom(room.id, 'room');
    showNotice('Der Scan ist angekommen; die Raummaße sind übernommen.', 'erfolg');
  }

  // Shows the handoff in the room's "Aufmaß" step; the measures of the arriving scan go into
  // the room. Returns once the link is shown, since the phone may take minutes.
  function start(roomId) {
    if (scanning) throw new Error('Ein Scan läuft schon.');
    router.openRoom(roomId, 'room');
    const container = document.getElementById('scanfeld');
    scanning = runHandoff({ container });
    scanning
      .then((scan) => {
        if (scan) take(scan, roomId);
      })
      .catch((error) => showNotice(error.message))
      .finally(() => {
        scanning = null;
      });
  }

  return { start, take };
}
