// Where the page is: one of the header's views, or one room at one of its steps. Every way in
// (a click, a link, a page action, a file) moves through here, so the view on screen, the
// active room the program remembers and the level meters that only a measuring step needs never
// disagree.

import { STEP_KEYS } from '../lib/storage.js';
import { clear } from './dom.js';

// `views` maps a view name to a function that builds its element; `devices` is the device panel
// whose level meters run only while a measuring step is shown.
export function createRouter({ book, devices, main, views }) {
  const view = { name: 'rooms', roomId: '', step: 'overview', tab: 'konto' };
  // The measurements chosen for the plots; kept while the user moves between steps and rooms.
  const selected = new Set();

  function render() {
    clear(main);
    document.querySelectorAll('[data-ansicht]').forEach((button) => {
      button.classList.toggle('aktiv', button.dataset.ansicht === view.name);
    });
    if (view.name === 'room' && !book.room(view.roomId)) view.name = 'rooms';
    const build = Object.hasOwn(views, view.name) ? views[view.name] : undefined;
    if (build) main.append(build());
  }

  function go(name) {
    if (name !== 'room') devices.stopWatching();
    view.name = name;
    render();
  }

  function openRoom(id, step = 'overview') {
    const room = book.requireRoom(id);
    view.name = 'room';
    view.roomId = room.id;
    view.step = STEP_KEYS.includes(step) ? step : 'overview';
    book.setActive(room.id);
    if (view.step !== 'measure' && view.step !== 'check') devices.stopWatching();
    render();
    return room;
  }

  // The room on screen, or else the one the user worked in last.
  function currentRoom() {
    return book.room(view.name === 'room' ? view.roomId : book.data.activeRoom);
  }

  function openLastMeasurement() {
    const last = book.lastMeasurement();
    if (!last) throw new Error('Es gibt noch keine Messung.');
    selected.add(last.measurement.id);
    openRoom(last.room.id, 'analysis');
    return { id: last.room.id };
  }

  return { view, selected, render, go, openRoom, currentRoom, openLastMeasurement };
}
