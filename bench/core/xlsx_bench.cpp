// Reads a workbook of 50,000 rows and 6 columns (written by xlsxwriter, with shared strings,
// numbers and dates) to tab-separated text, against openpyxl in read-only mode reading the same
// file into the same kind of text, in the same run. Goal: at least 10 times faster.
// Needs python3 with xlsxwriter and openpyxl (python3-xlsxwriter, python3-openpyxl).

#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "import/xlsx.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kWriter = R"(
import sys, datetime, xlsxwriter
book = xlsxwriter.Workbook(sys.argv[1])
sheet = book.add_worksheet("Words")
date = book.add_format({"num_format": "yyyy-mm-dd"})
sheet.write_row(0, 0, ["单词", "发音", "释义", "例句", "备注", "日期"])
for r in range(1, 50000):
    sheet.write_row(r, 0, ["word%d" % r, "wɜːd%d" % r, "释义 %d" % (r % 977), "An example, number %d." % r,
                           r * 0.25])
    sheet.write_datetime(r, 5, datetime.datetime(2020, 1, 1) + datetime.timedelta(days=r % 1000), date)
book.close()
)";

// openpyxl's own reading loop, timed inside the interpreter so that its start is not counted.
const char* const kReader = R"(
import sys, time, openpyxl
best = 1e9
for _ in range(3):
    start = time.perf_counter()
    book = openpyxl.load_workbook(sys.argv[1], read_only=True)
    lines = []
    for sheet in book.worksheets:
        for row in sheet.iter_rows(values_only=True):
            lines.append("\t".join("" if v is None else str(v) for v in row))
    text = "\n".join(lines)
    book.close()
    best = min(best, time.perf_counter() - start)
print(best)
)";

int run_python(const std::string& script, const fs::path& file, std::string* out) {
  const fs::path script_path = fs::temp_directory_path() / "zv-xlsx-bench.py";
  std::ofstream(script_path) << script;
  const std::string command = "/usr/bin/python3 " + script_path.string() + " " + file.string();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe))
    if (out) *out += buffer;
  return pclose(pipe);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

int main() {
  const fs::path file = fs::temp_directory_path() / "zv-xlsx-bench.xlsx";
  if (run_python(kWriter, file, nullptr) != 0) {
    std::fprintf(stderr, "writing the workbook needs python3-xlsxwriter\n");
    return 1;
  }
  const std::string bytes = read_all(file);
  double ours = 1e9;
  size_t text_size = 0;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const zv_core::Json answer = zv_core::xlsx::workbook_answer(bytes);
    ours = std::min(
        ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    text_size = answer.value("text", std::string()).size();
  }
  std::string reference_text;
  if (run_python(kReader, file, &reference_text) != 0) {
    std::fprintf(stderr, "the reference needs python3-openpyxl\n");
    return 1;
  }
  double reference = 0;
  std::from_chars(reference_text.data(), reference_text.data() + reference_text.size(), reference);
  std::printf("workbook: %zu bytes, 50000 rows x 6 columns, %zu bytes of text\n", bytes.size(),
              text_size);
  std::printf("read_workbook to TSV: %.3f s\nopenpyxl read-only:   %.3f s\n", ours, reference);
  std::printf("ratio (openpyxl / ours): %.1f (goal: at least 10)\n", reference / ours);
  fs::remove(file);
  return 0;
}
