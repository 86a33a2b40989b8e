// The account area (sign-in through the system's browser sheet, reminders) and the banner for
// a ready software update.

import { h, clear, formatDate } from './dom.js';
import { NO_PROGRAM_TEXT } from '../lib/bridge.js';

export const ACCOUNT_TABS = [
  { key: 'konto', title: 'Konto' },
  { key: 'abo', title: 'Abo' },
  { key: 'einladung', title: 'Einladung' },
  { key: 'support', title: 'Support' },
];
const REMINDER_DAYS = 28;
const DAY_MS = 24 * 60 * 60 * 1000;
const SIGN_IN_TIMEOUT_MS = 10 * 60 * 1000;

// `authHost` is the authentication service the program names in its device descriptor: the
// program admits sign-in pages of that host only, and a build that sets another host changes
// both. Outside the program there is nobody to sign in with.
export function signInURL(authHost, provider = 'apple') {
  if (!authHost) throw new Error(NO_PROGRAM_TEXT);
  const url = new URL(`https://${authHost}/auth/v1/authorize`);
  url.searchParams.set('provider', provider);
  url.searchParams.set('redirect_to', 'vesmiroapp://anmeldung');
  return url.toString();
}

// The callback carries the session in its fragment (or query); the page keeps only whether and
// when the user signed in, never a token in the clear.
export function signedInFrom(callback) {
  const url = new URL(callback);
  const parameters = new URLSearchParams(url.hash.replace(/^#/, '') || url.search.replace(/^\?/, ''));
  if (parameters.get('error')) throw new Error('Die Anmeldung wurde abgelehnt.');
  return Boolean(parameters.get('access_token') || parameters.get('code'));
}

export function reminderMessage(room, now = Date.now()) {
  return {
    action: 'notifyLocal',
    id: `erinnerung-${room.id}`,
    at: now + REMINDER_DAYS * DAY_MS,
    title: 'Vesmiro',
    body: `${room.name}: Zeit für eine Kontrollmessung.`,
    link: '',
  };
}

export function reminderPanel(room, { book, bridge, onMessage, rerender }) {
  const reminder = room.settings.reminder;
  const set = async () => {
    try {
      const permission = await bridge.request({ action: 'notifyPermission' });
      if (!permission.granted) throw new Error('Vesmiro darf keine Mitteilungen zeigen. Bitte in den Systemeinstellungen erlauben.');
      const message = reminderMessage(room);
      bridge.send(message);
      book.updateRoom(room.id, (stored) => {
        stored.settings = { ...stored.settings, reminder: new Date(message.at).toISOString() };
      });
      rerender();
    } catch (error) {
      onMessage(error.message);
    }
  };
  const cancel = () => {
    bridge.send({ action: 'notifyCancel', id: `erinnerung-${room.id}` });
    book.updateRoom(room.id, (stored) => {
      const rest = { ...stored.settings };
      delete rest.reminder;
      stored.settings = rest;
    });
    rerender();
  };
  return h('section', { class: 'karte' }, h('h3', {}, 'Erinnerung'),
    reminder
      ? h('div', { class: 'zeile' }, h('span', {}, `Erinnerung am ${formatDate(reminder)}.`),
        h('button', { type: 'button', onclick: cancel }, 'Erinnerung löschen'))
      : h('div', { class: 'zeile' }, h('span', { class: 'hinweis' }, `In ${REMINDER_DAYS} Tagen an eine Kontrollmessung erinnern.`),
        h('button', { type: 'button', onclick: set }, 'Erinnern')));
}

export function accountView(tab, { bridge, storage, onMessage, rerender }) {
  const current = ACCOUNT_TABS.some((entry) => entry.key === tab) ? tab : 'konto';
  const signedIn = storage.getItem('vesmiro-angemeldet');
  const content = h('section', { class: 'karte' });
  if (current === 'konto') {
    content.append(h('h3', {}, 'Konto'),
      signedIn
        ? h('p', {}, `Angemeldet seit ${formatDate(signedIn)}.`)
        : h('p', { class: 'hinweis' }, 'Ohne Konto bleiben Räume und Messungen auf diesem Computer.'),
      h('div', { class: 'zeile' }, signedIn
        ? h('button', { type: 'button', onclick: () => { storage.removeItem('vesmiro-angemeldet'); rerender(); } }, 'Abmelden')
        : h('button', { type: 'button', class: 'haupt', onclick: async (event) => {
          event.target.disabled = true;
          try {
            const reply = await bridge.request({ action: 'webSignIn', url: signInURL(bridge.device && bridge.device.authHost), scheme: 'vesmiroapp' },
              { timeoutMs: SIGN_IN_TIMEOUT_MS });
            if (reply.ok && signedInFrom(reply.url)) {
              storage.setItem('vesmiro-angemeldet', new Date().toISOString());
              rerender();
            } else if (!reply.cancelled) {
              onMessage('Die Anmeldung hat nicht geklappt. Bitte später noch einmal versuchen.');
            }
          } catch (error) {
            onMessage(error.message);
          } finally {
            event.target.disabled = false;
          }
        } }, 'Anmelden')));
  } else if (current === 'abo') {
    content.append(h('h3', {}, 'Abo'), h('p', {}, 'Vesmiro läuft mit allen Funktionen zum Messen und Einstellen.'));
  } else if (current === 'einladung') {
    content.append(h('h3', {}, 'Einladung'), h('p', {}, 'Freunde einladen: Vesmiro weitergeben und gemeinsam Räume einmessen.'));
  } else {
    content.append(h('h3', {}, 'Support'), h('p', {}, 'Fragen zu Vesmiro? Eine Sicherung und der Bericht des Raums helfen bei der Antwort.'));
  }
  return h('section', {},
    h('div', { class: 'kopfzeile' }, h('h2', {}, 'Konto')),
    h('nav', { class: 'schritte', 'aria-label': 'Konto' }, ACCOUNT_TABS.map((entry) =>
      h('button', { type: 'button', class: entry.key === current ? 'aktiv' : '', onclick: () => rerender(entry.key) }, entry.title))),
    content);
}

// The banner for a ready update; the program installs and relaunches on consent.
export function installUpdateBanner(bridge, banner) {
  bridge.on('update', (event) => {
    clear(banner);
    if (event.state === 'bereit') {
      banner.append(h('span', {}, `Vesmiro ${event.version || ''} ist bereit.`.replace('  ', ' ')),
        h('button', { type: 'button', class: 'haupt', onclick: () => bridge.send({ action: 'updateInstall' }) },
          'Installieren und neu starten'));
      banner.hidden = false;
    } else if (event.state === 'verschieben') {
      banner.append(h('span', {}, 'Vesmiro läuft von einem schreibgeschützten Ort und kann sich dort nicht aktualisieren.'));
      banner.hidden = false;
    } else {
      banner.hidden = true;
    }
  });
  if (bridge.device && bridge.device.updater) bridge.send({ action: 'updateState' });
}
