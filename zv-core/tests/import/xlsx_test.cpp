/*
 * Builds small .xlsx packages in memory and checks the text and the failure messages read from
 * them. Rows go through one_sheet or sheet_xml into named parts, package or zip_of turns the parts
 * into ZIP bytes, and workbook_answer turns the bytes into a JSON answer, from which text_of takes
 * the combined text. The rules for numbers, dates, escaped values and styles are also tested
 * directly on their own functions, which helps to tell a wrong rule from a wrong path through the
 * workbook. The fixture files at the end take the same path as the built packages.
 */
#include "zv_core/import/xlsx.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "zip_writer.hpp"
#include "zv_core/base/text.hpp"

namespace {

namespace xlsx = zv_core::xlsx;
using zv_core::Json;
using zv_test::zip_of;

std::string fixture(const std::string& name) {
  return zv_test::read_file(std::string(ZV_SOURCE_DIR) + "/tests/fixtures/import/" + name);
}

struct Part {
  std::string name;
  std::string text;
};

// Stores the parts uncompressed, method 0, so the data is the text itself and the recorded size
// its length. Tests that need compressed entries fill in ZipItem themselves with method 8 and
// deflated data, but still record the length before compression.
std::string package(const std::vector<Part>& parts) {
  std::vector<zv_test::ZipItem> items;
  for (const Part& part : parts)
    items.push_back({part.name, part.text, 0, static_cast<uint32_t>(part.text.size())});
  return zip_of(items);
}

const char* const kRootRels =
    R"(<Relationships><Relationship Id="rId1" Type="http://x/officeDocument" )"
    R"(Target="xl/workbook.xml"/></Relationships>)";

// The extra text stands before the sheet list; the date tests use it for workbookPr with its
// date1904 switch.
std::string workbook_xml(const std::string& sheets, const std::string& extra = "") {
  return "<workbook>" + extra + "<sheets>" + sheets + "</sheets></workbook>";
}

std::string sheet_xml(const std::string& rows) {
  return "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
}

// A workbook of one sheet without relationships: the sheet is found at its default path.
std::string one_sheet(const std::string& rows, const std::string& styles = "",
                      const std::string& shared = "", const std::string& workbook_extra = "") {
  std::vector<Part> parts = {
      {"_rels/.rels", kRootRels},
      {"xl/workbook.xml", workbook_xml(R"(<sheet name="S"/>)", workbook_extra)},
      {"xl/worksheets/sheet1.xml", sheet_xml(rows)},
  };
  // An empty argument leaves the part out altogether instead of adding an empty one, so the
  // default call also covers a workbook that has neither styles nor shared strings.
  if (!styles.empty()) parts.push_back({"xl/styles.xml", styles});
  if (!shared.empty()) parts.push_back({"xl/sharedStrings.xml", shared});
  return package(parts);
}

// A failed answer has no "text". Its whole JSON in angle brackets then takes part in the
// comparison, so the test output shows the reason instead of a missing key.
std::string text_of(const Json& answer) {
  return answer.contains("text") ? answer["text"].get<std::string>() : "<" + answer.dump() + ">";
}

TEST(XlsxNumbers, FifteenDigitsWrittenAsThePagesWriteNumbers) {
  // Rounding is to 15 significant digits, and a tie goes away from zero: 1234567890123.125 is
  // exact in binary, so its 16 digits end in a true tie and become .13, where rounding half to
  // even would give .12. Whole numbers are filled up with zeros, 123456789012345678 becoming
  // 123456789012346000, and exponents appear at 1e21 and 1e-7. Negative zero loses its sign.
  const std::pair<double, const char*> cases[] = {
      {0.30000000000000004, "0.3"},
      {1234567890123.125, "1234567890123.13"},
      {-1234567890123.125, "-1234567890123.13"},
      {123456789012345678.0, "123456789012346000"},
      {1e21, "1e+21"},
      {100, "100"},
      {-0.0, "0"},
      {0.1 + 0.7, "0.8"},
      {1e-7, "1e-7"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(xlsx::format_cell_number(value), text) << value;
}

TEST(XlsxDates, SerialsOfBothDateSystems) {
  using xlsx::StyleKind;
  struct Case {
    double serial;
    bool date1904;
    const char* text;
    StyleKind kind = StyleKind::date;
  };
  // In the 1900 system serial 60 is a 29 February that never existed; it shows as the 28th, the
  // same as 59, and 61 is 1 March. A serial below 1 is a time of day alone. Seconds are rounded
  // and shown only when they aren't zero: half a second gives 00:00:01, a quarter gives 00:00. In
  // the 1904 system day 0 is a real date, so an exact 0 in a date format is 1904-01-01, while a
  // quarter of a second is already a time. The year may have five digits.
  const Case cases[] = {
      {45000, false, "2023-03-15"},
      {45000.5, false, "2023-03-15 12:00"},
      {0.75, false, "18:00"},
      {45000 + 1.0 / 86400, false, "2023-03-15 00:00:01"},
      {1, false, "1900-01-01"},
      {59, false, "1900-02-28"},
      {60, false, "1900-02-28"},
      {61, false, "1900-03-01"},
      {0, false, "00:00"},
      {0.5 / 86400, false, "00:00:01"},
      {1, true, "1904-01-02"},
      {2958465, true, "10004-01-01"},
      {0, true, "1904-01-01"},
      {0.5, true, "12:00"},
      {0.25 / 86400, true, "00:00"},
      // A time format shows the 1904 system's 0 as the 1900 system's: a time of day.
      {0, true, "00:00", StyleKind::time},
      {0, false, "00:00", StyleKind::time},
      {0.75, true, "18:00", StyleKind::time},
      {1.5, true, "1904-01-02 12:00", StyleKind::time},
  };
  for (const Case& c : cases)
    EXPECT_EQ(xlsx::date_text(c.serial, c.date1904, c.kind), c.text) << c.serial;
}

// 0 is midnight in a time format and the first day of the 1904 system in a date format; in a
// 1900 workbook it is midnight either way.
TEST(XlsxDates, TheCellsFormatDecidesWhatZeroShows) {
  // A cell's s attribute is an index into cellXfs, not a format number: 1 is the built-in date 14,
  // 2 the built-in time 20, 3 the custom time 164, and 4 the date with time 22, which counts as a
  // date. Inserting an xf in the middle would shift the cells below to other formats.
  const std::string styles =
      R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="hh:mm:ss"/></numFmts>)"
      R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="20"/><xf numFmtId="164"/>)"
      R"(<xf numFmtId="22"/></cellXfs></styleSheet>)";
  const std::string row =
      R"(<row><c r="A1" s="1"><v>0</v></c><c s="2"><v>0</v></c><c s="3"><v>0</v></c>)"
      R"(<c s="4"><v>0</v></c><c s="3"><v>0.5</v></c></row><row r="2"><c><v>z</v></c></row>)";
  const std::pair<std::string, const char*> cases[] = {
      {R"(<workbookPr date1904="1"/>)", "1904-01-01\t00:00\t00:00\t1904-01-01\t12:00\nz\n"},
      {"", "00:00\t00:00\t00:00\t00:00\t12:00\nz\n"},
  };
  for (const auto& [workbook_pr, text] : cases)
    EXPECT_EQ(text_of(xlsx::workbook_answer(one_sheet(row, styles, "", workbook_pr))), text)
        << workbook_pr;
}

TEST(XlsxValues, EscapesEntitiesRunsAndReadings) {
  // Escapes of the form _xHHHH_ are UTF-16 units: D83D and DE00 together make one emoji, while
  // D83D alone becomes U+FFFD. _x005F_ stands for an underscore, and the text after it isn't
  // decoded a second time, so _x0041_ stays as written. An escaped or plain carriage return ends
  // up as a line feed, and blanks and breaks at the ends are trimmed, which leaves nothing of a
  // lone _x000D_.
  const std::pair<const char*, const char*> values[] = {
      {"a_x000D_b", "a\nb"},
      {"_x000D_", ""},
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
      {"_xD83D_", "\xEF\xBF\xBD"},
      {"_x005F_x0041_", "_x0041_"},
      {"a&amp;b", "a&b"},
      {"  x\r\ny\rz  ", "x\ny\nz"},
  };
  for (const auto& [raw, text] : values)
    EXPECT_EQ(xlsx::decode_value(raw), text) << raw;
  EXPECT_EQ(xlsx::item_text("<r><t>Hel</t></r><r><rPr/><t xml:space=\"preserve\">lo</t></r>"),
            "Hello");
  // The reading in rPh has a t element of its own, so joining every t found would append the kana
  // to the word.
  EXPECT_EQ(xlsx::item_text("<t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>かんじ</t></rPh>"), "漢字");
  EXPECT_EQ(xlsx::item_text("outside<t/>"), "");
}

TEST(XlsxStyles, CustomAndBuiltInFormatsDecideTheKind) {
  using xlsx::StyleKind;
  // Each format tests one way to misread a code. The d in [Red] and the letters in the quoted
  // "days" aren't date fields, and mm:ss means minutes, not months. A numFmt entry for 14
  // overrides the built-in date, so that style is plain. An id that isn't a number is plain too.
  // The count of 9 disagrees with the 16 xf elements on purpose of the case: all 16 are expected
  // back, so the result follows the elements.
  const std::string styles =
      R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/>)"
      R"(<numFmt numFmtId="165" formatCode="0.0%"/><numFmt numFmtId="166" formatCode="[Red]0.00"/>)"
      R"(<numFmt numFmtId="167" formatCode="0 &quot;days&quot;"/>)"
      R"(<numFmt numFmtId="14" formatCode="0.00"/><numFmt numFmtId="168" formatCode="[h]:mm:ss"/>)"
      R"(<numFmt numFmtId="169" formatCode="hh:mm &quot;Uhr&quot;"/>)"
      R"(<numFmt numFmtId="170" formatCode="yyyy-mm-dd hh:mm"/><numFmt numFmtId="171" )"
      R"(formatCode="mm:ss"/></numFmts><cellXfs count="9">)"
      R"(<xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/>)"
      R"(<xf numFmtId="167"/><xf numFmtId="14"/><xf numFmtId="22"/><xf numFmtId="10"/>)"
      R"(<xf numFmtId="x"/><xf numFmtId="20"/><xf numFmtId="46"/><xf numFmtId="168"/>)"
      R"(<xf numFmtId="169"/><xf numFmtId="170"/><xf numFmtId="171"/><xf numFmtId="31"/>)"
      R"(</cellXfs></styleSheet>)";
  // One kind for each xf above, in the same order. A format with both date and time, such as 22 or
  // 170, is a date; time is for formats without a day, elapsed hours like [h]:mm:ss included.
  const std::vector<StyleKind> expected = {
      StyleKind::plain, StyleKind::date,  StyleKind::percent, StyleKind::plain,
      StyleKind::plain, StyleKind::plain, StyleKind::date,    StyleKind::percent,
      StyleKind::plain, StyleKind::time,  StyleKind::time,    StyleKind::time,
      StyleKind::time,  StyleKind::date,  StyleKind::time,    StyleKind::date,
  };
  EXPECT_EQ(xlsx::read_date_styles(styles), expected);
  EXPECT_TRUE(xlsx::read_date_styles(std::nullopt).empty());
}

// A cell without r takes the column after the previous cell, so 5 after D1 lands in E. Columns
// blank in every row are dropped: D1, E1 and a late A1 give three neighbouring values. Of two
// values for A1 the later one stays, and an empty cell after it doesn't clear it. Columns end at
// the 64th: BL is 2 * 26 + 12 = 64 and is kept, BM and the cell after it are not. Text that starts
// with a quote or holds a tab is quoted; a quote further in isn't enough.
TEST(XlsxCells, ValuesColumnsAndTypes) {
  const std::string styles =
      R"(<styleSheet><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="9"/>)"
      R"(</cellXfs></styleSheet>)";
  // The empty item in the middle still takes up index 1; if it were skipped, "two" would move from
  // index 2 to 1.
  const std::string shared = R"(<sst><si><t>zero</t></si><si/><si><t>two</t></si></sst>)";
  struct Case {
    const char* cells;
    const char* line;
  };
  // A shared string index is read as a number: "2.0" and " 2" both find "two", while 1.5 and 3
  // find nothing and leave blanks. For a boolean, 1 gives TRUE, but 0 and the word "true" give
  // FALSE. Style 9 is past the end of the styles and counts as plain. Serials 2958466 and -1 lie
  // outside the range of dates and stay numbers, and 0x1F is read as 31. An error cell is blank,
  // and an ISO date at midnight loses its time.
  const Case cases[] = {
      {R"(<c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>2.0</v></c>)", "zero\ttwo"},
      {R"(<c r="A1" t="s"><v> 2</v></c><c r="B1" t="s"><v>1.5</v></c><c t="s"><v>3</v></c>)"
       R"(<c t="s"><v>0</v></c>)",
       "two\tzero"},
      {R"(<c r="A1" t="b"><v>1</v></c><c t="b"><v>0</v></c><c t="b"><v>true</v></c>)",
       "TRUE\tFALSE\tFALSE"},
      {R"(<c r="A1" s="1"><v>45000</v></c><c s="2"><v>0.125</v></c><c s="9"><v>7</v></c>)",
       "2023-03-15\t12.5%\t7"},
      {R"(<c r="A1" s="1"><v>2958466</v></c><c s="1"><v>-1</v></c><c><v>abc</v></c>)"
       R"(<c><v>0x1F</v></c>)",
       "2958466\t-1\tabc\t31"},
      {R"(<c r="A1" t="d"><v>2024-05-01T00:00:00.000Z</v></c><c t="d"><v>2024-05-01T08:30:00Z</v>)"
       R"(</c><c t="e"><v>#DIV/0!</v></c><c t="str"><v>a&lt;b</v></c>)",
       "2024-05-01\t2024-05-01 08:30:00\ta<b"},
      {R"(<c r="D1"><v>4</v></c><c><v>5</v></c><c r="A1"><v>1</v></c>)", "1\t4\t5"},
      {R"(<c r="A1"><v>1</v></c><c r="A1"><v>2</v></c><c r="A1"/><c r="B1" t="inlineStr">)"
       R"(<is><t>in</t></is></c>)",
       "2\tin"},
      {R"(<c r="BL1"><v>63</v></c><c r="BM1"><v>64</v></c><c><v>65</v></c><c r="A1"><v>a</v></c>)",
       "a\t63"},
      {R"(<c r="A1"><v>x"y</v></c><c><v>"q"</v></c><c t="inlineStr"><is><t>t&#9;u</t></is></c>)",
       "x\"y\t\"\"\"q\"\"\"\t\"t\tu\""},
  };
  for (const Case& c : cases) {
    // The second row shows in every case that trailing blanks add no tabs: the line of z ends
    // right after it, however wide the first row is.
    const Json answer = xlsx::workbook_answer(
        one_sheet(std::string("<row>") + c.cells + "</row><row r=\"2\"><c><v>z</v></c></row>",
                  styles, shared));
    EXPECT_EQ(text_of(answer), std::string(c.line) + "\nz\n") << c.cells;
  }
}

// A title is a row with a single value directly above a header row; it turns into a "# " line
// whichever column it stands in. Without a header below, the same row is ordinary data. Quoting
// depends on the columns left after blank ones are dropped: a single column is written raw, two or
// more are quoted where needed.
TEST(XlsxSheets, ColumnsHeaderTitleAndSingleColumnText) {
  struct Case {
    const char* rows;
    const char* text;
    int rows_count;
  };
  const Case cases[] = {
      // Values only in column C: A and B vanish, one text per line, line breaks folded.
      {R"(<row><c r="C1"><v>one</v></c></row><row><c r="C2" t="inlineStr"><is><t>a )"
       R"(&#10;  b</t></is></c></row>)",
       "one\na b\n", 2},
      // A title row, then a header: "# " line, header kept, rows below it counted.
      {R"(<row><c r="A1"><v>My words</v></c></row><row><c r="A2"><v>单词</v></c>)"
       R"(<c r="B2"><v>释义</v></c></row><row><c r="A3"><v>cat</v></c><c r="B3"><v>猫</v></c></row>)",
       "# My words\n单词\t释义\ncat\t猫\n", 1},
      // Column B empty throughout: the texts keep their quoting when A and C close up.
      {R"(<row><c r="A1"><v>a"b</v></c><c r="C1"><v>"q</v></c></row><row><c r="A2" )"
       R"(t="inlineStr"><is><t>t&#9;u</t></is></c><c r="C2" t="inlineStr"><is><t>x&#10;y</t>)"
       R"(</is></c></row>)",
       "a\"b\t\"\"\"q\"\n\"t\tu\"\t\"x\ny\"\n", 2},
      // One column from A: texts written as they are, without quotes.
      {R"(<row><c r="A1"><v>"q"</v></c></row><row><c r="A2" t="inlineStr"><is><t>t&#9;u</t>)"
       R"(</is></c></row>)",
       "\"q\"\nt\tu\n", 2},
      // A title in column B above a header.
      {R"(<row><c r="B1"><v>My words</v></c></row><row><c r="A2"><v>单词</v></c>)"
       R"(<c r="B2"><v>释义</v></c></row><row><c r="A3"><v>cat</v></c><c r="B3"><v>猫</v></c></row>)",
       "# My words\n单词\t释义\ncat\t猫\n", 1},
      // A title row before a two-column row that is no header: nothing is removed.
      {R"(<row><c r="A1"><v>My words</v></c></row><row><c r="A2"><v>cat</v></c>)"
       R"(<c r="B2"><v>猫</v></c></row>)",
       "My words\ncat\t猫\n", 2},
  };
  for (const Case& c : cases) {
    const Json answer = xlsx::workbook_answer(one_sheet(c.rows));
    EXPECT_EQ(text_of(answer), c.text) << c.rows;
    // The count covers data only: three rows made of title, header and one word give 1, while a
    // title-like row without a header below is counted, giving 2.
    EXPECT_EQ(answer["sheets"][0]["rows"], c.rows_count) << c.rows;
  }
}

TEST(XlsxWorkbook, PathsRelationshipsAndPrefixes) {
  // Every sheet in every case is this same content, in the last case with prefixes, so any sheet
  // read from a wrong path shows up as a failure or a text other than "hi".
  const std::string sheet = sheet_xml(R"(<row><c t="inlineStr"><is><t>hi</t></is></c></row>)");
  const std::string rels_head =
      R"(<Relationships><Relationship Id="r1" Type="http://x/worksheet" )";
  struct Case {
    const char* what;
    std::vector<Part> parts;
  };
  // Targets in the workbook's relationships start from the xl folder: worksheets/one.xml is
  // xl/worksheets/one.xml, ../x.xml is x.xml at the root, and a leading slash also means the root.
  // The first officeDocument relationship decides even when its target is empty; the later target
  // other.xml isn't in the package, so following it would fail.
  const Case cases[] = {
      {"no root relationships",
       {{"xl/workbook.xml", workbook_xml(R"(<sheet name="S"/>)")},
        {"xl/worksheets/sheet1.xml", sheet}}},
      {"absolute officeDocument target",
       {{"_rels/.rels",
         R"(<Relationships><Relationship Id="a" Type="x/officeDocument" Target="/xl/workbook.xml"/>)"
         "</Relationships>"},
        {"xl/workbook.xml", workbook_xml(R"(<sheet name="S"/>)")},
        {"xl/worksheets/sheet1.xml", sheet}}},
      {"empty officeDocument target falls back although a later one has a target",
       {{"_rels/.rels",
         R"(<Relationships><Relationship Id="a" Type="x/officeDocument" Target=""/>)"
         R"(<Relationship Id="b" Type="x/officeDocument" Target="other.xml"/></Relationships>)"},
        {"xl/workbook.xml", workbook_xml(R"(<sheet name="S"/>)")},
        {"xl/worksheets/sheet1.xml", sheet}}},
      {"relative, parent and absolute worksheet targets",
       {{"xl/workbook.xml", workbook_xml(R"(<sheet name="A" r:id="r1"/><sheet name="B" r:id="r2"/>)"
                                         R"(<sheet name="C" r:id="r3"/>)")},
        {"xl/_rels/workbook.xml.rels",
         rels_head + R"(Target="worksheets/one.xml"/>)" +
             R"(<Relationship Id="r2" Type="http://x/worksheet" Target="../x.xml"/>)" +
             R"(<Relationship Id="r3" Type="http://x/worksheet" Target="/xl/ws.xml"/>)" +
             "</Relationships>"},
        {"xl/worksheets/one.xml", sheet},
        {"x.xml", sheet},
        {"xl/ws.xml", sheet}}},
      {"prefixed tags",
       {{"xl/workbook.xml", R"(<x:workbook xmlns:x="u"><x:sheets><x:sheet name="S"/></x:sheets>)"
                            "</x:workbook>"},
        {"xl/worksheets/sheet1.xml",
         R"(<x:worksheet><x:sheetData><x:row><x:c t="inlineStr"><x:is><x:t>hi</x:t></x:is>)"
         "</x:c></x:row></x:sheetData></x:worksheet>"}}},
  };
  for (const Case& c : cases) {
    const Json answer = xlsx::workbook_answer(package(c.parts));
    // Stops here on a failure, since a failed answer has no "sheets" to loop over.
    ASSERT_EQ(answer.value("ok", false), true) << c.what << ": " << answer.dump();
    for (const Json& one : answer["sheets"])
      EXPECT_EQ(one["text"], "hi\n") << c.what;
  }
}

TEST(XlsxWorkbook, HiddenSheetsChartsheetsAndTheDefaultSheetPath) {
  const std::string sheet = sheet_xml(R"(<row><c t="inlineStr"><is><t>v</t></is></c></row>)");
  auto names = [](const Json& answer) {
    std::vector<std::string> out;
    for (const Json& one : answer["sheets"])
      out.push_back(one["name"]);
    return out;
  };
  // With no visible sheet at all, the hidden ones are read rather than reporting an empty
  // workbook. The third has no name and gets one from its position.
  const std::vector<Part> all_hidden = {
      {"xl/workbook.xml", workbook_xml(R"(<sheet name="A" state="hidden"/>)"
                                       R"(<sheet name="B" state="veryHidden"/>)"
                                       R"(<sheet state="HIDDEN"/>)")},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/worksheets/sheet2.xml", sheet},
      {"xl/worksheets/sheet3.xml", sheet},
  };
  EXPECT_EQ(names(xlsx::workbook_answer(package(all_hidden))),
            (std::vector<std::string>{"A", "B", "工作表 3"}));
  // The chart's part holds a readable sheet, so only its relationship type can keep it out. Plain
  // has no relationship and falls back to sheet2.xml: the default path counts positions in the
  // workbook's list, the chart included.
  const std::vector<Part> chart = {
      {"xl/workbook.xml", workbook_xml(R"(<sheet name="Chart" r:id="c"/><sheet name="Plain"/>)")},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships><Relationship Id="c" Type="x/chartsheet" Target="chart.xml"/>)"
       "</Relationships>"},
      {"xl/chart.xml", sheet},
      {"xl/worksheets/sheet2.xml", sheet},
  };
  EXPECT_EQ(names(xlsx::workbook_answer(package(chart))), (std::vector<std::string>{"Plain"}));
}

TEST(XlsxWorkbook, TheRowBudgetSpansSheets) {
  std::string rows;
  for (int i = 0; i < 60000; ++i)
    rows += "<row><c><v>" + std::to_string(i) + "</v></c></row>";
  const std::string sheet = sheet_xml(rows);
  const Json answer = xlsx::workbook_answer(package({
      {"xl/workbook.xml", workbook_xml(R"(<sheet name="A"/><sheet name="B"/><sheet name="C"/>)")},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/worksheets/sheet2.xml", sheet},
      {"xl/worksheets/sheet3.xml", sheet},
  }));
  // The budget is 100000 rows for the whole workbook: A takes 60000, B gets the remaining 40000,
  // and C is left out of the list instead of appearing with no rows.
  ASSERT_EQ(answer["sheets"].size(), 2u);
  EXPECT_EQ(answer["sheets"][0]["rows"], 60000);
  EXPECT_EQ(answer["sheets"][1]["rows"], 40000);
}

// Starts with the byte order mark FF FE, by which the encoding is recognized, and writes each unit
// low byte first. The loop has no step of its own because next_code_point moves the position on.
std::string utf16le(std::string_view text) {
  std::string out = "\xFF\xFE";
  const auto unit = [&](char32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
  };
  for (size_t at = 0; at < text.size();) {
    const char32_t code = zv_core::text::next_code_point(text, at);
    if (code < 0x10000) {
      unit(code);
    } else {
      // A code point above U+FFFF is split into two surrogates of 10 bits each: U+20BB7 less
      // 0x10000 is 0x10BB7, which gives D842 and DFB7.
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// Parts far larger than the pieces they are scanned in, with characters of several bytes, tag
// prefixes, entities and invalid bytes at every offset from the pieces' edges, read as a whole
// part would be in each encoding.
TEST(XlsxWorkbook, LargePartsReadAsTheirWholeText) {
  std::string rows, shared = "<x:sst>", expected;
  for (int i = 0; i < 20000; ++i)
    shared += "<x:si><x:t>s" + std::to_string(i) + "\xC3\xA9</x:t></x:si>";
  shared += "</x:sst>";
  // The steps 3, 5, 7 and 11 share no factor, so every mix of extras turns up within 1155 rows,
  // and the changing lengths move the characters against the edges of the pieces. From row 20000
  // on, the index i % 20000 starts again at s0.
  for (int i = 0; i < 30000; ++i) {
    std::string word = "w" + std::to_string(i) + std::string(i % 3 == 0 ? "漢字" : "") +
                       (i % 5 == 0 ? "𠮷" : "") + (i % 7 == 0 ? "&amp;" : "");
    std::string seen = word;
    // The entity is the last thing in the word at this point, so its five bytes can be cut from
    // the end. This has to happen before the invalid byte is appended below.
    if (i % 7 == 0) seen.replace(seen.size() - 5, 5, "&");
    if (i % 11 == 0) {
      word += "\xFF";
      seen += "\xEF\xBF\xBD";
    }
    const std::string n = std::to_string(i + 1);
    rows += "<x:row r=\"" + n + "\"><x:c r=\"A" + n + "\" t=\"inlineStr\"><x:is><x:t>" + word +
            "</x:t></x:is></x:c><x:c r=\"B" + n + "\" t=\"s\"><x:v>" + std::to_string(i % 20000) +
            "</x:v></x:c></x:row>";
    expected += seen + "\ts" + std::to_string(i % 20000) + "\xC3\xA9\n";
  }
  const std::string sheet = "<x:worksheet><x:sheetData>" + rows + "</x:sheetData></x:worksheet>";
  // A stray FF byte can't be carried over into UTF-16, so this copy already holds U+FFFD in its
  // place, and all encodings lead to the same expected text. The replacement contains no FF, so
  // the search moves on each time.
  std::string replaced = sheet;
  for (size_t at = replaced.find('\xFF'); at != std::string::npos; at = replaced.find('\xFF', at))
    replaced.replace(at, 1, "\xEF\xBF\xBD");
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string bom = "\xEF\xBB\xBF";
  // The three forms are UTF-8 without a mark, UTF-8 with two marks and a declaration, and UTF-16.
  // Each is read both stored and deflated, because the two methods deliver their bytes in
  // different ways.
  const std::string cases[] = {sheet, bom + bom + declared + sheet, utf16le(replaced)};
  for (const std::string& part : cases) {
    for (uint16_t method : {0, 8}) {
      const auto item = [&](const std::string& name, const std::string& text) {
        return zv_test::ZipItem{name, method == 8 ? zv_test::deflate_raw(text) : text, method,
                                static_cast<uint32_t>(text.size())};
      };
      const Json answer = xlsx::workbook_answer(
          zip_of({item("_rels/.rels", kRootRels),
                  item("xl/workbook.xml", workbook_xml(R"(<sheet name="S"/>)")),
                  item("xl/sharedStrings.xml", method == 8 ? shared : bom + shared),
                  item("xl/worksheets/sheet1.xml", part)}));
      // Compares inside EXPECT_TRUE so that a mismatch prints the start of the part and the
      // method, not two texts of 30000 rows.
      EXPECT_TRUE(text_of(answer) == expected) << part.substr(0, 60) << " " << method;
    }
  }
}

TEST(XlsxWorkbook, CombinedTextOfSeveralSheets) {
  const std::string two = sheet_xml(R"(<row><c><v>1</v></c><c><v>2</v></c></row>)");
  const std::string one = sheet_xml(R"(<row><c><v>3</v></c></row>)");
  const std::string title =
      sheet_xml(R"(<row><c t="inlineStr"><is><t>T</t></is></c></row><row><c t="inlineStr">)"
                R"(<is><t>word</t></is></c><c t="inlineStr"><is><t>meaning</t></is></c></row>)");
  auto answer_for = [&](const std::string& first, const std::string& second) {
    return xlsx::workbook_answer(package({
        {"xl/workbook.xml", workbook_xml(R"(<sheet name="A"/><sheet name="B"/>)")},
        {"xl/worksheets/sheet1.xml", first},
        {"xl/worksheets/sheet2.xml", second},
    }));
  };
  // As soon as one sheet has several columns, each sheet gets a "## " line with its name. Sheets
  // that all have a single column are joined without headings, as one list of texts.
  EXPECT_EQ(text_of(answer_for(two, one)), "## A\n1\t2\n## B\n3\n");
  EXPECT_EQ(text_of(answer_for(one, one)), "3\n3\n");
  const Json titled = answer_for(title, one);
  // The title line is left out of the combined text but kept in the sheet's own text.
  EXPECT_EQ(text_of(titled), "## A\nword\tmeaning\n## B\n3\n");
  EXPECT_EQ(titled["sheets"][0]["text"], "# T\nword\tmeaning\n");
  // The answer also has an "ok" key, which would come first in sorted order, so this checks that
  // keys keep the order in which they were added.
  EXPECT_EQ(titled.begin().key(), "sheets");
}

// One shared string referenced by many cells makes text far longer than the file: the lines
// of all sheets together are capped, and beyond the cap the reading fails with "too-big".
std::string shared_string_book(size_t string_size, const std::vector<size_t>& cells_per_sheet,
                               size_t rows = 1) {
  const auto deflated = [](const std::string& name, const std::string& text) {
    return zv_test::ZipItem{name, zv_test::deflate_raw(text), 8,
                            static_cast<uint32_t>(text.size())};
  };
  std::vector<zv_test::ZipItem> items = {
      deflated("_rels/.rels", kRootRels),
      deflated("xl/sharedStrings.xml",
               "<sst><si><t>" + std::string(string_size, 'w') + "</t></si></sst>")};
  std::string list;
  for (size_t i = 0; i < cells_per_sheet.size(); ++i) {
    std::string row = "<row>";
    for (size_t c = 0; c < cells_per_sheet[i]; ++c)
      row += R"(<c t="s"><v>0</v></c>)";
    row += "</row>";
    std::string all;
    for (size_t r = 0; r < rows; ++r)
      all += row;
    // Sheets are numbered from 1 because the workbook has no relationships: each is found at its
    // default path, which must match its place in the list.
    const std::string n = std::to_string(i + 1);
    list += "<sheet name=\"S" + n + "\"/>";
    items.push_back(deflated("xl/worksheets/sheet" + n + ".xml", sheet_xml(all)));
  }
  items.push_back(deflated("xl/workbook.xml", workbook_xml(list)));
  return zip_of(items);
}

TEST(XlsxWorkbook, TheTextOfAllSheetsIsCapped) {
  constexpr size_t kCap = 1000;
  struct Case {
    const char* what;
    std::string bytes;
    size_t text_size;  // of the lines of all sheets; 0: too big
  };
  // A row's size is its cells plus the tabs between them: 10 cells of 99 and 9 tabs make 999, and
  // 7 cells of 60 and 6 tabs make 426. Two sheets of 9 cells have 548 each, so either fits alone
  // but the 1096 together don't. A hundred rows of 21 pass the cap without any single row coming
  // near it.
  const Case cases[] = {
      {"just under the cap", shared_string_book(99, {10}), 999},
      {"a second sheet over what is left", shared_string_book(99, {10, 1}), 0},
      {"the cap spans sheets", shared_string_book(60, {9, 9}), 0},
      {"two sheets under it", shared_string_book(60, {7, 7}), 2 * 426},
      {"one row far over it", shared_string_book(400, {64}), 0},
      {"many rows over it", shared_string_book(10, {2}, 100), 0},
  };
  for (const Case& c : cases) {
    // Goes to read_workbook directly because it takes the cap as an argument; workbook_answer
    // takes only the bytes.
    zv_core::Result<zv_core::formats::ZipArchive> opened = zv_core::formats::open_zip(c.bytes);
    ASSERT_TRUE(opened) << c.what;
    const xlsx::WorkbookResult read = xlsx::read_workbook(*opened, kCap);
    if (c.text_size == 0) {
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error().reason, "too-big") << c.what;
    } else {
      ASSERT_TRUE(read) << c.what;
      size_t size = 0;
      for (const xlsx::SheetResult& sheet : *read)
        size += sheet.lines.size();
      EXPECT_EQ(size, c.text_size) << c.what;
    }
  }
  // The workbook of a few kilobytes that once made an answer of 1.6 GB.
  const std::string small = shared_string_book(100000, {64}, 125);
  // The lines alone would be 100000 * 64 * 125 = 800 million bytes, and an answer holds them
  // twice, in the sheet's text and in the combined one. The repeated letters and cells deflate to
  // almost nothing, so the file's size says nothing about the text's.
  EXPECT_LT(small.size(), 20000u);
  const Json answer = xlsx::workbook_answer(small);
  EXPECT_EQ(answer.dump(), Json({{"ok", false},
                                 {"reason", "too-big"},
                                 {"message",
                                  "这个表格太大了，读不了。可以拆成几个小一点的文件，"
                                  "或者另存为 CSV 再导入。"}})
                               .dump());
}

TEST(XlsxWorkbook, FailuresInWorkbookWording) {
  std::string locked = package({{"_rels/.rels", kRootRels}});
  // Offset 8 of a central directory record holds the entry's flags, and bit 0 marks it as
  // encrypted. The data itself stays plain; the flag alone has to bring up the password message.
  const size_t central = locked.find("PK\x01\x02");
  locked[central + 8] = 1;
  std::string huge = package({{"xl/workbook.xml", "<workbook/>"}});
  // The size before compression is at offset 24, lowest byte first, so changing its fourth byte
  // turns 11 into 0x7F00000B, about 2.1 billion.
  const size_t record = huge.find("PK\x01\x02");
  huge[record + 24 + 3] = 0x7F;  // recorded size far over the entry cap
  struct Case {
    std::string bytes;
    const char* reason;
    const char* message;
  };
  // A Word document is a sound ZIP without a workbook, and <book/> sits at the workbook's path
  // with the wrong root element; both get the same answer as bytes that are no ZIP at all.
  // Encryption has the reason "broken" but a message of its own. Cells without a value don't make
  // a row, so the last workbook is empty.
  const Case cases[] = {
      {fixture("document.docx"), "not-xlsx", "这不是 Excel 表格（.xlsx）。"},
      {"plain text, no ZIP", "not-xlsx", "这不是 Excel 表格（.xlsx）。"},
      {package({{"xl/workbook.xml", "<book/>"}}), "not-xlsx", "这不是 Excel 表格（.xlsx）。"},
      {locked, "broken", "这个表格是加密的，读不了。请先去掉密码再导入。"},
      {huge, "too-big",
       "这个表格太大了，读不了。可以拆成几个小一点的文件，或者另存为 CSV 再导入。"},
      {one_sheet("<row><c/><c><v></v></c></row>"), "empty", "这个表格是空的，里面没有内容。"},
  };
  for (const Case& c : cases) {
    const Json answer = xlsx::workbook_answer(c.bytes);
    // Comparing the dumps checks the order of the keys too, and that a failure carries nothing
    // besides these three.
    EXPECT_EQ(answer.dump(),
              Json({{"ok", false}, {"reason", c.reason}, {"message", c.message}}).dump())
        << c.reason;
  }
}

TEST(XlsxFixtures, WorkbooksFromRealWriters) {
  struct Case {
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {"styled.xlsx",
       "## Words\n单词\t释义\t例句\t备注\t发音\t词性\t序号\t对\n"
       "Hello\t你好\tsay \"hi\"\t2023-03-15\t12.5%\t3.14159\t12\tTRUE\n"
       "line\t\"first\nsecond\"\t\"\"\"quoted\"\" start\"\t\t\t0.3\t\tFALSE\n"
       "## Notes\nonly column C\nspaced break\n"},
      {"inline.xlsx", "word\tmeaning\napple\t苹果\n\"tab\there\"\tx\n"},
      {"date1904.xlsx", "1904-01-02\n2027-03-16 12:00\n"},
      {"openpyxl.xlsx",
       "No.\tWord\tMeaning\n1\tabandon\tv. 放弃\t2024-05-01 08:30\n2\tability\tn. 能力\n"},
      {"root.xlsx", "单词\t释义\nroot\t根\n"},
  };
  for (const Case& c : cases) {
    const Json answer = xlsx::workbook_answer(fixture(c.file));
    EXPECT_EQ(text_of(answer), c.text) << c.file;
  }
  const Json styled = xlsx::workbook_answer(fixture("styled.xlsx"));
  // rfind with position 0 can only match at the start, so this checks that the sheet's own text
  // begins with the title, which the combined text above leaves out.
  EXPECT_EQ(styled["sheets"][0]["text"].get<std::string>().rfind("# 词单：我的收藏\n单词\t", 0),
            0u);
  // Title and header aren't counted, and the row whose cell holds a line break is still one row.
  EXPECT_EQ(styled["sheets"][0]["rows"], 2);
}

}  // namespace
