// The import dialog in the engine the manager page runs in: files go through the real bridge,
// the real read_xlsx command with the core's workbook reader, pdf.js with its data files served
// by pdf_asset, and the page's decoders; the payload of importCards is what the core would get.

#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "gui_support.hpp"
#include "ipc/xlsx_reply.hpp"
#include "test_files.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {
namespace {

// A stand-in for the page shell: its DOM kit as far as the dialog uses it, and a context whose
// importCards records the payload.
const char* const kDialogPage = R"(<!doctype html><meta charset=utf-8><body><script type=module>
import { mountImportDialog } from '/renderer/manager/import/dialog.js';
const h = (tag, props, ...children) => {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === null || value === false || value === undefined) continue;
    if (key === 'class') el.className = value;
    else if (key in el) el[key] = value;
    else el.setAttribute(key, value === true ? '' : value);
  }
  el.append(...children.flat(Infinity).filter((c) => c !== null && c !== false && c !== undefined));
  return el;
};
window.toasts = [];
const kit = {
  h,
  icon: () => h('span'),
  formatNumber: (n) => n.toLocaleString('zh-CN'),
  toast: (message, options) => window.toasts.push({ message, kind: options?.kind ?? 'info' }),
  openModal: ({ title, body, footer }) => {
    const el = h('div', { class: 'modal' }, h('h2', null, title), body, h('footer', null, footer));
    document.body.append(el);
    return { el, close: () => { el.remove(); window.dialogClosed = true; } };
  },
};
window.imports = [];
const ctx = {
  api: window.api,
  getState: () => ({ decks: [{ id: 'd1', name: 'Old' }] }),
  call: async (method, payload) => {
    window.imports.push({ method, payload });
    return window.importAnswer ?? { deckId: 'd2', added: payload.cards.length, skipped: 0 };
  },
  refreshState: async () => {},
  navigate: (route) => { window.route = route; },
  importBook: (file) => { window.book = file.name; },
};
const open = mountImportDialog(kit);
window.openDialog = (options) => (window.dialog = open(ctx, options ?? {}));
window.fileOf = (base64, name) =>
  new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name);
window.ready = true;
</script>)";

// GLib returns a newly allocated string, so it is copied into out before g_free releases it. The
// length is passed along, so bytes after a NUL are encoded too.
std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

class ImportDialogPage : public ShellTest {
 protected:
  void add_pages(MemoryPages& pages) override {
    pages.add("/m/index.html", kDialogPage);
    // Each module is served at its path below web/, so the page's import of
    // /renderer/manager/import/dialog.js finds web/renderer/manager/import/dialog.js.
    for (const char* module :
         {"shared/parse-import.js", "shared/pitch.js", "shared/pdf-table.js", "shared/defaults.js",
          "shared/numbers.js", "renderer/manager/import/dialog.js",
          "renderer/manager/import/pdf-text.js"})
      pages.add(std::string("/") + module, zv_test::source_file(std::string("web/") + module));
    const std::filesystem::path web = std::filesystem::path(ZV_SOURCE_DIR) / "web";
    // The directory walk below would throw on a missing folder; returning leaves it to SetUp to
    // fail with the hint about scripts/deps.
    if (!std::filesystem::exists(web / "vendor/pdfjs/build/pdf.min.mjs")) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(web / "vendor/pdfjs"))
      if (entry.is_regular_file())
        pages.add("/" + entry.path().lexically_relative(web).string(),
                  zv_test::source_file(entry.path().lexically_relative(ZV_SOURCE_DIR)));
  }

  program::CoreHooks hooks() override {
    program::CoreHooks hooks = ShellTest::hooks();
    hooks.commands.xlsx_reply = ipc::xlsx_reply;
    return hooks;
  }

  void SetUp() override {
    ShellTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it is checked again before a
    // page is opened.
    if (IsSkipped()) return;
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(ZV_SOURCE_DIR) /
                                        "web/vendor/pdfjs/build/pdf.min.mjs"))
        << "scripts/deps copies pdf.js into web/vendor/pdfjs";
    open("manager", "m/index.html");
    // The page's script is a module and runs only once its imports have loaded. It sets ready on
    // its last line, when openDialog and fileOf exist.
    ASSERT_TRUE(
        spin_until([&] { return js("manager", "window.ready === true")["value"] == true; }));
  }

  // Loads a file (a page expression) into a fresh dialog and waits until it is read and parsed.
  Json load_file(const std::string& file) {
    // The file is pasted in as source text, so it must be a JavaScript expression. openDialog sets
    // window.dialog, and the comma makes the promise of the title text the value of the whole,
    // read after loadFile is fulfilled.
    return js("manager", "(openDialog(), dialog.loadFile(" + file +
                             ").then(() => dialog.el.querySelector('.import-drop-title')"
                             ".textContent))");
  }

  Json load(const std::string& name, const std::string& bytes) {
    // The base64 alphabet has no quote or backslash, so all bytes survive the quoted string. The
    // name is not escaped and must contain neither.
    return load_file("fileOf('" + base64(bytes) + "', '" + name + "')");
  }

  Json load_fixture(const std::string& name) {
    return load(name, zv_test::source_file("tests/fixtures/import/" + name));
  }

  // Presses the import button and gives back the recorded payload.
  Json import_payload() {
    EXPECT_EQ(js("manager", "dialog.el.querySelector('.import-go').disabled")["value"], false);
    // Emptying imports first makes imports[0] the payload of this click, whatever earlier imports
    // recorded.
    js("manager", "(window.imports = [], dialog.el.querySelector('.import-go').click())");
    // The dialog closes, refreshes the state and opens the deck before its toast.
    EXPECT_TRUE(spin_until([&] { return js("manager", "window.toasts.length")["value"] == 1; }));
    return js("manager", "window.imports[0].payload")["value"];
  }

  // splice(0) returns the toasts and empties the array in one step, which the wait for a length of
  // 1 in import_payload relies on at the next import.
  Json toasts() { return js("manager", "window.toasts.splice(0)")["value"]; }
};

// Reduces each card to five text fields and drops the empty ones, so a card with reading ""
// compares equal to one without a reading. Other fields do not take part in the comparison. The
// keys are added in the order the expected texts list them, because the tests compare serialized
// text.
Json cards_of(const Json& payload) {
  Json cards = Json::array();
  for (const Json& card : payload["cards"]) {
    Json kept = Json::object();
    for (const char* key : {"front", "reading", "back", "example", "note"})
      if (card.contains(key) && !card[key].get<std::string>().empty()) kept[key] = card[key];
    cards.push_back(kept);
  }
  return cards;
}

TEST_F(ImportDialogPage, EachKindOfFileBecomesTheExpectedCards) {
  struct Case {
    const char* file;
    const char* title;
    const char* deck_name;
    const char* cards;
  };
  // The deck is named after the file without its extension, except for word-table.pdf, which
  // expects 我的收藏. Titles of workbooks count sheets and those of PDFs count pages.
  const Case cases[] = {
      {"sheets.xlsx", "已载入 sheets.xlsx（2 张工作表）", "sheets",
       R"([{"front":"cat","back":"猫"},{"front":"dog","back":"狗"},)"
       R"({"front":"apple","back":"苹果"}])"},
      {"words-gb18030.csv", "已载入 words-gb18030.csv", "words-gb18030",
       R"([{"front":"苹果","back":"apple","example":"我吃苹果。"},)"
       R"({"front":"香蕉","back":"banana","example":"香蕉,很甜"}])"},
      {"flashcards.txt", "已载入 flashcards.txt", "flashcards",
       R"([{"front":"abandon","back":"v. 放弃 舍弃"},{"front":"ability","back":"n. 能力"}])"},
      {"word-table.pdf", "已载入 word-table.pdf（2 页）", "我的收藏",
       R"([{"front":"apple","reading":"æpl","back":"苹果","example":"an apple a day"},)"
       R"({"front":"abandon","back":"放弃，抛弃，离开"},)"
       R"({"front":"cat","back":"猫","example":"a black cat"}])"},
      {"library-table.pdf", "已载入 library-table.pdf（1 页）", "library-table",
       R"([{"front":"apple","back":"苹果"},{"front":"cat","back":"猫"},{"front":"dog","back":"狗"},)"
       R"({"front":"abandon","back":"放弃，抛弃，离开，丢下不管，不再继续做已经开始的事情"},)"
       R"({"front":"bird","back":"鸟"},{"front":"fish","back":"鱼"}])"},
      {"words-utf16le.txt", "已载入 words-utf16le.txt", "words-utf16le",
       R"([{"front":"cat","back":"猫"},{"front":"dog","back":"狗"}])"},
  };
  for (const Case& c : cases) {
    const Json title = load_fixture(c.file);
    EXPECT_EQ(title["value"], c.title) << c.file << " " << js("manager", "window.toasts");
    const Json payload = import_payload();
    EXPECT_EQ(zv_core::json::to_compact(cards_of(payload)), c.cards) << c.file;
    EXPECT_EQ(payload["newDeckName"], c.deck_name) << c.file;
    EXPECT_FALSE(payload.contains("deckId")) << c.file;
    EXPECT_EQ(payload["skipExisting"], false) << c.file;
    EXPECT_EQ(toasts(),
              Json::parse(std::string(R"([{"message":"已导入 )") +
                          std::to_string(payload["cards"].size()) + R"( 条","kind":"info"}])"))
        << c.file;
    EXPECT_EQ(js("manager", "window.route")["value"], Json({{"name", "deck"}, {"deckId", "d2"}}));
  }
}

// Word tables as the PDF library (made here, by the script beside the committed files), the
// browser engine, the office programs and a typesetter print them, cells set at the top, the
// bottom or the middle of their rows, words wrapping in their cells, rows broken by pages, page
// footers, characters drawn as radicals: each gives one card per printed row, its meaning whole,
// its reading in order and its characters in the script they were printed in. The script writes
// beside each PDF the deck and the cards of the rows it printed.
TEST_F(ImportDialogPage, PrintedWordTablesGiveOneCardPerRow) {
  const std::filesystem::path committed =
      std::filesystem::path(ZV_SOURCE_DIR) / "tests/fixtures/import/tables";
  // mkdtemp writes the chosen name over the six X's, so this has to be a writable array, not a
  // pointer to a literal.
  char pattern[] = "/tmp/zv-pdf-tables-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path made = pattern;
  // The system's Python, whose modules are the Debian packages the dependency script installs.
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (committed / "make.py").string() + "' '" +
                         made.string() + "'")
                            .c_str()),
            0)
      << "python3-reportlab";
  std::vector<std::filesystem::path> pdfs;
  for (const auto& folder : {made, committed})
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
  // directory_iterator promises no order; sorting keeps the order within each folder the same from
  // run to run.
  std::sort(pdfs.begin(), pdfs.end());
  // A lower bound, so that folders yielding few or no PDFs fail the test instead of passing
  // through an empty loop.
  EXPECT_GE(pdfs.size(), 38u);
  for (const auto& pdf : pdfs) {
    const std::string name = pdf.filename().string();
    std::ifstream in(pdf, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const Json title = load(name, bytes.str());
    // Searching backwards from position 0 can match at the start alone, so 0 means the title
    // begins with this text; the page count after it is left open.
    EXPECT_EQ(title["value"].get<std::string>().rfind("已载入 " + name, 0), 0u) << name;
    // replace_extension changes the path it is called on, so it gets a copy: x.pdf leads to x.json
    // and pdf keeps its name.
    std::ifstream expected_file(std::filesystem::path(pdf).replace_extension(".json"));
    std::ostringstream expected_text;
    expected_text << expected_file.rdbuf();
    const Json expected = Json::parse(expected_text.str());
    const Json payload = import_payload();
    EXPECT_EQ(zv_core::json::to_compact(cards_of(payload)),
              zv_core::json::to_compact(expected["cards"]))
        << name;
    EXPECT_EQ(payload["newDeckName"], expected["deck"]) << name;
    toasts();
  }
  std::filesystem::remove_all(made);
}

// The core's answer decides the words: a full deck's refusals are not "already there".
TEST_F(ImportDialogPage, TheToastSaysWhyCardsWereLeftOut) {
  struct Case {
    const char* answer;
    const char* message;
  };
  const Case cases[] = {
      {R"({"deckId":"d1","added":2,"skipped":0,"full":3,"unreadable":0})",
       "已导入 2 条，词库满了（最多 200,000 条），有 3 条没加进去"},
      {R"({"deckId":"d1","added":0,"skipped":5,"full":0,"unreadable":0})",
       "这些条目词库里都已经有了，没有新增"},
  };
  for (const Case& c : cases) {
    js("manager", std::string("window.importAnswer = ") + c.answer);
    // Five lines for five cards, the number both answers account for: 2 added and 3 refused by a
    // full deck, or 5 skipped.
    load("words.txt", "alpha\nbeta\ngamma\ndelta\nepsilon\n");
    import_payload();
    EXPECT_EQ(toasts()[0]["message"], c.message) << c.answer;
  }
  js("manager", "window.importAnswer = undefined");
}

TEST_F(ImportDialogPage, UnreadableFilesAreRefusedWithTheirReason) {
  const std::string hint =
      "这是 Word / Anki 牌组这类打包格式，没法直接读。Anki 请「导出 → 笔记（纯文本）」后再导入；"
      "别的表格请另存为 .xlsx 或 CSV。";
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  // The length is given where the bytes hold a NUL: built from the bare literal, "ab\0cd" would
  // end after "ab" and data.bin would be plain text.
  const Case cases[] = {
      {"document.docx", zv_test::source_file("tests/fixtures/import/document.docx"), hint},
      {"encrypted.pdf", zv_test::source_file("tests/fixtures/import/encrypted.pdf"),
       "这个 PDF 有密码保护，没法读取。请先去掉密码再导入。"},
      {"broken.pdf", "%PDF-1.4\nnothing here", "这个 PDF 文件已损坏或格式不对，没法读取。"},
      {"data.bin", std::string("ab\0cd", 5), "这个文件不是文本格式，无法导入。"},
      {"old.xls", std::string("\xD0\xCF\x11\xE0\0\0", 6),
       "这是旧版 Excel 的 .xls，或者加了密码的表格，没法直接读。请在 Excel 里另存为不带密码的 "
       ".xlsx 再导入。"},
      {"big.csv", "", "文件太大了（上限 20 MB）"},
  };
  for (const Case& c : cases) {
    // Empty bytes mark the file that is made in the page: 21 * 1024 * 1024 = 22,020,096 bytes,
    // over the 20 MB limit, without passing them through js() as base64.
    const Json title = c.bytes.empty()
                           ? load_file("new File([new Uint8Array(21 * 1024 * 1024)], 'big.csv')")
                           : load(c.name, c.bytes);
    EXPECT_EQ(title["value"], "把文件拖到这里，或点击选择") << c.name;
    const Json shown = toasts();
    // Stops here on a wrong count, since shown[0] is read next.
    ASSERT_EQ(shown.size(), 1u) << c.name << " " << shown;
    EXPECT_EQ(shown[0]["message"], c.message) << c.name;
    EXPECT_EQ(shown[0]["kind"], "error") << c.name;
    EXPECT_EQ(js("manager", "dialog.el.querySelector('.import-go').disabled")["value"], true);
  }
}

TEST_F(ImportDialogPage, SheetsAreChosenOneByOneAndTheTargetDeckDecidesThePayload) {
  load_fixture("sheets.xlsx");
  EXPECT_EQ(js("manager",
               "[...dialog.el.querySelectorAll('.import-sheet option')]"
               ".map((o) => o.textContent)")["value"],
            Json::parse(R"(["全部 2 张","动物（2 行）","水果（1 行）"])"));
  // Setting value from a script fires no event, so change is dispatched by hand. Value '1' picks
  // the second sheet, 水果, whose single row gives the one table row and the 1 on the button.
  js("manager",
     "(() => { const s = dialog.el.querySelector('.import-sheet'); s.value = '1';"
     " s.dispatchEvent(new Event('change')); })()");
  EXPECT_EQ(js("manager", "dialog.el.querySelectorAll('.import-table tbody tr').length")["value"],
            1);
  EXPECT_EQ(js("manager", "dialog.el.querySelector('.import-go').textContent")["value"],
            "导入 1 条");
  js("manager",
     "(() => { const t = dialog.el.querySelector('.import-target'); t.value = 'd1';"
     " t.dispatchEvent(new Event('change')); })()");
  const Json payload = import_payload();
  EXPECT_EQ(payload["deckId"], "d1");
  EXPECT_EQ(payload["skipExisting"], true);
  EXPECT_EQ(js("manager", "window.dialogClosed")["value"], true);
}

}  // namespace
}  // namespace zorvane::testing
