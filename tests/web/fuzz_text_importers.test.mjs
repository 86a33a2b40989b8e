// The text importers' fuzz corpora, replayed: every kept input is read or refused in German,
// keeps the importer's promises and takes no longer than its size allows. The inputs that once
// took seconds (long runs of blanks and digits) and a target of 1e17 dB are among them.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { corpusInputs, replayCorpus } from '../../fuzz/fuzz_text_importers.mjs';
import { TARGETS } from '../../fuzz/text_importers.mjs';

test('the text importers keep their promises on every kept fuzz input', async () => {
  for (const name of Object.keys(TARGETS)) assert.ok(corpusInputs([name]).length >= 4, `${name} has its corpus`);
  const faults = await replayCorpus();
  assert.deepEqual(faults.map(({ name, file, fault }) => `${name}/${file}: ${fault}`), []);
});
