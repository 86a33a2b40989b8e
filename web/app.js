// The page's entry: builds the bridge first (so no event is lost), then the rooms, the page's
// parts and views, and the answers to the desktop's room actions. It only wires; what each part
// does lives in web/app/.

import { createBridge } from './lib/bridge.js';
import { RoomBook, roomsSummary } from './lib/storage.js';
import { pageIntentHandler } from './app/intents.js';
import { createNotice } from './app/notice.js';
import { createRouter } from './app/router.js';
import { DevicePanel } from './app/devices.js';
import { MeasureView } from './app/measure_view.js';
import { watchCorrectionBypass } from './app/correction_view.js';
import { Backups } from './app/backups.js';
import { backupsView } from './app/backups_view.js';
import { speakerView } from './app/speaker.js';
import { accountView, installUpdateBanner } from './app/account.js';
import { roomsView, projectsView } from './app/room_list_views.js';
import { roomView } from './app/room_view.js';
import { createScanner } from './app/aufmass.js';
import { openVesmiroFile } from './app/room_files.js';

const bridge = createBridge(window);

// Script errors of the page reach the program's diagnosis output, where tests and users who
// start Vesmiro from a terminal see them.
window.addEventListener('error', (event) => {
  bridge.send(`seite: fehler: ${event.message} (${event.filename}:${event.lineno})`);
});
window.addEventListener('unhandledrejection', (event) => {
  const reason = event.reason && event.reason.message ? event.reason.message : String(event.reason);
  bridge.send(`seite: fehler: ${reason}`);
});

const storage = window.localStorage;
const book = new RoomBook({
  storage,
  onChange: (data) => bridge.send({ action: 'summary', summary: roomsSummary(data) }),
});
const { show: showNotice, attempt } = createNotice(document.getElementById('hinweis'));
const devices = new DevicePanel({ bridge, storage, onMessage: showNotice });
const measureView = new MeasureView({
  bridge, devices, book, onMessage: showNotice,
  onMeasured: async (stored, result, replaces) => {
    const room = book.requireRoom(router.view.roomId);
    const measurement = book.addMeasurement(room.id, stored, replaces);
    router.selected.add(measurement.id);
    router.openRoom(room.id, stored.role === 'check' ? 'check' : 'analysis');
    return measurement;
  },
});
watchCorrectionBypass(bridge, measureView.status);
const backups = new Backups({ storage });
// Nothing may sound on once the window closes or the page is reloaded.
window.addEventListener('pagehide', () => measureView.abandon());
window.addEventListener('beforeunload', () => measureView.abandon());

const router = createRouter({
  book, devices, main: document.getElementById('inhalt'),
  // A test tone or sweep belongs to its step and ends with it.
  leaving: () => measureView.leave(),
  views: {
    rooms: () => roomsView(page),
    projects: () => projectsView(page),
    room: () => roomView(book.room(router.view.roomId), page),
    backups: () => backupsView(page),
    account: () => accountView(router.view.tab, {
      bridge, storage, onMessage: showNotice,
      rerender: (tab) => {
        if (tab) router.view.tab = tab;
        router.render();
      },
    }),
    speaker: () => speakerView({ bridge, storage }),
  },
});
const scanner = createScanner({ book, router, showNotice });

// Every part of the page the views and the page actions may need.
const page = { bridge, book, storage, router, devices, measureView, backups, scanner, showNotice, attempt };

window.vesmiroIntent = pageIntentHandler(page);

function setUpHeader() {
  document.querySelectorAll('[data-ansicht]').forEach((button) => {
    button.addEventListener('click', () => router.go(button.dataset.ansicht));
  });
  const fileInput = document.getElementById('datei');
  fileInput.addEventListener('change', async () => {
    const file = fileInput.files && fileInput.files[0];
    fileInput.value = '';
    if (!file) return;
    try {
      openVesmiroFile(file.name, await file.text(), page);
    } catch (error) {
      showNotice(error.message);
    }
  });
  document.getElementById('oeffnen').addEventListener('click', () => fileInput.click());
  document.getElementById('letzte').addEventListener('click', () => attempt(router.openLastMeasurement));
}

// A scan handed to the program by a link; the program has already asked the user to replace
// the open room's measures with it.
bridge.on('scan', (event) => attempt(() => scanner.take(event.scan, router.view.name === 'room' ? router.view.roomId : '')));

installUpdateBanner(bridge, document.getElementById('aktualisierung'));
setUpHeader();
if (book.data.activeRoom) router.openRoom(book.data.activeRoom);
else router.render();
bridge.send({ action: 'summary', summary: roomsSummary(book.data) });
bridge.send('seite: bereit');
if (bridge.device) backups.saveDaily().catch((error) => showNotice(error.message));
