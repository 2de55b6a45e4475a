// Positioned text of a PDF's pages, read with pdf.js. The library is large: it is loaded on the
// first PDF only, and its data files come through the page bridge, since the page's security
// policy lets no library fetch files itself.

import { MAX_PAGES } from '../../../shared/pdf-table.js';

const PDFJS_FOLDER = '/vendor/pdfjs/build/';
let loading = null;

function loadPdfjs() {
  loading ??= import(`${PDFJS_FOLDER}pdf.min.mjs`).then((pdfjs) => {
    pdfjs.GlobalWorkerOptions.workerSrc = `${PDFJS_FOLDER}pdf.worker.min.mjs`;
    return pdfjs;
  });
  // A failed load may succeed on the next try.
  loading.catch(() => {
    loading = null;
  });
  return loading;
}

function textItem(item) {
  const [a, b, , , e, f] = item.transform;
  return {
    str: item.str,
    x: e,
    y: f,
    width: item.width,
    size: Math.hypot(a, b) || item.height || 10,
    lang: undefined,
  };
}

// The page's text read from pdf.js's text stream with a reader (getTextContent iterates the
// stream with for await, which this engine's streams do not support), and the font of each piece.
async function textItems(page) {
  const reader = page.streamTextContent().getReader();
  const items = [];
  const fonts = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return { items, fonts };
    for (const item of value.items) {
      if (typeof item.str !== 'string') continue;
      items.push(textItem(item));
      fonts.push(item.fontName);
    }
  }
}

const multiply = ([a, b, c, d, e, f], [g, h, i, j, k, l]) => [
  a * g + c * h,
  b * g + d * h,
  a * i + c * j,
  b * i + d * j,
  a * k + c * l + e,
  b * k + d * l + f,
];

// The horizontal strokes of one drawn path, in page space: its flat segments and the edges of
// its rectangles. Draw codes: 0 move, 1 line, 2 cubic curve, 3 quadratic curve, 4 close.
function flatStrokes(path, [a, b, c, d, e, f]) {
  const strokes = [];
  const point = (x, y) => [a * x + c * y + e, b * x + d * y + f];
  let start = null;
  let at = null;
  const lineTo = (to) => {
    if (at && Math.abs(to[1] - at[1]) <= 0.5 && to[0] !== at[0]) {
      const [x0, x1] = [at[0], to[0]].sort((a, b) => a - b);
      strokes.push({ y: (to[1] + at[1]) / 2, x0, x1 });
    }
    at = to;
  };
  for (let i = 0; i < path.length; ) {
    const op = path[i];
    if (op === 0) {
      start = at = point(path[i + 1], path[i + 2]);
      i += 3;
    } else if (op === 1) {
      lineTo(point(path[i + 1], path[i + 2]));
      i += 3;
    } else if (op === 2 || op === 3) {
      const step = op === 2 ? 6 : 4;
      at = point(path[i + step - 1], path[i + step]);
      i += step + 1;
    } else {
      if (start) lineTo(start);
      i += 1;
    }
  }
  return strokes;
}

// The lines and rectangle edges the page strokes or fills (a table's rules), followed through
// the graphics state's transforms; clipping paths draw nothing.
async function pageRules(page, OPS) {
  const { fnArray, argsArray } = await page.getOperatorList();
  const painted = new Set([
    OPS.stroke, OPS.closeStroke, OPS.fill, OPS.eoFill, OPS.fillStroke, OPS.eoFillStroke,
    OPS.closeFillStroke, OPS.closeEOFillStroke,
  ]);
  const rules = [];
  const stack = [];
  let matrix = [1, 0, 0, 1, 0, 0];
  fnArray.forEach((fn, i) => {
    const args = argsArray[i];
    if (fn === OPS.save) stack.push(matrix);
    else if (fn === OPS.restore) matrix = stack.pop() ?? matrix;
    else if (fn === OPS.transform) matrix = multiply(matrix, args);
    else if (fn === OPS.paintFormXObjectBegin) {
      stack.push(matrix);
      if (args[0]) matrix = multiply(matrix, Array.from(args[0]));
    } else if (fn === OPS.paintFormXObjectEnd) matrix = stack.pop() ?? matrix;
    else if (fn === OPS.constructPath && painted.has(args[0]) && args[1]?.[0]) {
      rules.push(...flatStrokes(args[1][0], matrix));
    }
  });
  return rules;
}

// The languages of the fonts a page names (CJK fonts are cut for one language, and name it),
// which tell the script characters drawn as radicals were printed in. Checked in order.
const FONT_LANGUAGES = [
  ['zh-Hans', 'CJKsc|Han(?:Sans|Serif)(?:SC|CN)|N?SimSun|SimHei|YaHei|DengXian|FangSong|KaiTi'],
  ['zh-Hans', 'ST(?:Song|Heiti|Kaiti|Fangsong)|WenQuanYi|AR ?PL ?(?:SungtiL|KaitiM) ?GB'],
  ['zh-Hant', 'CJK(?:tc|hk)|Han(?:Sans|Serif)(?:TC|HK|TW)|MingLiU|JhengHei|DFKai|MSung|MHei'],
  ['zh-Hant', 'AR ?PL ?U?(?:Ming|Kai)'],
  ['ja', 'CJKjp|Han(?:Sans|Serif)JP?\\b|Mincho|MS-?(?:UI-?)?P?Gothic|Meiryo|Hira(?:gino|Kaku|Min)'],
  ['ja', 'IPAex|IPAP?(?:Gothic|Mincho)|Takao|Kozuka|Koz(?:Min|Go)|YuGo|YuMin'],
  ['ko', 'CJKkr|Han(?:Sans|Serif)KR?\\b|Malgun|Batang|Gulim|Dotum|Gungsuh|Nanum|HYSMyeongJo'],
].map(([lang, names]) => [lang, new RegExp(names, 'i')]);

export function fontLanguage(name) {
  const base = String(name ?? '').replace(/^[A-Z]{6}\+/, '');
  return FONT_LANGUAGES.find(([, pattern]) => pattern.test(base))?.[0];
}

// One page's text pieces, each with the language its font is cut for where the font names one,
// and its rules. The operator list loads the fonts whose names tell the languages.
export async function readPdfPage(page, OPS) {
  try {
    const { items, fonts } = await textItems(page);
    // A page without text (a scan) has no table, and its drawing may hold large images.
    if (!items.some((item) => item.str.trim() !== '')) return { items, rules: [] };
    const rules = await pageRules(page, OPS);
    const languages = new Map();
    items.forEach((item, i) => {
      if (!languages.has(fonts[i])) languages.set(fonts[i], fontLanguage(fontNameOf(page, fonts[i])));
      item.lang = languages.get(fonts[i]);
    });
    return { items, rules };
  } finally {
    page.cleanup();
  }
}

function fontNameOf(page, loadedName) {
  try {
    return page.commonObjs.has(loadedName) ? page.commonObjs.get(loadedName).name : '';
  } catch {
    return '';
  }
}

export async function extractPdfPages(bytes, bridge) {
  const pdfjs = await loadPdfjs();
  class BridgeDataFactory {
    async fetch({ kind, filename }) {
      return bridge.pdfAsset(kind, filename);
    }
  }
  const task = pdfjs.getDocument({
    data: bytes,
    BinaryDataFactory: BridgeDataFactory,
    cMapUrl: 'cmaps/',
    cMapPacked: true,
    standardFontDataUrl: 'standard_fonts/',
    wasmUrl: 'wasm/',
    useWorkerFetch: false,
    disableFontFace: true,
    useSystemFonts: false,
    isEvalSupported: false,
    verbosity: 0,
  });
  try {
    const doc = await task.promise;
    const pageCount = doc.numPages;
    const pages = [];
    for (let number = 1; number <= Math.min(pageCount, MAX_PAGES); number++) {
      pages.push(await readPdfPage(await doc.getPage(number), pdfjs.OPS));
    }
    return { pages, pageCount };
  } finally {
    await task.destroy();
  }
}

export function pdfErrorMessage(error) {
  const name = error?.name ?? '';
  if (name === 'PasswordException') return '这个 PDF 有密码保护，没法读取。请先去掉密码再导入。';
  if (name === 'InvalidPDFException' || name === 'FormatError') {
    return '这个 PDF 文件已损坏或格式不对，没法读取。';
  }
  return `读取 PDF 失败：${error?.message ?? error}`;
}
