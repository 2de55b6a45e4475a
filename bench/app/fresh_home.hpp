// A home of its own for a bench's child program: data folder, runtime folder and settings, all
// removed when the bench ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zorvane::bench {

class FreshHome {
 public:
  FreshHome(const std::string& name, const std::string& settings_json) {
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    std::ofstream(root_ / "data" / "settings.json") << settings_json;
  }
  ~FreshHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FreshHome(const FreshHome&) = delete;
  FreshHome& operator=(const FreshHome&) = delete;

  // Another data file in place before the program starts.
  void write_data(const std::string& name, const std::string& text) const {
    std::ofstream(root_ / "data" / name) << text;
  }

  std::vector<std::string> env() const {
    return {"ZV_USER_DATA=" + (root_ / "data").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(), "HOME=" + root_.string(),
            "NO_AT_BRIDGE=1"};
  }

 private:
  std::filesystem::path root_;
};

}  // namespace zorvane::bench
