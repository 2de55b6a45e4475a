// A small stand-in for libFuzzer's driver where the compiler has none (GCC): it runs every seed
// of the corpus folders, then random mutations of them until the time is up. It takes
// libFuzzer's spelling of the options it knows (-max_total_time=, -seed=, -max_len=, -dict=)
// and ignores the rest, so the test script calls both drivers alike. Without coverage feedback it
// finds less than libFuzzer, but it runs the same target under the same sanitizers on every
// machine.
//
// When a sanitizer or an abort (a target's own finding, an exception nobody caught) ends the run,
// the input that did it is written to ./crash-input first.

#include <sanitizer/common_interface_defs.h>

#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

struct Options {
  long max_total_time = 10;
  uint64_t seed = std::random_device{}();
  size_t max_len = 1 << 20;
  fs::path dictionary;
  std::vector<fs::path> corpus;
};

std::string current_input;

void write_current_input() {
  std::ofstream("crash-input", std::ios::binary) << current_input;
  std::fprintf(stderr, "[fuzz] the input that ended the run is in ./crash-input\n");
}

void write_input_and_abort(int) {
  write_current_input();
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

void run_one(std::string input) {
  current_input = std::move(input);
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(current_input.data()),
                         current_input.size());
}

bool option_value(std::string_view arg, std::string_view name, std::string& value) {
  if (!arg.starts_with(name)) return false;
  value = std::string(arg.substr(name.size()));
  return true;
}

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string value;
    if (option_value(arg, "-max_total_time=", value)) {
      options.max_total_time = std::stol(value);
    } else if (option_value(arg, "-seed=", value)) {
      options.seed = std::stoull(value);
    } else if (option_value(arg, "-max_len=", value)) {
      options.max_len = std::stoul(value);
    } else if (option_value(arg, "-dict=", value)) {
      options.dictionary = value;
    } else if (!arg.starts_with("-")) {
      options.corpus.emplace_back(arg);
    }
  }
  return options;
}

std::vector<std::string> read_seeds(const std::vector<fs::path>& folders) {
  std::vector<std::string> seeds;
  for (const fs::path& folder : folders) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) seeds.emplace_back("{}");
  return seeds;
}

// Tokens that steer mutations toward the corners of JSON and of the data files' shapes, where
// no dictionary is given.
constexpr std::array<std::string_view, 16> kJsonTokens = {
    "[",     "]",  "{",    "}",       "\"",      ",",          ":",          "\\u",
    "1e400", "-0", "null", "\\ud83d", "\"id\":", "\"decks\":", "\"cards\":", "\xff\xfe"};

// One token line of a dictionary as libFuzzer reads it: optionally named (name="token"), quoted,
// printable ASCII with only \\, \" and \xNN escapes. Anything else is refused, as libFuzzer
// refuses the whole file, so a dictionary that works here works there.
std::optional<std::string> dictionary_token(std::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
    line.remove_prefix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
    line.remove_suffix(1);
  const size_t open = line.find('"');
  if (line.size() < 3 || line.back() != '"' || open + 1 >= line.size() - 1) return std::nullopt;
  const std::string_view body = line.substr(open + 1, line.size() - open - 2);
  std::string token;
  for (size_t at = 0; at < body.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(body[at]);
    if (c >= 0x80 || (!std::isprint(c) && !std::isspace(c))) return std::nullopt;
    if (c != '\\') {
      token += static_cast<char>(c);
    } else if (at + 1 < body.size() && (body[at + 1] == '\\' || body[at + 1] == '"')) {
      token += body[++at];
    } else if (at + 3 < body.size() && body[at + 1] == 'x' &&
               std::isxdigit(static_cast<unsigned char>(body[at + 2])) &&
               std::isxdigit(static_cast<unsigned char>(body[at + 3]))) {
      token += static_cast<char>(std::stoi(std::string(body.substr(at + 2, 2)), nullptr, 16));
      at += 3;
    } else {
      return std::nullopt;
    }
  }
  return token;
}

// The tokens of a dictionary file; lines that are empty or start with # are comments. Nothing
// when a line is not a token, after naming it.
std::optional<std::vector<std::string>> read_dictionary(const fs::path& path) {
  std::vector<std::string> tokens;
  std::ifstream in(path);
  size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty() || line.starts_with("#")) continue;
    std::optional<std::string> token = dictionary_token(line);
    if (!token) {
      std::fprintf(stderr, "[fuzz] %s, line %zu: not a token libFuzzer reads\n", path.c_str(),
                   number);
      return std::nullopt;
    }
    tokens.push_back(std::move(*token));
  }
  return tokens;
}

class Mutator {
 public:
  Mutator(uint64_t seed, size_t max_len, std::vector<std::string> tokens)
      : random_(seed), max_len_(max_len), tokens_(std::move(tokens)) {}

  std::string mutate(const std::vector<std::string>& seeds) {
    std::string out = seeds[below(seeds.size())];
    const size_t steps = 1 + below(6);
    for (size_t i = 0; i < steps; ++i)
      mutate_once(out, seeds);
    if (out.size() > max_len_) out.resize(max_len_);
    return out;
  }

 private:
  size_t below(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_);
  }

  void mutate_once(std::string& out, const std::vector<std::string>& seeds) {
    const size_t at = below(out.size() + 1);
    switch (below(6)) {
      case 0:
        if (!out.empty()) out[below(out.size())] ^= static_cast<char>(1u << below(8));
        break;
      case 1:
        out.insert(at, 1, static_cast<char>(below(256)));
        break;
      case 2:
        out.erase(at, below(16));
        break;
      case 3:
        out.insert(at, tokens_[below(tokens_.size())]);
        break;
      case 4: {
        const std::string& other = seeds[below(seeds.size())];
        const size_t from = below(other.size() + 1);
        out.insert(at, other, from, below(other.size() - from + 1));
        break;
      }
      default: {
        const std::string_view token = tokens_[below(tokens_.size())];
        std::string run;
        for (size_t n = 1 + below(4096); n > 0; --n)
          run += token;
        out.insert(at, run);
        break;
      }
    }
  }

  std::mt19937_64 random_;
  size_t max_len_;
  std::vector<std::string> tokens_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  __sanitizer_set_death_callback(write_current_input);
  std::signal(SIGABRT, write_input_and_abort);
  const std::vector<std::string> seeds = read_seeds(options.corpus);
  std::fprintf(stderr, "[fuzz] %zu seeds, -seed=%llu\n", seeds.size(),
               static_cast<unsigned long long>(options.seed));
  for (const std::string& seed : seeds)
    run_one(seed);

  std::vector<std::string> tokens(kJsonTokens.begin(), kJsonTokens.end());
  if (!options.dictionary.empty()) {
    std::optional<std::vector<std::string>> read = read_dictionary(options.dictionary);
    if (!read) return 1;
    tokens = std::move(*read);
  }
  if (tokens.empty()) tokens.emplace_back("\"");
  Mutator mutator(options.seed, options.max_len, std::move(tokens));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.max_total_time);
  size_t runs = seeds.size();
  while (std::chrono::steady_clock::now() < end) {
    run_one(mutator.mutate(seeds));
    ++runs;
  }
  std::fprintf(stderr, "[fuzz] %zu runs, nothing found\n", runs);
  return 0;
}
