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
  };
}

// The page's text read from pdf.js's text stream with a reader: getTextContent iterates the
// stream with for await, which this engine's streams do not support.
async function textItems(page) {
  const reader = page.streamTextContent().getReader();
  const items = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return items;
    for (const item of value.items) if (typeof item.str === 'string') items.push(textItem(item));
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
      const page = await doc.getPage(number);
      pages.push({ items: await textItems(page) });
      page.cleanup();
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
