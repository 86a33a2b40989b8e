import { test } from 'node:test';
import assert from 'node:assert/strict';
import { gzipSync } from 'node:zlib';

import {
  Backups, BACKUP_SCHEMA, INSTALLATION_KEY, NOT_A_BACKUP_TEXT, readEnvelope, backupDate,
} from '../../web/app/backups.js';

function memoryStorage(entries = {}) {
  const items = new Map(Object.entries(entries));
  return {
    get length() { return items.size; },
    key: (index) => [...items.keys()][index] ?? null,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    clear: () => items.clear(),
    items,
  };
}

// The program's backup routes as far as the page sees them: posted envelopes are kept and
// come back gzip-compressed (by zlib, the reference implementation) under their names.
function fakeProgram() {
  const saved = [];
  const fetch = async (path, init = {}) => {
    const json = (status, body) => new Response(JSON.stringify(body), { status });
    if (path === '/api/sicherung' && init.method === 'POST') {
      assert.equal(init.headers['Content-Type'], 'application/json');
      const envelope = JSON.parse(init.body);
      saved.push(envelope);
      return json(200, { datei: `b${saved.length}.json.gz`, bytes: init.body.length });
    }
    if (path === '/api/sicherung/liste') {
      return json(200, { dateien: saved.map((envelope, index) => ({ name: `b${index + 1}.json.gz`, art: envelope.art })) });
    }
    const name = decodeURIComponent(path.replace('/api/sicherung/datei/', ''));
    const index = Number(name.slice(1, -8)) - 1;
    if (saved[index]) return new Response(gzipSync(Buffer.from(JSON.stringify(saved[index]))));
    if (name === 'kaputt.json.gz') return new Response(gzipSync(Buffer.from('{"schema":"etwas"}')));
    return json(404, { fehler: 'Diese Sicherung gibt es auf diesem Gerät nicht.' });
  };
  return { saved, fetch };
}

test('a backup restores to the same data, after a "vorher" backup of what it replaces', async () => {
  const program = fakeProgram();
  const storage = memoryStorage({ 'vesmiro-daten-v1': '{"rooms":[{"id":"a"}]}', andere: 'x' });
  const now = () => new Date(2026, 11, 16, 9);
  const backups = new Backups({ storage, fetch: program.fetch, now });

  assert.ok(await backups.saveDaily());
  assert.equal(await backups.saveDaily(), null, 'one daily backup per day');
  const [daily] = program.saved;
  assert.equal(daily.schema, BACKUP_SCHEMA);
  assert.equal(daily.art, 'tag');
  assert.equal(daily.installation, storage.getItem(INSTALLATION_KEY));
  const before = { ...daily.storage };
  delete before['vesmiro-letzte-sicherung'];

  storage.setItem('vesmiro-daten-v1', '{"rooms":[]}');
  storage.setItem('neu', 'y');
  const listed = await backups.list();
  assert.deepEqual(listed.map((entry) => entry.art), ['tag']);
  await backups.restore(listed[0].name);

  assert.equal(program.saved.length, 2);
  assert.equal(program.saved[1].art, 'vorher');
  assert.equal(program.saved[1].storage.neu, 'y', 'the "vorher" backup holds the replaced state');
  assert.equal(storage.getItem('vesmiro-daten-v1'), '{"rooms":[{"id":"a"}]}');
  assert.equal(storage.getItem('neu'), null);
  assert.equal(storage.getItem('andere'), 'x');
  assert.equal(storage.getItem(INSTALLATION_KEY), daily.installation);
});

test('a broken or missing backup changes nothing and says why', async () => {
  const program = fakeProgram();
  const storage = memoryStorage({ bleibt: '1' });
  const backups = new Backups({ storage, fetch: program.fetch });
  await assert.rejects(backups.restore('kaputt.json.gz'), { message: NOT_A_BACKUP_TEXT });
  await assert.rejects(backups.restore('weg.json.gz'), { message: 'Diese Sicherung gibt es auf diesem Gerät nicht.' });
  assert.equal(program.saved.length, 0, 'no "vorher" backup for a restore that cannot happen');
  assert.equal(storage.getItem('bleibt'), '1');

  for (const text of ['', '[]', '{"schema":"vesmiro-backup-v1"}', '{"schema":"vesmiro-backup-v1","storage":[]}']) {
    assert.throws(() => readEnvelope(text), { message: NOT_A_BACKUP_TEXT }, text);
  }
});

test('list times in seconds, milliseconds or text give the same moment', () => {
  const moment = Date.UTC(2026, 11, 16, 8, 30);
  for (const value of [moment / 1000, moment, new Date(moment).toISOString()]) {
    assert.equal(backupDate(value).getTime(), moment, String(value));
  }
});
