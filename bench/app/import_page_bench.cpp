// The import parsing of the manager page in the engine it runs in, with the program's own pages:
// - parsing 50,000 CSV lines (parseImport) against the engine's bare split of the same text;
//   goal: ratio at most 5;
// - extracting and rebuilding a 100-page PDF word table (extractPdfPages and pdfPagesToText)
//   against pdf.js's own text extraction of the same file alone; goal: ratio at most 1.5.
// Needs a display and python3-reportlab (for the PDF):
//   scripts/with-display build/bench/bench_import_page_bench

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../core/reference.hpp"
#include "bridged_page.hpp"
#include "desktop/context.hpp"
#include "main_loop.hpp"
#include "platform/assets.hpp"
#include "platform/shell.hpp"
#include "program/startup.hpp"
#include "zv_core/base/json_reader.hpp"

namespace {

using namespace zorvane;
namespace fs = std::filesystem;

// Each page gets the header line, then 25 rows going down from y 770 in steps of 30, so the last
// row sits at 770 - 24 * 30 = 50, clear of the page number at y 30. n is not reset between pages:
// the 2,500 rows run from word0 to word2499, and no two are alike. The Chinese font is named in
// the PDF but not embedded, which is why pdf.js needs the cMap settings in the script below.
const char* const kPdfWriter = R"(
import sys
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.cidfonts import UnicodeCIDFont
from reportlab.pdfgen import canvas
pdfmetrics.registerFont(UnicodeCIDFont("STSong-Light"))
doc = canvas.Canvas(sys.argv[1])
n = 0
for page in range(100):
    doc.setFont("STSong-Light", 11)
    for x, name in ((50, "单词"), (200, "释义"), (380, "例句")):
        doc.drawString(x, 800, name)
    for row in range(25):
        y = 770 - row * 30
        doc.drawString(50, y, "word%d" % n)
        doc.drawString(200, y, "释义%d" % n)
        doc.drawString(380, y, "example %d" % n)
        n += 1
    doc.drawString(290, 30, str(page + 1))
    doc.showPage()
doc.save()
)";

// Each figure is the best of several runs, in milliseconds of the page's clock.
const char* const kCsvBench = R"(
const { parseImport } = await import('/shared/parse-import.js');
const best = async (runs, work) => {
  let fastest = Infinity;
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await work();
    fastest = Math.min(fastest, performance.now() - start);
  }
  return fastest;
};
const text = Array.from({ length: 50000 },
  (_, i) => `word${i},释义 ${i % 977},"An example, number ${i}."`).join('\n');
let cards = 0;
const ours = await best(5, () => { cards = parseImport(text, { fileName: 'b.csv' }).cards.length; });
const bare = await best(5, () => text.split('\n').map((line) => line.split(',')));
return JSON.stringify({ ours, bare, cards });
)";

// BYTES is no JavaScript variable but a mark that main replaces with the quoted base64 of the PDF
// before the script runs. Each round hands over bytes.slice(), because pdf.js may transfer the
// buffer to its worker and leave it empty for the next round. The time in ours covers extraction
// and rebuild together; rebuild then times the second step alone on the pages of the last round.
// The bare run drains every text stream without keeping the text, so that it pays for pdf.js's
// work only.
const char* const kPdfBench = R"(
const bytes = Uint8Array.from(atob(BYTES), (c) => c.charCodeAt(0));
const { extractPdfPages } = await import('/renderer/manager/import/pdf-text.js');
const { pdfPagesToText } = await import('/shared/pdf-table.js');
const pdfjs = await import('/vendor/pdfjs/build/pdf.min.mjs');
const best = async (runs, work) => {
  let fastest = Infinity;
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await work();
    fastest = Math.min(fastest, performance.now() - start);
  }
  return fastest;
};
let rows = 0;
let pages = null;
const ours = await best(3, async () => {
  ({ pages } = await extractPdfPages(bytes.slice(), window.api));
  rows = pdfPagesToText(pages).rows;
});
const rebuild = await best(3, () => pdfPagesToText(pages));
class BridgeData {
  fetch({ kind, filename }) { return window.api.pdfAsset(kind, filename); }
}
const bare = await best(3, async () => {
  const task = pdfjs.getDocument({ data: bytes.slice(), BinaryDataFactory: BridgeData,
    cMapUrl: 'cmaps/', cMapPacked: true, standardFontDataUrl: 'standard_fonts/', wasmUrl: 'wasm/',
    useWorkerFetch: false, disableFontFace: true, useSystemFonts: false, isEvalSupported: false,
    verbosity: 0 });
  const doc = await task.promise;
  for (let n = 1; n <= doc.numPages; n++) {
    const page = await doc.getPage(n);
    const reader = page.streamTextContent().getReader();
    while (!(await reader.read()).done) {}
    page.cleanup();
  }
  await task.destroy();
});
return JSON.stringify({ ours, bare, rows, rebuild });
)";

// Reads the file as raw bytes and returns them as base64, 4 characters for every 3 bytes. The
// alphabet has no quotes or backslashes, so the result can stand in a JavaScript string literal
// without escaping. A file that cannot be opened gives an empty string.
std::string base64_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string data = bytes.str();
  // GLib allocates this text, so it is copied into a std::string and then released with g_free.
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// Runs the body in the page and parses the text it returns. A page error and a text that is not
// JSON both come back as a null value, so callers must test is_object() before they read a figure.
zv_core::Json run(WebKitWebView* view, const std::string& body) {
  const auto result = testing::call_page_function(view, body, std::chrono::minutes(5));
  if (!result.ok) {
    std::fprintf(stderr, "page error: %s\n", result.error.c_str());
    return nullptr;
  }
  auto parsed = zv_core::json::parse_json(result.text);
  return parsed.ok() ? *parsed : zv_core::Json(nullptr);
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "needs a display: scripts/with-display %s\n", "bench_import_page_bench");
    return 1;
  }
  zv_bench::require_references(
      "the manager page's CSV parse against a bare split, and its PDF word table against "
      "pdf.js's own text extraction",
      {zv_bench::python_module("reportlab", "python3-reportlab")});
  const fs::path pdf = fs::temp_directory_path() / "zv-import-bench.pdf";
  const fs::path writer = fs::temp_directory_path() / "zv-import-bench.py";
  // The stream is a temporary that ends with this statement, so the script is flushed and closed
  // before Python opens it below.
  std::ofstream(writer) << kPdfWriter;
  // The PDF path reaches the script as sys.argv[1]. Any status other than 0 stops the run here,
  // before a window is opened.
  if (std::system(
          (std::string(zv_bench::kSystemPython) + " " + writer.string() + " " + pdf.string())
              .c_str()) != 0) {
    std::fprintf(stderr, "writing the PDF with reportlab failed\n");
    return 1;
  }
  auto app = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
  // Nothing receives from rx in this program, so the measured scripts can only use bridge calls
  // that are answered without the core.
  auto [tx, rx] = ipc::make_core_channel();
  program::Wiring wiring(app, tx, program::CoreHooks{});
  WebKitWebView* view = zv_bench::open_bridged_page(*app, "renderer/manager/index.html", 800, 600);
  if (!view) {
    std::fprintf(stderr, "the manager page did not load\n");
    return 1;
  }

  // A null result only leaves out the CSV line; the PDF part still runs.
  const zv_core::Json csv = run(view, kCsvBench);
  if (csv.is_object()) {
    const double ours = csv["ours"].get<double>();
    const double bare = csv["bare"].get<double>();
    // The ratio is ours over bare: 40 ms against 10 ms prints 4.00 and meets the goal, 60 ms
    // against 10 ms prints 6.00 and misses it.
    std::printf(
        "CSV, 50000 lines (%d cards): parseImport %.1f ms, bare split %.1f ms, "
        "ratio %.2f (goal: at most 5)\n",
        csv["cards"].get<int>(), ours, bare, ours / bare);
  }
  std::string pdf_body = kPdfBench;
  // find gives the first BYTES, the one inside atob(), and 5 is the length of that word. The
  // quotes added here turn the base64 into a string literal.
  pdf_body.replace(pdf_body.find("BYTES"), 5, "'" + base64_of(pdf) + "'");
  const zv_core::Json extracted = run(view, pdf_body);
  if (extracted.is_object()) {
    const double ours = extracted["ours"].get<double>();
    const double bare = extracted["bare"].get<double>();
    // The rebuild figure is already part of the first one and must not be added to it; it shows
    // how much of that time is not extraction.
    std::printf(
        "PDF, 100 pages (%d rows): extract and rebuild %.1f ms, pdf.js text alone "
        "%.1f ms, ratio %.2f (goal: at most 1.5); the rebuild alone %.1f ms\n",
        extracted["rows"].get<int>(), ours, bare, ours / bare, extracted["rebuild"].get<double>());
  }
  // The script carried the PDF's content into the page, so neither file is needed once the run has
  // returned.
  fs::remove(pdf);
  fs::remove(writer);
  return 0;
}
