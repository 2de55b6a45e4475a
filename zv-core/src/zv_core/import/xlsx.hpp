#pragma once
// Reading workbooks (.xlsx) into tab-separated text: what a user sees in the cells, sheet by
// sheet, with only the rows and columns that hold something. Parts are scanned with fixed
// patterns like the other XML readers; formulas, merges, fonts and fills are never read.

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zv_core/base/json.hpp"
#include "zv_core/formats/zip.hpp"

namespace zv_core::xlsx {

using formats::ZipArchive;

inline constexpr size_t kRowBudget = 100000;
// The lines of all sheets together, a few times the largest file the import takes: a string
// shared by many cells could otherwise make an answer of gigabytes from a file of kilobytes.
inline constexpr size_t kTextCap = 64 * 1024 * 1024;
inline constexpr double kMaxColumns = 64;
inline constexpr size_t kHeaderScanRows = 10;
// Serials at or above this are past the year 9999 and are written as numbers.
inline constexpr double kSerialLimit = 2958466;

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};

struct SheetEntry {
  std::string name;
  std::optional<std::string> target;
  bool hidden = false;
};

// A time is a date format that shows the time of day alone.
enum class StyleKind { plain, date, time, percent };

using Row = std::vector<std::string>;

// Texts kept back to back in one buffer, which spares an allocation per text: item i runs from
// the end of item i - 1 (or 0) to ends[i].
struct TextList {
  std::string text;
  std::vector<size_t> ends;

  size_t size() const { return ends.size(); }
  std::string_view operator[](size_t i) const;
};

// Rows as cells: the non-empty cell texts back to back in one buffer, each cell with its
// column, in ascending columns within a row. Empty cells are not stored.
struct SheetCells {
  struct Cell {
    uint32_t column = 0;
    uint32_t size = 0;  // a value comes from one part, which is at most kPartCap bytes
    size_t from = 0;
  };
  std::string text;
  std::vector<Cell> cells;
  std::vector<size_t> row_ends;  // row i's cells end at cells[row_ends[i]]

  size_t rows() const { return row_ends.size(); }
  size_t row_begin(size_t row) const { return row == 0 ? 0 : row_ends[row - 1]; }
  std::string_view cell_text(const Cell& cell) const {
    return {text.data() + cell.from, cell.size};
  }
};

// A sheet's lines written as its rows are read, before the sheet's shape is known: each row as
// if every column up to its last were kept and the sheet had several columns, which is the shape
// most sheets turn out to have. The first rows are also kept as cells, for the header scan.
struct SheetLines {
  std::string text;            // one line per row, joined with "\n"
  std::vector<size_t> starts;  // where row i's line begins in `text`
  SheetCells head;             // the first kHeaderScanRows rows
  uint64_t used = 0;           // bit c: some row holds a value in column c
  size_t wide_rows = 0;        // rows with a value past the first column

  size_t rows() const { return starts.size(); }
};

struct SheetResult {
  std::string name;
  std::string title;
  std::string lines;  // one line per kept row, joined with "\n"
  size_t rows = 0;
  bool multi_column = false;
};

using Workbook = std::vector<SheetResult>;
using WorkbookResult = Result<Workbook>;

// One of the letters d, m, y, h, s in either case: a number format holding one shows a date.
const RE2& date_token_regex();

Error xlsx_error(std::string_view reason, std::string_view message);

// A part decoded to text with every tag name's namespace prefix removed.
Result<std::optional<std::string>> read_part_text(ZipArchive& archive, std::string_view path);
std::vector<Relationship> read_relationships(const std::optional<std::string>& text,
                                             std::string_view base_folder);
std::vector<SheetEntry> read_sheet_list(const std::vector<std::string_view>& sheet_tags,
                                        const std::vector<Relationship>& relationships,
                                        std::string_view folder);
TextList read_shared_strings(const std::optional<std::string>& text);
// The text of one shared or inline string item: its runs joined, phonetic readings dropped.
std::string item_text(std::string_view content);
// Entities, _xHHHH_ escapes and line ends decoded, then trimmed.
std::string decode_value(std::string_view raw);
std::string styles_path(const std::vector<Relationship>& relationships, std::string_view folder);
std::vector<StyleKind> read_date_styles(const std::optional<std::string>& text);
// The date text of a serial under the 1900 or 1904 date system, in a date or time format.
std::string date_text(double serial, bool date1904, StyleKind kind);
// A number to 15 significant digits, written as the pages write numbers.
std::string format_cell_number(double value);

// Row `row` with an empty text in each column it skips.
Row row_texts(const SheetCells& sheet, size_t row);
std::vector<size_t> used_columns(const SheetCells& sheet);
// Each cell's column becomes its position among `columns`, which must hold every column used.
SheetCells keep_columns(SheetCells sheet, const std::vector<size_t>& columns);
// The lines of the rows from `first_row` on, joined with "\n".
std::string rows_to_tsv(const SheetCells& sheet, size_t first_row, bool multi_column);
// Row `row` of `sheet` onto `lines`, in the several-columns form of rows_to_tsv.
void add_line(SheetLines& lines, const SheetCells& sheet, size_t row);
// The cells of the rows written by add_line, read back from their lines.
SheetCells cells_of_lines(const SheetLines& lines);
// The lines are taken over, so that a sheet without title costs no copy of its text.
std::string sheet_section_text(std::string_view title, std::string lines);

// Fails with "too-big" once the lines of the sheets read pass `text_cap` bytes.
WorkbookResult read_workbook(ZipArchive& archive, size_t text_cap = kTextCap);
// The whole reply to the page for a file's bytes: the sheets and combined text, or the failure
// in workbook wording. Never fails.
Json workbook_answer(std::string_view bytes);

}  // namespace zv_core::xlsx
