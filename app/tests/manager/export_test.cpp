// Deck export byte for byte, the proposed file names, and the export, reveal and data-folder
// requests through a fake save dialog and file manager.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "manager/export.hpp"
#include "manager/requests.hpp"
#include "platform/dialogs.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {
namespace {

using zv_core::Json;
using zv_core::library::Card;
using zv_core::library::Deck;

// Read as binary so that CR, LF and the byte order mark compare exactly as written. A file that
// cannot be opened gives empty text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Leaves the reading and example empty, the third and fifth arguments of Card; sample_deck sets
// them where it needs them. The id comes from the front, so cards with the same front would share
// one.
Card card(const std::string& front, std::string_view back, std::string_view note = "",
          std::optional<std::string_view> accent = std::nullopt) {
  return Card("id-" + front, front, "", back, "", note, accent);
}

// Between them the cards hold a comma, double quotes, a line feed and a lone carriage return, the
// characters that make the CSV quote a field. The second card's accent is present but empty, and
// the third has none. The name holds two characters that a file name may not keep.
Deck sample_deck() {
  Deck deck;
  deck.id = "d1";
  deck.name = "日语/N2:词汇";
  deck.color = "#60a5fa";
  deck.cards = {card("雨", "1,2", "say \"hi\"", "3,0"), card("line", "a\nb", "", ""),
                card("cr", "x\ry")};
  deck.cards[0].set(zv_core::library::CardField::reading, "あめ");
  deck.cards[0].set(zv_core::library::CardField::example, "𠮷");
  return deck;
}

TEST(DeckExportText, TheDeckFileKeepsItsKeyOrderAndAccentsOnlyWhenSet) {
  // The deck's id and color and the cards' ids stay out of the file. The accent key appears for
  // the first card alone, so an empty accent is left out just like a missing one, while the other
  // empty fields keep their keys. Text beyond ASCII is written as it is, and no line break follows
  // the last brace.
  EXPECT_EQ(manager::deck_file_text(sample_deck()),
            "{\n"
            "  \"app\": \"zorvane\",\n"
            "  \"version\": 1,\n"
            "  \"name\": \"日语/N2:词汇\",\n"
            "  \"cards\": [\n"
            "    {\n"
            "      \"front\": \"雨\",\n"
            "      \"reading\": \"あめ\",\n"
            "      \"back\": \"1,2\",\n"
            "      \"example\": \"𠮷\",\n"
            "      \"note\": \"say \\\"hi\\\"\",\n"
            "      \"accent\": \"3,0\"\n"
            "    },\n"
            "    {\n"
            "      \"front\": \"line\",\n"
            "      \"reading\": \"\",\n"
            "      \"back\": \"a\\nb\",\n"
            "      \"example\": \"\",\n"
            "      \"note\": \"\"\n"
            "    },\n"
            "    {\n"
            "      \"front\": \"cr\",\n"
            "      \"reading\": \"\",\n"
            "      \"back\": \"x\\ry\",\n"
            "      \"example\": \"\",\n"
            "      \"note\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(DeckExportText, TheCsvHasTheMarkTheHeaderQuotedFieldsAndCrLfAfterEveryLine) {
  // Accents have no column here. Only fields that need it are quoted, and quotes inside are
  // doubled: say "hi" becomes "say ""hi""". A line feed or carriage return inside a field stays as
  // it is within the quotes, while each row ends in CR LF.
  EXPECT_EQ(manager::deck_csv_text(sample_deck()),
            "\xEF\xBB\xBF"
            "front,reading,back,example,note\r\n"
            "雨,あめ,\"1,2\",𠮷,\"say \"\"hi\"\"\"\r\n"
            "line,,\"a\nb\",,\r\n"
            "cr,,\"x\ry\",,\r\n");
}

TEST(DeckExportText, AnEmptyDeckExportsAnEmptyListAndTheHeaderAlone) {
  Deck deck;
  deck.name = "空";
  EXPECT_EQ(
      manager::deck_file_text(deck),
      "{\n  \"app\": \"zorvane\",\n  \"version\": 1,\n  \"name\": \"空\",\n  \"cards\": []\n}");
  EXPECT_EQ(manager::deck_csv_text(deck),
            "\xEF\xBB\xBF"
            "front,reading,back,example,note\r\n");
}

TEST(DeckExportText, TheProposedNameReplacesOnlyTheNineRefusedCharacters) {
  // Each refused character becomes one underscore. The first case covers the slash and colon, the
  // second the other seven. Dots, spaces, brackets and letters beyond ASCII stay, and an empty
  // name leaves only the extension.
  const std::pair<const char*, const char*> cases[] = {
      {"日语/N2:词汇", "日语_N2_词汇.json"},
      {R"(a\b*c?d"e<f>g|h)", "a_b_c_d_e_f_g_h.json"},
      {"Ünïcode 単語 (1).v2", "Ünïcode 単語 (1).v2.json"},
      {"", ".json"},
  };
  for (const auto& [name, file] : cases)
    EXPECT_EQ(manager::proposed_file_name(name, "json"), file) << name;
  EXPECT_EQ(manager::proposed_file_name("a/b", "csv"), "a_b.csv");
}

// The desktop as export sees it: a save dialog that answers what the test says, and a file
// manager that writes down what it was asked to show.
class DeckExport : public EngineFixture {
 protected:
  // The fakes capture this, so they must not be called once the fixture is gone. They are set
  // before any request is sent, and each records its calls for the tests to compare.
  DeckExport() {
    state->library.decks.push_back(sample_deck());
    state->desktop.documents_folder = [this] { return folder.path() / "Documents"; };
    state->desktop.save_dialog =
        [this](const shell::FileDialogSpec& spec) -> std::optional<std::filesystem::path> {
      // The export is answered by a worker, so the dialog can be asked for on another thread than
      // the test's. The tests set choice before a request and read specs after its answer, which
      // keeps their own unlocked access apart from this one.
      std::lock_guard lock(mutex);
      specs.push_back(spec);
      return choice;
    };
    // This and the folder opener take no lock, as the tests read both lists right after the
    // request returns, without waiting for an answer.
    state->desktop.reveal_file = [this](const std::filesystem::path& file) {
      revealed.push_back(file);
    };
    state->desktop.open_folder = [this](const std::filesystem::path& path) {
      opened.push_back(path);
    };
  }

  // Waits for the worker's answer: compact JSON or "error: " and the text.
  std::string export_deck(const std::string& deck_id, const std::string& format) {
    // The slot goes to the handler and the answer comes through the future. The long wait only
    // keeps a lost answer from hanging the test, which then gets "(none)".
    auto [slot, answer] = ipc::make_reply_future();
    manager::handle_manager_request(*state, "exportDeck", {Json(deck_id), Json(format)},
                                    std::move(slot));
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "(none)";
    // The future can be read only once, so the result is kept for both the success and the error
    // text.
    const ipc::ReplyResult result = answer.get();
    return result ? zv_core::json::to_compact(std::get<Json>(*result))
                  : "error: " + result.error().message;
  }

  std::mutex mutex;
  std::vector<shell::FileDialogSpec> specs;
  // Empty until a test sets it, which stands for a user who cancels the dialog.
  std::optional<std::filesystem::path> choice;
  std::vector<std::filesystem::path> revealed, opened;
};

TEST_F(DeckExport, TheDialogProposesTheNameAndTheWholeFileIsWrittenWhereTheUserChose) {
  // The test does not make the "out" folder itself, so the export has to create it before writing.
  const auto target = folder.path() / "out" / "deck.csv";
  choice = target;
  // The expected answer joins the path in unescaped, which holds as long as the temporary path has
  // no quote or backslash.
  EXPECT_EQ(export_deck("d1", "csv"), R"({"saved":true,"path":")" + target.native() + "\"}");
  EXPECT_EQ(read_file(target), manager::deck_csv_text(sample_deck()));
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].title, "导出词库");
  EXPECT_EQ(specs[0].proposed_name, "日语_N2_词汇.csv");
  EXPECT_EQ(specs[0].folder, folder.path() / "Documents");
  EXPECT_EQ(specs[0].filter_name, "CSV 表格");
  EXPECT_EQ(specs[0].extensions, std::vector<std::string>{"csv"});
  EXPECT_EQ(specs[0].parent_label, "manager");

  // Any other format writes the deck file, over the file already there.
  EXPECT_EQ(export_deck("d1", "xlsx"), R"({"saved":true,"path":")" + target.native() + "\"}");
  // The chosen path still ends in .csv but now holds JSON: the requested format decides the
  // content, and the path is used as the user chose it.
  EXPECT_EQ(read_file(target), manager::deck_file_text(sample_deck()));
  EXPECT_EQ(specs[1].proposed_name, "日语_N2_词汇.json");
  EXPECT_EQ(specs[1].filter_name, "JSON");
}

TEST_F(DeckExport, CancelAndUnknownDecksSaveNothing) {
  // No choice has been set yet, so this is the cancelled dialog.
  EXPECT_EQ(export_deck("d1", "json"), R"({"saved":false})");
  EXPECT_EQ(export_deck("nope", "json"), R"({"saved":false})");
  EXPECT_EQ(specs.size(), 1u) << "no dialog for an unknown deck";
  // A relative path from the dialog is answered like a cancel, not as an error.
  choice = std::filesystem::path("relative.json");
  EXPECT_EQ(export_deck("d1", "json"), R"({"saved":false})");
}

TEST_F(DeckExport, AWriteIntoAFolderThatIsAFileFailsWithTheSystemsText) {
  // A plain file stands where the target's folder should be, so neither the folder nor the deck
  // file can be made. The answer is then an error, unlike the quiet refusal of a cancel.
  const auto blocker = folder.path() / "file";
  std::ofstream(blocker) << "x";
  choice = blocker / "deck.json";
  const std::string answer = export_deck("d1", "json");
  EXPECT_TRUE(answer.starts_with("error: ")) << answer;
  EXPECT_EQ(read_file(blocker), "x");
}

TEST_F(DeckExport, OnlyAnAbsolutePathIsRevealedAndTheDataFolderIsMadeBeforeItOpens) {
  // None of these starts with a slash. The tilde is not expanded to the home folder, so that path
  // counts as relative too.
  for (const char* path : {"", "relative/file.csv", "~/x.csv"})
    manager::handle_manager_request(*state, "revealFile", {Json(path)}, std::nullopt);
  EXPECT_TRUE(revealed.empty());
  manager::handle_manager_request(*state, "revealFile", {Json("/tmp/a b.csv")}, std::nullopt);
  EXPECT_EQ(revealed, std::vector<std::filesystem::path>{"/tmp/a b.csv"});

  // Neither "new" nor the folder inside it is made by the test, and the fake opener creates
  // nothing, so the request must make both levels.
  state->data_folder = folder.path() / "new" / "Zorvane";
  manager::handle_manager_request(*state, "openDataDir", {}, std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(state->data_folder));
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{state->data_folder});
}

}  // namespace
}  // namespace zorvane::testing
