// Where the page is: one of the header's views, or one room at one of its steps. Every way in
// (a click, a link, a page action, a file) moves through here, so the view on screen, the
// active room the program remembers, the level meters and signals that only a measuring step
// may run, and the keyboard focus never disagree.

import { STEP_KEYS } from '../lib/storage.js';
import { clear, noteFocus, restoreFocus } from './dom.js';

// `views` maps a view name to a function that builds its element; `devices` is the device panel
// whose level meters run only while a measuring step is shown; `leaving()` ends what the view
// or step on screen started (a test tone, a sweep) when the page moves elsewhere.
export function createRouter({ book, devices, main, views, leaving = () => {} }) {
  const view = { name: 'rooms', roomId: '', step: 'overview', tab: 'konto' };
  // The measurements chosen for the plots; kept while the user moves between steps and rooms.
  const selected = new Set();
  // Where the page was drawn last; '' before the first drawing.
  let shown = '';

  const place = () => (view.name === 'room' ? `room ${view.roomId} ${view.step}` : view.name);

  // Draws the view anew. The focus stays where the user works: on the same field or button of
  // a view drawn again, and on the first field or heading of a view moved to from within the
  // page; a header button that was pressed keeps it.
  function render() {
    if (view.name === 'room' && !book.room(view.roomId)) view.name = 'rooms';
    const moved = place() !== shown;
    if (moved && shown) leaving();
    const active = document.activeElement;
    const noted = noteFocus(main);
    const fromPage = noted !== null || !active || active === document.body;
    clear(main);
    document.querySelectorAll('[data-ansicht]').forEach((button) => {
      button.classList.toggle('aktiv', button.dataset.ansicht === view.name);
    });
    const build = Object.hasOwn(views, view.name) ? views[view.name] : undefined;
    if (build) main.append(build());
    const first = !shown;
    shown = place();
    if (!moved) restoreFocus(main, noted);
    else if (fromPage && !first) restoreFocus(main, null, { fresh: true });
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
