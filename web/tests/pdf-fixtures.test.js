// Word tables printed to PDF by real programs (tests/fixtures/import/tables, with the script that
// made them), read as the import dialog reads them: pdf.js's pieces and rules, rebuilt into rows,
// parsed into cards, and each card compared with the row it was printed from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';

import { readPdfPage } from '../renderer/manager/import/pdf-text.js';
import { pdfPagesToText } from '../shared/pdf-table.js';
import { parseImport } from '../shared/parse-import.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const TABLES = path.join(ROOT, 'tests/fixtures/import/tables');
const PDFJS = path.join(ROOT, 'node_modules/pdfjs-dist');

async function readPdf(file) {
  const task = pdfjs.getDocument({
    data: new Uint8Array(fs.readFileSync(file)),
    cMapUrl: `${PDFJS}/cmaps/`,
    cMapPacked: true,
    standardFontDataUrl: `${PDFJS}/standard_fonts/`,
    disableFontFace: true,
    useSystemFonts: false,
    isEvalSupported: false,
    verbosity: 0,
  });
  try {
    const doc = await task.promise;
    const pages = [];
    for (let n = 1; n <= doc.numPages; n++) pages.push(await readPdfPage(await doc.getPage(n), pdfjs.OPS));
    return pages;
  } finally {
    await task.destroy();
  }
}

const shown = (card) =>
  Object.fromEntries(
    ['front', 'reading', 'back', 'example', 'note'].filter((k) => card[k]).map((k) => [k, card[k]]),
  );

const committed = fs
  .readdirSync(TABLES)
  .filter((name) => name.endsWith('.pdf'))
  .sort();

test('printed word tables give one card per printed row, each whole', async (t) => {
  for (const name of committed) {
    await t.test(name, async () => {
      const expected = JSON.parse(fs.readFileSync(path.join(TABLES, name.replace(/\.pdf$/, '.json'))));
      const { text } = pdfPagesToText(await readPdf(path.join(TABLES, name)));
      const parsed = parseImport(text, { fileName: name });
      assert.deepEqual(parsed.cards.map(shown), expected.cards);
      assert.equal(parsed.deckName, expected.deck);
    });
  }
});
