// Backups of the page's data through the program: a daily one, a list, and restoring from a
// chosen file, always after a backup of kind "vorher" of what is about to be replaced.

export const BACKUP_SCHEMA = 'vesmiro-backup-v1';
export const INSTALLATION_KEY = 'vesmiro-installation';
const LAST_DAILY_KEY = 'vesmiro-letzte-sicherung';

export const KIND_TITLES = {
  tag: 'Täglich',
  vorher: 'Vor dem Wiederherstellen',
  speicherfehler: 'Nach einem Speicherfehler',
  abgeloest: 'Abgelöst',
};

export const NOT_A_BACKUP_TEXT = 'Diese Datei ist keine Vesmiro-Sicherung.';
export const BACKUP_FAILED_TEXT = 'Die Sicherung hat nicht geklappt.';

// Every item of the page's storage, so a restore brings back exactly what was there.
export function storageItems(storage) {
  const items = {};
  for (let index = 0; index < storage.length; index += 1) {
    const key = storage.key(index);
    if (key !== null) items[key] = storage.getItem(key);
  }
  return items;
}

export function installationId(storage, random = () => Math.random().toString(36).slice(2)) {
  let id = storage.getItem(INSTALLATION_KEY);
  if (!id) {
    id = `web-${random()}${random()}`.slice(0, 64);
    storage.setItem(INSTALLATION_KEY, id);
  }
  return id;
}

export function buildEnvelope(storage, { art = 'tag', konto = '', now = new Date() } = {}) {
  const envelope = {
    schema: BACKUP_SCHEMA,
    erstellt: now.toISOString(),
    installation: installationId(storage),
    art,
    storage: storageItems(storage),
  };
  if (konto) envelope.konto = konto;
  return envelope;
}

// The envelope of a downloaded backup, checked before anything in storage changes.
export function readEnvelope(text) {
  let envelope;
  try {
    envelope = JSON.parse(text);
  } catch {
    throw new Error(NOT_A_BACKUP_TEXT);
  }
  if (!envelope || envelope.schema !== BACKUP_SCHEMA || !envelope.storage ||
    typeof envelope.storage !== 'object' || Array.isArray(envelope.storage)) {
    throw new Error(NOT_A_BACKUP_TEXT);
  }
  return envelope;
}

// Replaces the storage by the backup's items; the installation's own id stays, since it names
// this installation, not the data.
export function restoreItems(storage, envelope) {
  const keep = storage.getItem(INSTALLATION_KEY);
  storage.clear();
  for (const [key, value] of Object.entries(envelope.storage)) {
    if (typeof value === 'string') storage.setItem(key, value);
  }
  if (keep) storage.setItem(INSTALLATION_KEY, keep);
}

export async function gunzipText(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
  return new Response(stream).text();
}

// The list's time stamps may be seconds or milliseconds since 1970, or ISO text.
export function backupDate(value) {
  if (typeof value === 'number') return new Date(value < 1e11 ? value * 1000 : value);
  return new Date(value);
}

export function localDay(date) {
  const pad = (number) => String(number).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export class Backups {
  constructor({ storage, fetch: fetcher = (...args) => window.fetch(...args), now = () => new Date() }) {
    this.storage = storage;
    this.fetch = fetcher;
    this.now = now;
  }

  async call(path, init) {
    let answer;
    try {
      answer = await this.fetch(path, init);
    } catch {
      throw new Error('Vesmiro ist nicht erreichbar. Sicherungen gehen nur im Programm.');
    }
    if (!answer.ok) {
      let message = BACKUP_FAILED_TEXT;
      try {
        const body = await answer.json();
        if (body && typeof body.fehler === 'string') message = body.fehler;
      } catch {
        // A body without "fehler" keeps the general text.
      }
      throw new Error(message);
    }
    return answer;
  }

  async save(art = 'tag') {
    const answer = await this.call('/api/sicherung', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(buildEnvelope(this.storage, { art, now: this.now() })),
    });
    const result = await answer.json();
    if (art === 'tag') this.storage.setItem(LAST_DAILY_KEY, localDay(this.now()));
    return result;
  }

  // Once a day, at the first start of the page on that day.
  async saveDaily() {
    if (this.storage.getItem(LAST_DAILY_KEY) === localDay(this.now())) return null;
    return this.save('tag');
  }

  async list() {
    const answer = await this.call('/api/sicherung/liste');
    const body = await answer.json();
    return Array.isArray(body.dateien) ? body.dateien : [];
  }

  async download(name) {
    const answer = await this.call(`/api/sicherung/datei/${encodeURIComponent(name)}`);
    return readEnvelope(await gunzipText(new Uint8Array(await answer.arrayBuffer())));
  }

  // The chosen backup is fetched and checked first; only then is the current state saved as
  // "vorher" and replaced, so a broken file never costs the data that is there.
  async restore(name) {
    const envelope = await this.download(name);
    await this.save('vorher');
    restoreItems(this.storage, envelope);
    return envelope;
  }
}
