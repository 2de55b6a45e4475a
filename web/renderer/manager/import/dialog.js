// The import dialog: a file or pasted text becomes cards, with a live preview, imported into a
// new or an existing deck. Parsing is the shared import parser's; workbooks are read by the core
// (readXlsx) and PDFs by pdf.js in this page.
//
// The page shell mounts it with its DOM kit: mountImportDialog(kit) gives openImportDialog(ctx,
// options). The kit provides h, icon, openModal, toast and formatNumber; the context provides
// api, getState, call, refreshState, navigate and importBook.

import {
  DELIMITER_LABELS,
  MAX_CARDS_PER_IMPORT,
  decodeBytes,
  parseImport,
} from '../../../shared/parse-import.js';
import { pdfPagesToText } from '../../../shared/pdf-table.js';
import { MAX_DECK_CARDS } from '../../../shared/defaults.js';
import { formatNumber } from '../../../shared/numbers.js';

export const MAX_FILE_BYTES = 20 * 1024 * 1024;
export const MAX_EDITABLE_CHARS = 300000;
export const PREVIEW_ROWS = 100;
const SHOWN_CHARS = 5000;

// The import's answer in words. Cards a full deck refused and elements that were no card are
// named for what they are: calling them "already there" would send nobody looking for them.
export function importOutcomeText(answer) {
  const { added = 0, skipped = 0, full = 0, unreadable = 0 } = answer ?? {};
  if (added === 0 && full === 0 && unreadable === 0) return '这些条目词库里都已经有了，没有新增';
  const parts = [added > 0 ? `已导入 ${added} 条` : '没有新增'];
  if (skipped > 0) parts.push(`跳过 ${skipped} 条已存在的`);
  if (full > 0) {
    parts.push(`词库满了（最多 ${formatNumber(MAX_DECK_CARDS)} 条），有 ${full} 条没加进去`);
  }
  if (unreadable > 0) parts.push(`有 ${unreadable} 条读不出内容，没加进去`);
  return parts.join('，');
}

// Why a workbook could not be read. A package that is no workbook (a Word file, an Anki deck) is
// answered with the way round it rather than the reader's bare "not a workbook".
export function workbookFailureText(answer) {
  if (answer?.reason === 'not-xlsx') {
    return '这是 Word / Anki 牌组这类打包格式，没法直接读。Anki 请「导出 → 笔记（纯文本）」后再导入；别的表格请另存为 .xlsx 或 CSV。';
  }
  return answer?.message ?? '读取文件失败。';
}

const NEW_DECK = '__new__';
const ALL_SHEETS = 'all';
const DROP_PROMPT = '把文件拖到这里，或点击选择';
const ACCEPT =
  '.txt,.csv,.tsv,.xlsx,.xlsm,.json,.md,.markdown,.pdf,text/*,application/json,application/pdf,' +
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
const PLACEHOLDER =
  '或者直接把内容粘贴到这里，一行一条：\n\nabandon v. 放弃\nability n. 能力\n光速 - 约 3×10⁸ m/s';
const LONG_TEXT_NOTE = '…（文件较大，这里只显示开头，导入时会用完整内容）';
const ERROR_TOAST_MS = 8000;
// The widest word a preview column keeps whole, in half-width columns (a CJK character counts
// two): wider runs, such as a sentence written without spaces, wrap anywhere instead.
const WHOLE_WORD_COLUMNS = 16;
const WIDE_CHAR = /[\u1100-\u11ff\u2e80-\ua4cf\uac00-\ud7af\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/u;

const HELP = [
  ['单词表，一行一条', 'abandon v. 放弃\ngive up 放弃'],
  ['用 Tab、" - "、冒号、等号分隔', '光速 - 约 3×10⁸ m/s\n机会成本：放弃的选择里价值最高的那个'],
  ['带表头的表格（CSV、Excel、Markdown 表格）：按列名对应', '单词,发音,释义,例句\n生じる,しょうじる,产生,カビが生じる。/发霉'],
  ['Excel', '直接把 .xlsx 拖进来。有好几张工作表时默认全部导入，也可以只选其中一张；每张表各用各的表头'],
  ['PDF', '词典 App 导出的词单表格（比如 MOJi辞書 的「发音 / 单词 / 释义 / 例句」），直接把 .pdf 拖进来'],
  ['Markdown 列表，或「标题 + 正文」', '- **TCP**：传输控制协议\n\n## 三次握手\nSYN → SYN+ACK → ACK'],
  ['问答', 'Q: 人体最大的器官？\nA: 皮肤'],
  ['JSON', JSON.stringify([{ front: 'apple', reading: 'ˈæpl', back: '苹果', example: 'an apple a day' }])],
  ['Anki', '在 Anki 里选「导出 → 笔记（纯文本）」，把得到的 .txt 拖进来'],
];

const startsWith = (bytes, ...lead) => lead.every((b, i) => bytes[i] === b);

// Whether every space-separated run of the text is narrow enough to be kept on one line.
function keepsWordsWhole(text) {
  return String(text).split(/\s+/).every((run) => {
    let columns = 0;
    for (const char of run) columns += WIDE_CHAR.test(char) ? 2 : 1;
    return columns <= WHOLE_WORD_COLUMNS;
  });
}

// Bytes that are no text: an old binary Excel file, or zero bytes without a byte-order mark.
export function binaryProblem(bytes, name) {
  if (startsWith(bytes, 0xd0, 0xcf, 0x11, 0xe0) && /\.xl\w+$/i.test(name)) {
    return '这是旧版 Excel 的 .xls，或者加了密码的表格，没法直接读。请在 Excel 里另存为不带密码的 .xlsx 再导入。';
  }
  const marked = startsWith(bytes, 0xff, 0xfe) || startsWith(bytes, 0xfe, 0xff);
  if (!marked && bytes.subarray(0, 4096).includes(0)) return '这个文件不是文本格式，无法导入。';
  return null;
}

export function formatDescription(result) {
  if (result.format === 'json') return 'JSON';
  if (result.format === 'qa') return '问答（Q / A）';
  const label = DELIMITER_LABELS[result.delimiter] ?? '';
  if (result.format === 'table') return `表格，用「${label}」分隔`;
  if (result.delimiter === 'none') return '一行一条，只有正面';
  return `一行一条，按「${label}」切分`;
}

export function importPayload(result, { target, name }) {
  const payload = {
    cards: result.cards,
    newDeckName: name.trim() || result.deckName || '导入的词库',
    skipExisting: false,
  };
  if (target.deckId !== NEW_DECK) {
    payload.deckId = target.deckId;
    payload.skipExisting = target.skipExisting;
  }
  return payload;
}

export function mountImportDialog(kit) {
  const { h, icon, openModal, toast, formatNumber } = kit;

  return function openImportDialog(ctx, options = {}) {
    const decks = ctx.getState()?.decks ?? [];
    const startDeck = decks.some((deck) => deck.id === options.deckId) ? options.deckId : NEW_DECK;
    const view = {
      text: '',
      fileName: '',
      truncatedView: false,
      result: null,
      workbook: null,
      nameEdited: false,
      importing: false,
      parseTimer: 0,
      helpShown: false,
    };

    const fileInput = h('input', { type: 'file', accept: ACCEPT, hidden: true });
    const dropTitle = h('div', { class: 'import-drop-title' }, DROP_PROMPT);
    const dropZone = h('label', { class: 'import-drop' }, fileInput, icon('file', 22), dropTitle,
      h('div', { class: 'muted' }, 'TXT · CSV · Excel · JSON · Markdown · PDF · Anki 文本'));
    const textArea = h('textarea', { class: 'import-text', placeholder: PLACEHOLDER, rows: 10 });
    const sheetSelect = h('select', { class: 'import-sheet' });
    const sheetRow = h('label', { class: 'import-option', hidden: true }, '工作表', sheetSelect);
    const delimiterSelect = h('select', { class: 'import-delimiter' },
      Object.entries(DELIMITER_LABELS).map(([key, label]) => h('option', { value: key }, label)));
    const headerBox = h('input', { type: 'checkbox', class: 'import-header' });
    const headerRow = h('label', { class: 'import-option', hidden: true }, headerBox,
      '第一行是表头，跳过它');
    const swapBox = h('input', { type: 'checkbox', class: 'import-swap' });
    const targetSelect = h('select', { class: 'import-target' },
      h('option', { value: NEW_DECK }, '新建词库'),
      decks.map((deck) => h('option', { value: deck.id }, deck.name)));
    targetSelect.value = startDeck;
    const nameField = h('input', { type: 'text', class: 'import-name', maxLength: 80,
      placeholder: '新词库的名字' });
    const nameRow = h('label', { class: 'import-option' }, nameField);
    const skipBox = h('input', { type: 'checkbox', class: 'import-skip', checked: true });
    const skipRow = h('label', { class: 'import-option' }, skipBox, '跳过词库里已有的条目（按正面判断）');
    const summary = h('div', { class: 'import-summary' });
    const helpLink = h('button', { type: 'button', class: 'link-btn' }, '支持哪些格式？');
    const preview = h('div', { class: 'import-preview' });
    const help = h('div', { class: 'import-help', hidden: true },
      HELP.map(([title, example]) => h('div', { class: 'import-help-item' },
        h('div', { class: 'import-help-title' }, title), h('pre', null, example))));
    const importButton = h('button', { type: 'button', class: 'btn primary import-go' }, '导入');
    const cancelButton = h('button', { type: 'button', class: 'btn' }, '取消');

    const body = h('div', { class: 'import-dialog' },
      h('div', { class: 'import-left' }, dropZone, textArea,
        h('div', { class: 'import-options' }, sheetRow,
          h('label', { class: 'import-option' }, '分隔方式', delimiterSelect), headerRow,
          h('label', { class: 'import-option' }, swapBox, '交换正面和背面'), h('hr'),
          h('label', { class: 'import-option' }, '导入到', targetSelect), nameRow, skipRow)),
      h('div', { class: 'import-right' },
        h('div', { class: 'import-right-head' }, summary, helpLink), preview, help));

    const modal = openModal({
      title: '导入内容',
      body,
      footer: [cancelButton, importButton],
      width: 920,
      onClose: () => clearTimeout(view.parseTimer),
    });

    function redraw() {
      const result = view.result;
      const count = result?.cards.length ?? 0;
      importButton.disabled = count === 0 || view.importing;
      importButton.textContent = count > 0 ? `导入 ${formatNumber(count)} 条` : '导入';
      headerRow.hidden = result?.format !== 'table';
      nameRow.hidden = targetSelect.value !== NEW_DECK;
      skipRow.hidden = targetSelect.value === NEW_DECK;
      summary.replaceChildren();
      if (view.text === '') {
        summary.append(h('span', { class: 'muted' }, '预览'));
      } else if (count === 0) {
        summary.append('没有识别出内容');
      } else {
        summary.append(h('b', null, `${formatNumber(count)} 条`), ` · ${formatDescription(result)}`);
        if (result.duplicates > 0) summary.append(` · 已去掉 ${result.duplicates} 条重复`);
        if (result.truncated) {
          summary.append(h('span', { class: 'warn' },
            ` · 超过 ${formatNumber(MAX_CARDS_PER_IMPORT)} 条的部分被截掉了`));
        }
      }
      drawPreview();
    }

    function drawPreview() {
      const cards = view.result?.cards ?? [];
      preview.replaceChildren();
      if (cards.length === 0) {
        preview.append(h('div', { class: 'muted import-empty' }, view.text !== ''
          ? '换一种「分隔方式」试试，或者点右上角看看支持的格式。'
          : '选一个文件或粘贴一些内容，这里会显示识别出来的卡片。'));
        return;
      }
      const shown = cards.slice(0, PREVIEW_ROWS);
      const columns = [['front', '正面']];
      if (cards.some((card) => card.reading)) columns.push(['reading', '读音']);
      columns.push(['back', '背面']);
      if (cards.some((card) => card.example)) columns.push(['example', '例句']);
      if (cards.some((card) => card.note)) columns.push(['note', '备注']);
      preview.append(h('table', { class: columns.length >= 5 ? 'import-table dense' : 'import-table' },
        h('thead', null, h('tr', null, columns.map(([, title]) => h('th', null, title)))),
        h('tbody', null, shown.map((card) => h('tr', null, columns.map(([key]) => {
          const text = key === 'back' && !card.back ? '—' : card[key] ?? '';
          return h('td', keepsWordsWhole(text) ? { class: 'words' } : null, text);
        }))))));
      if (cards.length > PREVIEW_ROWS) {
        preview.append(h('div', { class: 'muted' },
          `只预览前 ${PREVIEW_ROWS} 条，还有 ${formatNumber(cards.length - PREVIEW_ROWS)} 条`));
      }
    }

    function parseNow() {
      clearTimeout(view.parseTimer);
      view.result = parseImport(view.text, {
        delimiter: delimiterSelect.value,
        header: headerBox.checked ? true : 'auto',
        swap: swapBox.checked,
        fileName: view.fileName,
      });
      if (!view.nameEdited) nameField.value = view.result.deckName ?? '';
      redraw();
    }

    function setSource(text, fileName) {
      view.text = text;
      view.fileName = fileName;
      view.truncatedView = text.length > MAX_EDITABLE_CHARS;
      textArea.readOnly = view.truncatedView;
      textArea.value = view.truncatedView ? `${text.slice(0, SHOWN_CHARS)}\n\n${LONG_TEXT_NOTE}` : text;
      delimiterSelect.value = 'auto';
      headerBox.checked = false;
      parseNow();
    }

    function restoreTitle() {
      dropTitle.textContent = view.fileName ? `已载入 ${view.fileName}` : DROP_PROMPT;
    }

    function fail(message) {
      restoreTitle();
      toast(message, { kind: 'error', duration: ERROR_TOAST_MS });
    }

    function fillSheets(sheets) {
      sheetSelect.replaceChildren(
        h('option', { value: ALL_SHEETS }, `全部 ${sheets.length} 张`),
        ...sheets.map((sheet, i) => h('option', { value: String(i) },
          `${sheet.name}（${formatNumber(sheet.rows)} 行）`)));
      sheetSelect.value = ALL_SHEETS;
      sheetRow.hidden = sheets.length <= 1;
    }

    function dropWorkbook() {
      view.workbook = null;
      sheetRow.hidden = true;
    }

    async function loadWorkbook(bytes, name) {
      dropTitle.textContent = `正在读取 ${name}…`;
      let answer;
      try {
        answer = await ctx.api.readXlsx(bytes);
      } catch (error) {
        answer = { ok: false, message: `读取文件失败：${error?.message ?? error}` };
      }
      if (!answer?.ok) {
        fail(workbookFailureText(answer));
        return;
      }
      view.workbook = answer;
      fillSheets(answer.sheets);
      setSource(answer.text, name);
      const count = answer.sheets.length;
      dropTitle.textContent = `已载入 ${name}${count > 1 ? `（${count} 张工作表）` : ''}`;
    }

    async function loadPdf(bytes, name) {
      dropTitle.textContent = `正在读取 ${name}…`;
      let pdfText = null;
      let extracted;
      try {
        pdfText = await import('./pdf-text.js');
        extracted = await pdfText.extractPdfPages(bytes, ctx.api);
      } catch (error) {
        fail(pdfText ? pdfText.pdfErrorMessage(error) : `读取 PDF 失败：${error?.message ?? error}`);
        return;
      }
      const converted = pdfPagesToText(extracted.pages);
      if (converted.kind === 'empty') {
        fail('这个 PDF 里没有能提取的文字，可能是扫描件或图片。');
        return;
      }
      dropWorkbook();
      setSource(converted.text, name);
      dropTitle.textContent = `已载入 ${name}（${extracted.pageCount} 页）`;
    }

    async function loadFile(file) {
      if (!file) return;
      if (/\.epub$/i.test(file.name)) {
        modal.close();
        ctx.importBook(file);
        return;
      }
      if (file.size > MAX_FILE_BYTES) {
        toast('文件太大了（上限 20 MB）', { kind: 'error' });
        return;
      }
      let bytes;
      try {
        bytes = new Uint8Array(await file.arrayBuffer());
      } catch (error) {
        toast(`读取文件失败：${error?.message ?? error}`, { kind: 'error' });
        return;
      }
      if (startsWith(bytes, 0x25, 0x50, 0x44, 0x46)) return loadPdf(bytes, file.name);
      if (startsWith(bytes, 0x50, 0x4b, 0x03, 0x04)) return loadWorkbook(bytes, file.name);
      const problem = binaryProblem(bytes, file.name);
      if (problem) {
        toast(problem, { kind: 'error', duration: ERROR_TOAST_MS });
        return;
      }
      dropWorkbook();
      setSource(decodeBytes(bytes), file.name);
      dropTitle.textContent = `已载入 ${file.name}`;
    }

    async function runImport() {
      if (view.importing || !view.result || view.result.cards.length === 0) return;
      view.importing = true;
      redraw();
      const payload = importPayload(view.result, {
        target: { deckId: targetSelect.value, skipExisting: skipBox.checked },
        name: nameField.value,
      });
      let answer;
      try {
        answer = await ctx.call('importCards', payload);
      } catch {
        // The context's call has shown the error; the dialog stays for another try.
        view.importing = false;
        redraw();
        return;
      }
      modal.close();
      await ctx.refreshState();
      if (answer?.deckId) ctx.navigate({ name: "deck", deckId: answer.deckId });
      toast(importOutcomeText(answer), { duration: answer?.full > 0 ? ERROR_TOAST_MS : undefined });
    }

    fileInput.addEventListener('change', () => {
      const file = fileInput.files?.[0];
      fileInput.value = '';
      loadFile(file);
    });
    textArea.addEventListener('input', () => {
      if (view.truncatedView) return;
      view.text = textArea.value;
      clearTimeout(view.parseTimer);
      view.parseTimer = setTimeout(parseNow, 180);
    });
    sheetSelect.addEventListener('change', () => {
      if (!view.workbook) return;
      const sheet = view.workbook.sheets[Number(sheetSelect.value)];
      const title = dropTitle.textContent;
      setSource(sheetSelect.value === ALL_SHEETS ? view.workbook.text : sheet.text, view.fileName);
      dropTitle.textContent = title;
    });
    delimiterSelect.addEventListener('change', parseNow);
    headerBox.addEventListener('change', parseNow);
    swapBox.addEventListener('change', parseNow);
    targetSelect.addEventListener('change', redraw);
    nameField.addEventListener('input', () => {
      view.nameEdited = true;
    });
    helpLink.addEventListener('click', () => {
      view.helpShown = !view.helpShown;
      help.hidden = !view.helpShown;
      preview.hidden = view.helpShown;
      helpLink.textContent = view.helpShown ? '返回预览' : '支持哪些格式？';
    });
    cancelButton.addEventListener('click', () => modal.close());
    importButton.addEventListener('click', runImport);
    const dropTarget = modal.el ?? body;
    dropTarget.addEventListener('dragover', (event) => {
      if (!event.dataTransfer?.types.includes('Files')) return;
      event.preventDefault();
      dropZone.classList.add('over');
    });
    dropTarget.addEventListener('dragleave', () => dropZone.classList.remove('over'));
    dropTarget.addEventListener('drop', (event) => {
      event.preventDefault();
      dropZone.classList.remove('over');
      loadFile(event.dataTransfer?.files?.[0]);
    });

    redraw();
    if (options.file) loadFile(options.file);
    return { close: modal.close, loadFile, el: modal.el };
  };
}
