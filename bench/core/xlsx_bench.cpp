// Reads a workbook of 50,000 rows and 6 columns (written by xlsxwriter, with shared strings,
// numbers and dates) to tab-separated text, against openpyxl in read-only mode reading the same
// file into the same kind of text, in the same run. Goal: at least 10 times faster.
// Rounds alternate ours and openpyxl, each in a fresh process, so that neither side profits
// from a warm heap or caches the other has not had; each side times only its reading, from
// the file's bytes to the text. Prints median [min-max] of both sides and of the ratio.
// Needs python3 with xlsxwriter and openpyxl (python3-xlsxwriter, python3-openpyxl).

#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "reference.hpp"
#include "rounds.hpp"
#include "zv_core/import/xlsx.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 7;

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
start = time.perf_counter()
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
lines = []
for sheet in book.worksheets:
    for row in sheet.iter_rows(values_only=True):
        lines.append("\t".join("" if v is None else str(v) for v in row))
text = "\n".join(lines)
book.close()
print(time.perf_counter() - start, len(text.encode()))
)";

struct Timing {
  double seconds = 0;
  size_t text_bytes = 0;
};

// Runs a command and reads "seconds text-bytes" from its output.
std::optional<Timing> run_timed(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe))
    out += buffer;
  if (pclose(pipe) != 0) return std::nullopt;
  Timing timing;
  std::istringstream(out) >> timing.seconds >> timing.text_bytes;
  if (timing.seconds <= 0) return std::nullopt;
  return timing;
}

std::string write_script(std::string_view name, std::string_view script) {
  const fs::path path = fs::temp_directory_path() / name;
  std::ofstream(path) << script;
  return path.string();
}

std::string read_all(const fs::path& path) {
  std::string bytes(static_cast<size_t>(fs::file_size(path)), '\0');
  std::ifstream(path, std::ios::binary)
      .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// One reading of ours in this (fresh) process: file bytes to the answer's text.
int read_once(const fs::path& file) {
  const auto start = std::chrono::steady_clock::now();
  const zv_core::Json answer = zv_core::xlsx::workbook_answer(read_all(file));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!answer.value("ok", false)) return 1;
  std::printf("%.6f %zu\n", seconds, answer.value("text", std::string()).size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--read") return read_once(argv[2]);

  zv_bench::require_references(
      "reading a 50,000-row workbook to text against openpyxl in read-only mode",
      {zv_bench::python_module("xlsxwriter", "python3-xlsxwriter"),
       zv_bench::python_module("openpyxl", "python3-openpyxl")});
  const fs::path file = fs::temp_directory_path() / "zv-xlsx-bench.xlsx";
  const std::string writer = write_script("zv-xlsx-bench-write.py", kWriter);
  if (std::system(
          (std::string(zv_bench::kSystemPython) + " " + writer + " " + file.string()).c_str()) !=
      0) {
    std::fprintf(stderr, "writing the workbook with xlsxwriter failed\n");
    return 1;
  }
  const std::string reader = write_script("zv-xlsx-bench-read.py", kReader);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<double> ours, reference, ratios;
  Timing last_ours, last_reference;
  const std::string load_before = zv_bench::load_average();
  for (int round = 0; round < kRounds; ++round) {
    const auto mine = run_timed(self + " --read " + file.string());
    if (!mine) {
      std::fprintf(stderr, "reading the workbook failed\n");
      return 1;
    }
    const auto theirs =
        run_timed(std::string(zv_bench::kSystemPython) + " " + reader + " " + file.string());
    if (!theirs) {
      std::fprintf(stderr, "openpyxl failed to read the workbook\n");
      return 1;
    }
    ours.push_back(mine->seconds);
    reference.push_back(theirs->seconds);
    ratios.push_back(theirs->seconds / mine->seconds);
    std::printf("round %d: ours %.3f s, openpyxl %.3f s, ratio %.1f\n", round + 1, mine->seconds,
                theirs->seconds, ratios.back());
    last_ours = *mine;
    last_reference = *theirs;
  }
  std::printf("workbook: %ju bytes, 50000 rows x 6 columns; text: ours %zu bytes, openpyxl %zu\n",
              static_cast<uintmax_t>(fs::file_size(file)), last_ours.text_bytes,
              last_reference.text_bytes);
  zv_bench::print_spread("read_workbook to TSV", ours, "s");
  zv_bench::print_spread("openpyxl read-only", reference, "s");
  zv_bench::print_spread("ratio (openpyxl/ours)", ratios, "");
  std::printf("load average (1, 5, 15 min): %s before, %s after\n", load_before.c_str(),
              zv_bench::load_average().c_str());
  std::printf("goal: ratio at least 10\n");
  fs::remove(file);
  fs::remove(writer);
  fs::remove(reader);
  return 0;
}
