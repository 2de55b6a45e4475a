import { test } from 'node:test';
import assert from 'node:assert/strict';

import { importOutcomeText, workbookFailureText } from '../renderer/manager/import/dialog.js';

test('the import answer names each reason a card was left out', () => {
  const cases = [
    [{ added: 3, skipped: 0 }, '已导入 3 条'],
    [{ added: 2, skipped: 3 }, '已导入 2 条，跳过 3 条已存在的'],
    [{ added: 0, skipped: 4 }, '这些条目词库里都已经有了，没有新增'],
    [{ added: 2, skipped: 0, full: 3 }, '已导入 2 条，词库满了（最多 200,000 条），有 3 条没加进去'],
    [
      { added: 0, skipped: 1, full: 5, unreadable: 0 },
      '没有新增，跳过 1 条已存在的，词库满了（最多 200,000 条），有 5 条没加进去',
    ],
    [{ added: 1, skipped: 0, full: 0, unreadable: 2 }, '已导入 1 条，有 2 条读不出内容，没加进去'],
    [null, '这些条目词库里都已经有了，没有新增'],
  ];
  for (const [answer, text] of cases) assert.equal(importOutcomeText(answer), text, JSON.stringify(answer));
});

test('a workbook the core could not read is refused with its reason', () => {
  const packaged =
    '这是 Word / Anki 牌组这类打包格式，没法直接读。Anki 请「导出 → 笔记（纯文本）」后再导入；别的表格请另存为 .xlsx 或 CSV。';
  const cases = [
    [{ ok: false, reason: 'not-xlsx', message: '这不是 Excel 表格（.xlsx）。' }, packaged],
    [{ ok: false, reason: 'too-big', message: '这个表格太大了' }, '这个表格太大了'],
    [{ ok: false, reason: 'broken', message: '读取文件失败。' }, '读取文件失败。'],
    // The key is "reason", as in every other failure: a "code" is no reason at all.
    [{ ok: false, code: 'not-xlsx', message: '这不是 Excel 表格（.xlsx）。' }, '这不是 Excel 表格（.xlsx）。'],
    [{ ok: false }, '读取文件失败。'],
    [undefined, '读取文件失败。'],
  ];
  for (const [answer, text] of cases) assert.equal(workbookFailureText(answer), text, JSON.stringify(answer));
});
