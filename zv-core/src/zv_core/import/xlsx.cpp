#include "zv_core/import/xlsx.hpp"
#include "zv_core/base/ascii.hpp"

#include <double-conversion/double-to-string.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "zv_core/base/js.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/formats/escapes.hpp"
#include "zv_core/formats/markup.hpp"
#include "zv_core/formats/package_path.hpp"
#include "zv_core/formats/regex.hpp"
#include "zv_core/formats/xml_scan.hpp"
#include "zv_core/formats/xml_stream.hpp"
#include "zv_core/import/parse_import.hpp"

namespace zv_core::xlsx {

namespace {

struct Patterns {
  std::unique_ptr<const RE2> workbook_root, date1904, hidden, rel_type, escape, format_parts,
      midnight, zone;
};

const Patterns& patterns() {
  static const Patterns p = [] {
    const std::string ws(formats::kWs);
    Patterns made;
    made.workbook_root = formats::build_regex("<workbook\\b");
    made.date1904 = formats::build_regex("<" + formats::ci_pattern("workbookPr") + "\\b[^>]*\\b" +
                                         formats::ci_pattern("date1904") + "[" + ws + "]*=[" + ws +
                                         "]*[\"'](?:1|" + formats::ci_pattern("true") + ")[\"']");
    made.hidden = formats::build_regex("[hH][iI][dD][dD][eE][nN]");
    made.rel_type = formats::build_regex("^[^\\n\\r\\x{2028}\\x{2029}]*/");
    made.escape = formats::build_regex("_x([0-9A-Fa-f]{4})_");
    made.format_parts =
        formats::build_regex("\"[^\"]*\"|\\[[^\\]]*\\]|\\\\[^\\n\\r\\x{2028}\\x{2029}]");
    made.midnight = formats::build_regex("T00:00:00(?:\\.0+)?Z?$");
    made.zone = formats::build_regex("Z$");
    return made;
  }();
  return p;
}

// The content without its phonetic readings (each "<rPh ...>...</rPh>").
std::string remove_readings(std::string_view content) {
  std::string out;
  size_t copied = 0;
  for (size_t at = content.find("<rPh"); at != std::string_view::npos;
       at = content.find("<rPh", at + 1)) {
    const auto body = formats::name_end(content, at, "<rPh");
    if (!body) continue;
    const size_t stop = content.find("</rPh>", *body);
    if (stop == std::string_view::npos) break;
    out.append(content.substr(copied, at - copied));
    copied = stop + 6;
    at = copied - 1;
  }
  out.append(content.substr(copied));
  return out;
}

// The value of a one-letter attribute written `x="..."` or `x='...'` (either quote may close)
// after a word boundary, when the value is a run of `head` characters, then a run of `tail`
// characters, and nothing else: the head run is the result.
template <class Head, class Tail>
std::optional<std::string_view> short_attr(std::string_view attrs, char name, Head head,
                                           Tail tail) {
  const auto quote = [&](size_t at) {
    return at < attrs.size() && (attrs[at] == '"' || attrs[at] == '\'');
  };
  for (size_t at = attrs.find(name); at != std::string_view::npos; at = attrs.find(name, at + 1)) {
    if ((at > 0 && formats::is_word_byte(attrs[at - 1])) || at + 1 >= attrs.size() ||
        attrs[at + 1] != '=' || !quote(at + 2))
      continue;
    const size_t from = at + 3;
    size_t end = from;
    while (end < attrs.size() && head(attrs[end]))
      ++end;
    size_t after = end;
    while (after < attrs.size() && tail(attrs[after]))
      ++after;
    if (end > from && quote(after)) return attrs.substr(from, end - from);
  }
  return std::nullopt;
}

bool never(char) {
  return false;
}

// Column letters of a reference such as r="AB12".
std::optional<std::string_view> cell_letters(std::string_view attrs) {
  return short_attr(attrs, 'r', ascii::is_upper, ascii::is_digit);
}
std::optional<std::string_view> cell_type(std::string_view attrs) {
  return short_attr(attrs, 't', formats::is_word_byte, never);
}
std::optional<std::string_view> cell_style(std::string_view attrs) {
  return short_attr(attrs, 's', ascii::is_digit, never);
}

// Plain decimal digits, the usual shape of indexes and whole numbers, read without the general
// rules (which give the same value for them).
std::optional<double> digits_value(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!ascii::is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return static_cast<double>(value);
}

double number_or_nan(std::string_view text) {
  if (const auto digits = digits_value(text)) return *digits;
  return js::parse_number_text(text).value_or(std::nan(""));
}

// Package paths built from a folder and a name go through the same normalisation as
// relationship targets: a workbook at the package root has the folder ".", and "./x.xml" is
// not a name the archive holds.
std::string folder_path(std::string_view folder, std::string_view name) {
  return formats::join_path(folder, name);
}

const Relationship* first_of_type(const std::vector<Relationship>& relationships,
                                  std::string_view type) {
  for (const Relationship& relationship : relationships)
    if (relationship.type == type) return &relationship;
  return nullptr;
}

void append_utf16(std::string& out, const std::vector<char16_t>& units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      text::append_utf8(out, text::kReplacement);
    } else {
      text::append_utf8(out, unit);
    }
  }
}

// Runs of adjacent _xHHHH_ escapes are one UTF-16 sequence, so a surrogate pair is one character.
std::string decode_escapes(std::string_view value) {
  if (value.find("_x") == std::string_view::npos) return std::string(value);
  std::string out;
  std::vector<char16_t> units;
  size_t copied = 0;
  formats::for_each_match(*patterns().escape, value, [&](const auto& groups) {
    const size_t start = static_cast<size_t>(groups[0].data() - value.data());
    if (start != copied) {
      append_utf16(out, units);
      units.clear();
      out.append(value.substr(copied, start - copied));
    }
    unsigned unit = 0;
    std::from_chars(groups[1].data(), groups[1].data() + groups[1].size(), unit, 16);
    units.push_back(static_cast<char16_t>(unit));
    copied = start + groups[0].size();
  });
  append_utf16(out, units);
  out.append(value.substr(copied));
  return out;
}

std::string unify_line_ends(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\r') {
      out += value[i];
      continue;
    }
    out += '\n';
    if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
  }
  return out;
}

// Values are valid UTF-8, where a byte below 0x80 is a character of its own: a visible one at
// the end leaves nothing to trim there, which spares walking the whole value.
std::string_view trim_value(std::string_view value) {
  if (!value.empty() && value.back() > ' ' && static_cast<unsigned char>(value.back()) < 0x80)
    return text::trim_start(value);
  return text::trim(value);
}

// Without these characters there is no entity, escape or carriage return to decode.
bool has_encoded(std::string_view raw) {
  for (const char c : raw)
    if (c == '&' || c == '_' || c == '\r') return true;
  return false;
}

void append_decoded(std::string& out, std::string_view raw) {
  if (!has_encoded(raw)) {
    out.append(trim_value(raw));
    return;
  }
  const std::string decoded = unify_line_ends(decode_escapes(formats::decode_entities(raw)));
  out.append(trim_value(decoded));
}

void append_item_text(std::string& out, std::string_view content) {
  // One plain run, the common shape, is cut out directly: it is the pattern's only match, and
  // holds no reading.
  if (content.starts_with("<t>") && content.ends_with("</t>")) {
    const std::string_view run = content.substr(3, content.size() - 7);
    if (run.find('<') == std::string_view::npos) {
      append_decoded(out, run);
      return;
    }
  }
  std::string without_readings;
  if (content.find("<rPh") != std::string_view::npos) {
    without_readings = remove_readings(content);
    content = without_readings;
  }
  std::string joined;
  formats::for_each_element(content, "<t", "</t>", [&](std::string_view, const auto& run) {
    if (run) joined.append(*run);
  });
  append_decoded(out, joined);
}

bool in_ranges(double id, std::initializer_list<std::pair<double, double>> ranges) {
  for (const auto& [low, high] : ranges)
    if (id >= low && id <= high) return true;
  return false;
}

StyleKind builtin_kind(double id) {
  // The built-in formats that read the same in every locale and show a time of day alone.
  if (in_ranges(id, {{18, 21}, {32, 33}, {45, 47}})) return StyleKind::time;
  if (in_ranges(id, {{14, 22}, {27, 36}, {45, 47}, {50, 58}})) return StyleKind::date;
  if (id == 9 || id == 10) return StyleKind::percent;
  return StyleKind::plain;
}

StyleKind custom_kind(std::string code) {
  RE2::GlobalReplace(&code, *patterns().format_parts, "");
  if (RE2::PartialMatch(code, date_token_regex())) {
    const bool says_day = code.find_first_of("dDyY") != std::string::npos;
    const bool says_time = code.find_first_of("hHsS") != std::string::npos;
    return says_time && !says_day ? StyleKind::time : StyleKind::date;
  }
  if (code.find('%') != std::string::npos) return StyleKind::percent;
  return StyleKind::plain;
}

// NaN ids share one key and -0 is 0, as a map keyed by number value would have them.
struct IdHash {
  size_t operator()(double id) const { return std::isnan(id) ? 0 : std::hash<double>()(id + 0.0); }
};
struct IdEqual {
  bool operator()(double a, double b) const { return a == b || (std::isnan(a) && std::isnan(b)); }
};

constexpr std::string_view kTooBigMessage =
    "这个表格太大了，读不了。可以拆成几个小一点的文件，或者另存为 CSV 再导入。";

struct Sheet {
  std::vector<StyleKind> styles;
  TextList shared;
  bool date1904 = false;
};

void append_number(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_two_digits(std::string& out, int64_t value) {
  if (value < 10) out += '0';
  append_number(out, value);
}

// Proleptic Gregorian date of a day count from 1970-01-01.
void civil_from_days(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

std::string number_cell(double x, std::string_view style_attrs, const Sheet& sheet) {
  StyleKind kind = StyleKind::plain;
  const double index = number_or_nan(cell_style(style_attrs).value_or(std::string_view("0")));
  if (index >= 0 && std::floor(index) == index && index < static_cast<double>(sheet.styles.size()))
    kind = sheet.styles[static_cast<size_t>(index)];
  if (kind == StyleKind::percent) return format_cell_number(x * 100) + "%";
  if ((kind == StyleKind::date || kind == StyleKind::time) && x >= 0 && x < kSerialLimit)
    return date_text(x, sheet.date1904, kind);
  return format_cell_number(x);
}

std::string date_cell(std::string_view raw) {
  std::string value = decode_value(raw);
  RE2::Replace(&value, *patterns().midnight, "");
  if (const size_t t = value.find('T'); t != std::string::npos) value.replace(t, 1, " ");
  RE2::Replace(&value, *patterns().zone, "");
  return value;
}

// The cell's value is appended to `out`; an empty value appends nothing.
void append_cell_value(std::string& out, std::string_view attrs,
                       std::optional<std::string_view> content, const Sheet& sheet) {
  const std::string_view type = cell_type(attrs).value_or(std::string_view("n"));
  if (!content || content->empty()) return;
  if (type == "inlineStr") {
    if (const auto item = formats::first_content(*content, "<is", "</is>"))
      append_item_text(out, *item);
    return;
  }
  const auto found = formats::first_content(*content, "<v", "</v>");
  if (!found || found->empty()) return;
  const std::string_view v = *found;
  if (type == "e") return;
  if (type == "s") {
    const double index = number_or_nan(v);
    if (index >= 0 && std::floor(index) == index &&
        index < static_cast<double>(sheet.shared.size()))
      out.append(sheet.shared[static_cast<size_t>(index)]);
    return;
  }
  if (type == "b") {
    out.append(v == "1" ? "TRUE" : "FALSE");
  } else if (type == "d") {
    out.append(date_cell(v));
  } else if (type == "str") {
    append_decoded(out, v);
  } else if (const double x = number_or_nan(v); std::isfinite(x)) {
    out.append(number_cell(x, attrs, sheet));
  } else {
    append_decoded(out, v);
  }
}

double column_of(std::string_view letters) {
  double value = 0;
  for (char letter : letters)
    value = value * 26 + (letter - 'A' + 1);
  return value - 1;
}

constexpr size_t kColumns = static_cast<size_t>(kMaxColumns);
// The shortest cell with a value, "<c><v>1</v></c>", and the shortest row holding one.
constexpr size_t kSmallestCell = 15;
constexpr size_t kSmallestRow = kSmallestCell + 11;

// One row's cells onto the sheet's; a row without any value adds nothing. A later value in a
// column replaces an earlier one, whose text is left unused in the buffer. False when the row's
// text passed `room` bytes: its cells are then left unread from there on, since a short string
// shared by every cell can make a row far longer than the part it comes from.
bool read_row(std::string_view cells, const Sheet& sheet, SheetCells& read, size_t room) {
  std::array<SheetCells::Cell, kColumns> slots;
  uint64_t filled = 0;  // bit c: column c holds a value
  double counter = 0;
  const size_t start = read.text.size();
  bool fits = true;
  formats::for_each_element(cells, "<c", "</c>", [&](std::string_view attrs, const auto& content) {
    fits = fits && read.text.size() - start <= room;
    if (!fits) return;
    const auto letters = cell_letters(attrs);
    const double column = letters ? column_of(*letters) : counter;
    if (column < kMaxColumns) {
      const size_t from = read.text.size();
      append_cell_value(read.text, attrs, content, sheet);
      if (read.text.size() > from) {
        const auto at = static_cast<size_t>(column);
        slots[at] = {static_cast<uint32_t>(at), static_cast<uint32_t>(read.text.size() - from),
                     from};
        filled |= uint64_t{1} << at;
      }
    }
    counter = column + 1;
  });
  if (!fits || read.text.size() - start > room) return false;
  if (filled == 0) return true;
  for (; filled != 0; filled &= filled - 1)
    read.cells.push_back(slots[static_cast<size_t>(std::countr_zero(filled))]);
  read.row_ends.push_back(read.cells.size());
  return true;
}

// Room for the lines of every row the sheet text can hold (and the line end a section adds),
// so that they are never copied while they grow: memory reserved but never written costs no
// page.
void reserve_lines(SheetLines& lines, size_t sheet_size, const Sheet& sheet, size_t allowance) {
  lines.text.reserve(sheet_size + sheet.shared.text.size() + 1);
  lines.starts.reserve(std::min(allowance, sheet_size / kSmallestRow));
}

size_t recorded_size(const ZipArchive& archive, std::string_view path) {
  const formats::ZipEntry* entry = formats::find_entry(archive, path);
  return entry ? static_cast<size_t>(std::min(entry->uncompressed_size, formats::kPartCap)) : 0;
}

// What is left for the rows of the sheets still to read.
struct Budget {
  size_t rows;
  size_t text;
};

// The rows of the worksheet part at `path`, or nothing when there is no such part. Fails with
// "too-big" as soon as the lines pass the text left in the budget.
Result<std::optional<SheetLines>> read_sheet_rows(ZipArchive& archive, std::string_view path,
                                                  const Sheet& sheet, const Budget& budget) {
  SheetLines lines;
  reserve_lines(lines, std::min(recorded_size(archive, path), budget.text), sheet, budget.rows);
  // One row at a time, its buffers kept from row to row.
  SheetCells row;
  bool too_big = false;
  const Result<bool> read = formats::read_part_elements(
      archive, path, "<row", "</row>", [&](std::string_view, const auto& cells) {
        if (too_big || lines.rows() >= budget.rows || !cells || cells->empty()) return;
        row.text.clear();
        row.cells.clear();
        row.row_ends.clear();
        too_big = !read_row(*cells, sheet, row, budget.text - lines.text.size());
        if (!too_big && row.rows() > 0) add_line(lines, row, 0);
        too_big = too_big || lines.text.size() > budget.text;
      });
  if (!read) return read.error();
  if (!*read) return {std::nullopt};
  if (too_big) return xlsx_error("too-big", kTooBigMessage);
  return {std::move(lines)};
}

void add_shared_item(TextList& strings, const std::optional<std::string_view>& content) {
  if (content && !content->empty()) append_item_text(strings.text, *content);
  strings.ends.push_back(strings.text.size());
}

// The shared strings of the part at `path`, read as it is inflated; none when it is absent.
Result<TextList> read_shared_part(ZipArchive& archive, std::string_view path) {
  TextList strings;
  const size_t size = recorded_size(archive, path);
  // The items' texts are shorter than their markup; "<si/>" is the shortest item.
  strings.text.reserve(size);
  strings.ends.reserve(size / 5);
  const Result<bool> read = formats::read_part_elements(
      archive, path, "<si", "</si>",
      [&](std::string_view, const auto& item) { add_shared_item(strings, item); });
  if (!read) return read.error();
  return strings;
}

size_t filled_count(const SheetCells& sheet, size_t row) {
  return sheet.row_ends[row] - sheet.row_begin(row);
}

// Cells are stored in ascending columns, so the last one gives the row's width.
size_t row_width(const SheetCells& sheet, size_t row) {
  return filled_count(sheet, row) == 0 ? 0 : sheet.cells[sheet.row_ends[row] - 1].column + 1;
}

void copy_row(SheetCells& to, const SheetCells& from, size_t row) {
  for (size_t i = from.row_begin(row); i < from.row_ends[row]; ++i) {
    SheetCells::Cell cell = from.cells[i];
    cell.from = to.text.size();
    to.text.append(from.cell_text(from.cells[i]));
    to.cells.push_back(cell);
  }
  to.row_ends.push_back(to.cells.size());
}

// A row's line when the sheet has several columns: a tab before each column after the first,
// and a text that holds a tab or line break, or starts with a quote, in quotes.
void append_fields(std::string& out, const SheetCells& sheet, size_t row) {
  size_t tabs = 0;  // written so far in this line
  for (size_t i = sheet.row_begin(row); i < sheet.row_ends[row]; ++i) {
    const SheetCells::Cell& cell = sheet.cells[i];
    out.append(cell.column - tabs, '\t');
    tabs = cell.column;
    const std::string_view text = sheet.cell_text(cell);
    const bool quote = text.front() == '"' || text.find_first_of("\t\n") != std::string::npos;
    if (quote) {
      out.append("\"").append(parse_import::escape_csv_quotes(text)).append("\"");
    } else {
      out.append(text);
    }
  }
}

// The text of the field of `line` that starts at `at`, as append_fields wrote it, onto `out`;
// returns where the field ends: at the tab after it or at the line's end.
size_t read_field(std::string_view line, size_t at, std::string& out) {
  if (at >= line.size() || line[at] != '"') {
    const size_t end = std::min(line.find('\t', at), line.size());
    out.append(line.substr(at, end - at));
    return end;
  }
  for (++at;;) {
    const size_t quote = std::min(line.find('"', at), line.size());
    out.append(line.substr(at, quote - at));
    if (quote + 1 >= line.size() || line[quote + 1] != '"') return std::min(quote + 1, line.size());
    out += '"';
    at = quote + 2;
  }
}

struct HeaderScan {
  bool header = false;
  size_t first = 0;  // the first row of the lines; rows before it are the title
  std::string title;
};

// The header row among the first rows (whose columns are those kept), and the title above it.
HeaderScan scan_header(const SheetCells& rows) {
  HeaderScan found;
  const size_t scan = std::min(rows.rows(), kHeaderScanRows);
  for (size_t i = 0; i < scan; ++i) {
    if (filled_count(rows, i) < 2 || !parse_import::detect_header(row_texts(rows, i))) continue;
    bool only_titles = true;
    for (size_t before = 0; before < i; ++before)
      if (filled_count(rows, before) != 1) only_titles = false;
    if (only_titles) {
      found.header = true;
      if (i > 0) {
        found.title = rows.cell_text(rows.cells[0]);
        found.first = i;
      }
    }
    break;
  }
  return found;
}

size_t kept_rows(size_t rows, const HeaderScan& found) {
  return rows - found.first - (found.header ? 1 : 0);
}

SheetResult shape_cells(std::string name, SheetCells read) {
  const std::vector<size_t> columns = used_columns(read);
  const SheetCells rows = keep_columns(std::move(read), columns);
  HeaderScan found = scan_header(rows);
  SheetResult sheet{
      std::move(name), std::move(found.title), {}, kept_rows(rows.rows(), found), false};
  for (size_t row = found.first; row < rows.rows(); ++row)
    if (row_width(rows, row) >= 2) sheet.multi_column = true;
  sheet.lines = rows_to_tsv(rows, found.first, sheet.multi_column);
  return sheet;
}

// The lines as written are the sheet's when its columns are 0 to n - 1 (so that every column
// is kept where it is) and some row has several (a header below a title always has, so the
// rows below the title have then too); any other sheet is shaped again from its cells.
SheetResult shape_sheet(std::string name, SheetLines read) {
  const bool columns_from_first = (read.used & (read.used + 1)) == 0;
  if (!columns_from_first || read.wide_rows == 0)
    return shape_cells(std::move(name), cells_of_lines(read));
  HeaderScan found = scan_header(read.head);
  SheetResult sheet{std::move(name), std::move(found.title), std::move(read.text),
                    kept_rows(read.rows(), found), true};
  if (found.first > 0) sheet.lines.erase(0, read.starts[found.first]);
  return sheet;
}

// The text of a workbook of several sheets.
std::string combined_text(const Workbook& sheets) {
  bool multi = false;
  size_t size = 0;
  for (const SheetResult& sheet : sheets) {
    multi = multi || sheet.multi_column;
    size += sheet.name.size() + 5 + sheet.lines.size();
  }
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (i > 0) out += '\n';
    if (multi) out.append("## ").append(sheets[i].name).append("\n");
    out.append(sheets[i].lines);
  }
  out += '\n';
  return out;
}

Error workbook_wording(const Error& error) {
  const std::string& reason = error.reason;
  if (reason == "drm")
    return xlsx_error("broken", "这个表格是加密的，读不了。请先去掉密码再导入。");
  if (reason == "too-big") return xlsx_error("too-big", kTooBigMessage);
  if (reason == "not-epub") return xlsx_error("not-xlsx", "这不是 Excel 表格（.xlsx）。");
  return xlsx_error("broken", "这个 Excel 文件不完整或者已经损坏。");
}

}  // namespace

const RE2& date_token_regex() {
  static const std::unique_ptr<const RE2> pattern = formats::build_regex("[dmyhsDMYHS]");
  return *pattern;
}

Error xlsx_error(std::string_view reason, std::string_view message) {
  return Error{std::string(reason), std::string(message)};
}

Result<std::optional<std::string>> read_part_text(ZipArchive& archive, std::string_view path) {
  Result<std::optional<std::string>> read = formats::read_entry(archive, path);
  if (!read || !*read) return read;
  std::string text = formats::decode_xml_bytes(std::move(**read));
  formats::strip_tag_prefixes(text);
  return {std::move(text)};
}

std::vector<Relationship> read_relationships(const std::optional<std::string>& text,
                                             std::string_view base_folder) {
  std::vector<Relationship> found;
  if (!text) return found;
  for (std::string_view tag : formats::find_tags(*text, "Relationship")) {
    Relationship relationship;
    relationship.id = formats::attr_value(tag, "Id");
    relationship.type = formats::attr_value(tag, "Type");
    RE2::Replace(&relationship.type, *patterns().rel_type, "");
    const std::string target = formats::attr_value(tag, "Target");
    // An empty target stays empty, so that the fallback paths apply to it.
    if (!target.empty())
      relationship.target =
          target.front() == '/' ? target.substr(1) : formats::join_path(base_folder, target);
    found.push_back(std::move(relationship));
  }
  return found;
}

std::vector<SheetEntry> read_sheet_list(const std::vector<std::string_view>& sheet_tags,
                                        const std::vector<Relationship>& relationships,
                                        std::string_view folder) {
  std::vector<SheetEntry> entries;
  for (size_t i = 0; i < sheet_tags.size(); ++i) {
    const std::string_view tag = sheet_tags[i];
    SheetEntry entry;
    entry.name = formats::attr_value(tag, "name");
    if (entry.name.empty()) entry.name = "工作表 " + std::to_string(i + 1);
    const std::string id = formats::attr_value(tag, "id");
    const Relationship* relationship = nullptr;
    for (const Relationship& candidate : relationships)
      if (candidate.id == id) {
        relationship = &candidate;
        break;
      }
    entry.hidden = RE2::PartialMatch(formats::attr_value(tag, "state"), *patterns().hidden);
    if (relationship) {
      if (relationship->type == "worksheet") entry.target = relationship->target;
    } else {
      entry.target = folder_path(folder, "worksheets/sheet" + std::to_string(i + 1) + ".xml");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string_view TextList::operator[](size_t i) const {
  const size_t from = i == 0 ? 0 : ends[i - 1];
  return std::string_view(text).substr(from, ends[i] - from);
}

TextList read_shared_strings(const std::optional<std::string>& text) {
  TextList strings;
  if (!text || text->empty()) return strings;
  strings.ends.reserve(formats::occurrences(*text, "<si"));
  // The items' texts are shorter than their markup.
  strings.text.reserve(text->size());
  formats::for_each_element(*text, "<si", "</si>", [&](std::string_view, const auto& item) {
    add_shared_item(strings, item);
  });
  return strings;
}

std::string item_text(std::string_view content) {
  std::string out;
  append_item_text(out, content);
  return out;
}

std::string decode_value(std::string_view raw) {
  std::string out;
  append_decoded(out, raw);
  return out;
}

std::string styles_path(const std::vector<Relationship>& relationships, std::string_view folder) {
  if (const Relationship* styles = first_of_type(relationships, "styles")) return styles->target;
  return folder_path(folder, "styles.xml");
}

std::vector<StyleKind> read_date_styles(const std::optional<std::string>& text) {
  std::vector<StyleKind> kinds;
  if (!text || text->empty()) return kinds;
  std::unordered_map<double, std::string, IdHash, IdEqual> custom;
  for (std::string_view tag : formats::find_tags(*text, "numFmt"))
    custom[number_or_nan(formats::attr_value(tag, "numFmtId"))] =
        formats::attr_value(tag, "formatCode");
  const auto block = formats::first_content(*text, "<cellXfs", "</cellXfs>");
  if (!block) return kinds;
  for (std::string_view tag : formats::find_tags(*block, "xf")) {
    double id = number_or_nan(formats::attr_value(tag, "numFmtId"));
    if (std::isnan(id)) id = 0;
    const auto code = custom.find(id);
    kinds.push_back(code != custom.end() ? custom_kind(code->second) : builtin_kind(id));
  }
  return kinds;
}

std::string date_text(double serial, bool date1904, StyleKind kind) {
  const double days = date1904 ? serial + 1462 : serial < 60 ? serial + 1 : serial;
  const auto ms = static_cast<int64_t>(1000 * std::floor(86400 * (days - 25569) + 0.5));
  constexpr int64_t kDay = 86400000;
  const int64_t day_number = ms >= 0 ? ms / kDay : -((-ms + kDay - 1) / kDay);
  const int64_t in_day = ms - day_number * kDay;
  int64_t year = 0, month = 0, day = 0;
  civil_from_days(day_number, year, month, day);
  const int64_t seconds = in_day / 1000;
  std::string out;
  // A serial below 1 is a time of day, except 0 under the 1904 system in a date format: that is
  // the system's first day, which spreadsheets show as 1904-01-01.
  const bool time_of_day = serial < 1 && !(date1904 && serial == 0 && kind != StyleKind::time);
  if (!time_of_day) {
    append_number(out, year);
    out += '-';
    append_two_digits(out, month);
    out += '-';
    append_two_digits(out, day);
    if (in_day == 0) return out;
    out += ' ';
  }
  append_two_digits(out, seconds / 3600);
  out += ':';
  append_two_digits(out, seconds / 60 % 60);
  if (seconds % 60 != 0) {
    out += ':';
    append_two_digits(out, seconds % 60);
  }
  return out;
}

std::string format_cell_number(double value) {
  if (value == 0 || !std::isfinite(value)) return js::number_text(value);
  char digits[32];
  bool negative = false;
  int length = 0, point = 0;
  // A number whose shortest form has at most 15 digits is its own 15-digit rounding: the
  // rounding step is far wider than the gap between the number and that form.
  double_conversion::DoubleToStringConverter::DoubleToAscii(
      std::fabs(value), double_conversion::DoubleToStringConverter::SHORTEST, 0, digits,
      sizeof digits, &negative, &length, &point);
  if (length <= 15) return js::number_text(value);
  // Precision mode of double-conversion rounds by the exact binary value and takes an exact
  // half up in magnitude, which is the rounding the cells are written with.
  double_conversion::DoubleToStringConverter::DoubleToAscii(
      std::fabs(value), double_conversion::DoubleToStringConverter::PRECISION, 15, digits,
      sizeof digits, &negative, &length, &point);
  const std::string scientific =
      std::string(digits, static_cast<size_t>(length)) + "e" + std::to_string(point - length);
  double rounded = 0;
  std::from_chars(scientific.data(), scientific.data() + scientific.size(), rounded);
  return js::number_text(value < 0 ? -rounded : rounded);
}

Row row_texts(const SheetCells& sheet, size_t row) {
  Row texts(row_width(sheet, row));
  for (size_t i = sheet.row_begin(row); i < sheet.row_ends[row]; ++i)
    texts[sheet.cells[i].column] = sheet.cell_text(sheet.cells[i]);
  return texts;
}

std::vector<size_t> used_columns(const SheetCells& sheet) {
  uint64_t used = 0;
  for (const SheetCells::Cell& cell : sheet.cells)
    used |= uint64_t{1} << cell.column;
  std::vector<size_t> columns;
  for (; used != 0; used &= used - 1)
    columns.push_back(static_cast<size_t>(std::countr_zero(used)));
  return columns;
}

// Cells in a column not kept are dropped; the rest move down in place.
SheetCells keep_columns(SheetCells sheet, const std::vector<size_t>& columns) {
  constexpr size_t kDropped = kColumns;
  std::array<size_t, kColumns> position;
  position.fill(kDropped);
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] < kColumns) position[columns[i]] = i;
  size_t kept = 0, from = 0;
  for (size_t& end : sheet.row_ends) {
    for (; from < end; ++from) {
      SheetCells::Cell cell = sheet.cells[from];
      cell.column = position[cell.column];
      if (cell.column != kDropped) sheet.cells[kept++] = cell;
    }
    end = kept;
  }
  sheet.cells.resize(kept);
  return sheet;
}

std::string rows_to_tsv(const SheetCells& sheet, size_t first_row, bool multi_column) {
  size_t length = 0;
  for (size_t row = first_row; row < sheet.rows(); ++row)
    length += row_width(sheet, row) + 1;
  for (size_t i = sheet.row_begin(first_row); i < sheet.cells.size(); ++i)
    length += sheet.cells[i].size;
  std::string out;
  // With room for the line end a section adds, so that adding it copies nothing.
  out.reserve(length + 1);
  for (size_t row = first_row; row < sheet.rows(); ++row) {
    if (row > first_row) out += '\n';
    const size_t begin = sheet.row_begin(row), end = sheet.row_ends[row];
    if (!multi_column) {
      if (begin == end) continue;
      const std::string_view cell = sheet.cell_text(sheet.cells[begin]);
      if (cell.find('\n') == std::string_view::npos) {
        out.append(cell);
        continue;
      }
      std::string line(cell);
      RE2::GlobalReplace(&line, parse_import::line_break_regex(), " ");
      out.append(line);
      continue;
    }
    append_fields(out, sheet, row);
  }
  return out;
}

void add_line(SheetLines& lines, const SheetCells& sheet, size_t row) {
  const size_t begin = sheet.row_begin(row), end = sheet.row_ends[row];
  for (size_t i = begin; i < end; ++i)
    lines.used |= uint64_t{1} << sheet.cells[i].column;
  if (row_width(sheet, row) >= 2) ++lines.wide_rows;
  if (lines.head.rows() < kHeaderScanRows) copy_row(lines.head, sheet, row);
  if (lines.rows() > 0) lines.text += '\n';
  lines.starts.push_back(lines.text.size());
  append_fields(lines.text, sheet, row);
}

SheetCells cells_of_lines(const SheetLines& lines) {
  SheetCells sheet;
  sheet.text.reserve(lines.text.size());
  for (size_t row = 0; row < lines.rows(); ++row) {
    const size_t from = lines.starts[row];
    const size_t to = row + 1 < lines.rows() ? lines.starts[row + 1] - 1 : lines.text.size();
    const std::string_view line = std::string_view(lines.text).substr(from, to - from);
    size_t at = 0;
    for (uint32_t column = 0;; ++column) {
      const size_t start = sheet.text.size();
      at = read_field(line, at, sheet.text);
      if (sheet.text.size() > start)
        sheet.cells.push_back({column, static_cast<uint32_t>(sheet.text.size() - start), start});
      if (at >= line.size()) break;
      ++at;
    }
    sheet.row_ends.push_back(sheet.cells.size());
  }
  return sheet;
}

std::string sheet_section_text(std::string_view title, std::string lines) {
  if (title.empty()) {
    lines += '\n';
    return lines;
  }
  std::string out;
  out.reserve(title.size() + 3 + lines.size());
  out.append("# ").append(title).append("\n").append(lines);
  out += '\n';
  return out;
}

namespace {

// What read_workbook gives; the workbook's shared strings and styles are left in `sheet`.
WorkbookResult read_sheets(ZipArchive& archive, Sheet& sheet, size_t text_cap) {
  const Result<std::optional<std::string>> root_rels = read_part_text(archive, "_rels/.rels");
  if (!root_rels) return root_rels.error();
  const std::vector<Relationship> root = read_relationships(*root_rels, "");
  const Relationship* office = first_of_type(root, "officeDocument");
  const std::string path = office && !office->target.empty() ? office->target : "xl/workbook.xml";

  const Result<std::optional<std::string>> workbook_read = read_part_text(archive, path);
  if (!workbook_read) return workbook_read.error();
  const std::optional<std::string>& workbook = *workbook_read;
  if (!workbook || workbook->empty() || !RE2::PartialMatch(*workbook, *patterns().workbook_root))
    return xlsx_error("not-xlsx", "这不是 Excel 表格（.xlsx）。");

  const std::string folder = formats::part_folder(path);
  const size_t end = path.find_last_not_of('/');
  const std::string trimmed = end == std::string::npos ? std::string() : path.substr(0, end + 1);
  const std::string file_name = trimmed.substr(trimmed.find_last_of('/') + 1);
  const Result<std::optional<std::string>> rels_text =
      read_part_text(archive, folder_path(folder, "_rels/" + file_name + ".rels"));
  if (!rels_text) return rels_text.error();
  const std::vector<Relationship> rels = read_relationships(*rels_text, folder);

  const Relationship* shared_rel = first_of_type(rels, "sharedStrings");
  Result<TextList> shared = read_shared_part(
      archive, shared_rel ? shared_rel->target : folder_path(folder, "sharedStrings.xml"));
  if (!shared) return shared.error();
  sheet.shared = std::move(shared).value();
  const Result<std::optional<std::string>> styles_text =
      read_part_text(archive, styles_path(rels, folder));
  if (!styles_text) return styles_text.error();
  sheet.styles = read_date_styles(*styles_text);
  sheet.date1904 = RE2::PartialMatch(*workbook, *patterns().date1904);

  const std::vector<SheetEntry> entries =
      read_sheet_list(formats::find_tags(*workbook, "sheet"), rels, folder);
  bool any_visible = false;
  for (const SheetEntry& entry : entries)
    any_visible = any_visible || !entry.hidden;

  Workbook sheets;
  Budget budget{kRowBudget, text_cap};
  for (const SheetEntry& entry : entries) {
    if (any_visible && entry.hidden) continue;
    if (budget.rows == 0) break;
    if (!entry.target) continue;
    Result<std::optional<SheetLines>> read = read_sheet_rows(archive, *entry.target, sheet, budget);
    if (!read) return read.error();
    if (!*read || (*read)->rows() == 0) continue;
    SheetLines& lines = **read;
    budget.rows -= lines.rows();
    budget.text -= lines.text.size();
    sheets.push_back(shape_sheet(entry.name, std::move(lines)));
  }
  if (sheets.empty()) return xlsx_error("empty", "这个表格是空的，里面没有内容。");
  return sheets;
}

std::string copied_into(std::string buffer, std::string_view text) {
  buffer.assign(text);
  return buffer;
}

}  // namespace

WorkbookResult read_workbook(ZipArchive& archive, size_t text_cap) {
  Sheet sheet;
  return read_sheets(archive, sheet, text_cap);
}

Json workbook_answer(std::string_view bytes) {
  Sheet read;
  WorkbookResult result = [&]() -> WorkbookResult {
    Result<ZipArchive> opened = formats::open_zip(bytes);
    if (!opened) return opened.error();
    return read_sheets(*opened, read, kTextCap);
  }();
  if (!result) {
    const Error& error = result.error();
    const bool raised_here = error.reason == "not-xlsx" || error.reason == "empty";
    return failure_json(raised_here ? error : workbook_wording(error));
  }
  Workbook& sheets = *result;
  std::string combined = sheets.size() == 1 ? std::string() : combined_text(sheets);
  Json list = Json::array();
  for (SheetResult& sheet : sheets) {
    Json item = Json::object();
    item["name"] = sheet.name;
    item["rows"] = sheet.rows;
    item["text"] = sheet_section_text(sheet.title, std::move(sheet.lines));
    list.push_back(std::move(item));
  }
  // The text of a workbook of one sheet is that sheet's text. Its copy goes into the buffer of
  // the shared strings, which are done with and whose pages are mapped already: a fresh page
  // costs far more than the copy into it.
  Json text = sheets.size() == 1 ? Json(copied_into(std::move(read.shared.text),
                                                    list[0]["text"].get_ref<const std::string&>()))
                                 : Json(std::move(combined));
  Json answer = Json::object();
  answer["sheets"] = std::move(list);
  answer["text"] = std::move(text);
  answer["ok"] = true;
  return answer;
}

}  // namespace zv_core::xlsx
