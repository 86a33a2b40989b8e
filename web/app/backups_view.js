// The header's "Sicherungen": the program's backups of the page's data, newest first, a backup
// on demand, and a restore that first backs up what it replaces.

import { h, clear, formatDate } from './dom.js';
import { KIND_TITLES, backupDate } from './backups.js';

async function restoreBackup(file, { backups, showNotice }) {
  const when = formatDate(backupDate(file.zeit).toISOString());
  if (!window.confirm(`Den Stand vom ${when} wiederherstellen? Der jetzige Stand wird vorher gesichert.`)) return;
  try {
    await backups.restore(file.name);
    // The stored rooms changed underneath the page; a fresh start reads them as a whole.
    window.location.reload();
  } catch (error) {
    showNotice(error.message);
  }
}

// `backups` is the page's `Backups`; `showNotice` shows a refusal or success.
export function backupsView({ backups, showNotice }) {
  const list = h('div', {}, h('p', { class: 'hinweis' }, 'Sicherungen werden geladen …'));
  const fill = async () => {
    try {
      const files = await backups.list();
      clear(list).append(files.length
        ? h('table', { class: 'sicherungen' },
          h('tr', {}, h('th', {}, 'Zeit'), h('th', {}, 'Art'), h('th', {}, 'Größe'), h('th', {})),
          files.map((file) => h('tr', {},
            h('td', {}, formatDate(backupDate(file.zeit).toISOString())),
            h('td', {}, KIND_TITLES[file.art] || file.art),
            h('td', { class: 'wert' }, `${Math.max(1, Math.round((file.bytes || 0) / 1024))} KB`),
            h('td', {}, h('button', { type: 'button', onclick: () => restoreBackup(file, { backups, showNotice }) },
              'Wiederherstellen')))))
        : h('p', { class: 'leer' }, 'Noch keine Sicherung.'));
    } catch (error) {
      clear(list).append(h('p', { class: 'meldung fehler' }, error.message));
    }
  };
  fill();
  return h('section', {},
    h('div', { class: 'kopfzeile' }, h('h2', {}, 'Sicherungen'),
      h('button', { type: 'button', class: 'haupt', onclick: async () => {
        try {
          await backups.save('tag');
          showNotice('Gesichert.', 'erfolg');
          fill();
        } catch (error) {
          showNotice(error.message);
        }
      } }, 'Jetzt sichern')),
    h('p', { class: 'hinweis' }, 'Vesmiro sichert Räume und Messungen einmal am Tag. Vor dem Wiederherstellen ',
      'sichert Vesmiro den aktuellen Stand als „Vor dem Wiederherstellen“.'),
    h('section', { class: 'karte' }, list));
}
