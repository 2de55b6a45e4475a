// Word tables printed to PDF by real programs (tests/fixtures/import/tables, with the script that
// made them), read as the import dialog reads them: pdf.js's pieces and rules, rebuilt into rows,
// parsed into cards, and each card compared with the row it was printed from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';

import { fontLanguage, readPdfPage } from '../renderer/manager/import/pdf-text.js';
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

const pdfsIn = (folder) =>
  fs
    .readdirSync(folder)
    .filter((name) => name.endsWith('.pdf'))
    .sort()
    .map((name) => path.join(folder, name));

test('printed word tables give one card per printed row, each whole', async (t) => {
  // The PDF library's tables are made afresh by the script beside the committed ones, with the
  // system's Python, whose modules are the Debian packages the dependency script installs.
  const made = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-pdf-tables-'));
  try {
    execFileSync('/usr/bin/python3', [path.join(TABLES, 'make.py'), made]);
    const files = [...pdfsIn(TABLES), ...pdfsIn(made)];
    assert.ok(files.length >= 38, `${files.length} tables`);
    for (const file of files) {
      const name = path.basename(file);
      await t.test(name, async () => {
        const expected = JSON.parse(fs.readFileSync(file.replace(/\.pdf$/, '.json')));
        const { text } = pdfPagesToText(await readPdf(file));
        const parsed = parseImport(text, { fileName: name });
        assert.deepEqual(parsed.cards.map(shown), expected.cards);
        assert.equal(parsed.deckName, expected.deck);
      });
    }
  } finally {
    fs.rmSync(made, { recursive: true, force: true });
  }
});

test('CJK fonts tell the language they are cut for by their names', () => {
  const cases = [
    ['AAAAAA+NotoSansCJKsc-Regular', 'zh-Hans'],
    ['STSong-Light', 'zh-Hans'],
    ['SimSun', 'zh-Hans'],
    ['BAAAAA+NotoSansCJKjp-Regular', 'ja'],
    ['NotoSerifCJKjp-Regular-VKana', 'ja'],
    ['SourceHanSansJP-Regular', 'ja'],
    ['MS-PGothic', 'ja'],
    ['CAAAAA+NotoSansCJKtc-Regular', 'zh-Hant'],
    ['NotoSansCJKhk-Bold', 'zh-Hant'],
    ['PMingLiU', 'zh-Hant'],
    ['MalgunGothic', 'ko'],
    ['SourceHanSerifK-Regular', 'ko'],
    // Latin fonts, and a pan-CJK font, name no language.
    ['DejaVuSans', undefined],
    ['URWGothic-Book', undefined],
    ['CenturyGothic', undefined],
    ['SourceHanSans-Regular', undefined],
    ['', undefined],
  ];
  for (const [name, lang] of cases) assert.equal(fontLanguage(name), lang, name);
});
