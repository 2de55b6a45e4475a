/*
 * Keeps a desktop entry in the user's autostart folder in step with whether the program should
 * start at login. Registering and checking both build the Exec value through exec_value, so the
 * check is a plain comparison of text, and an entry written for another path counts as not
 * registered. The forms without arguments fill in the environment's folder and the running
 * executable; apply logs a failure instead of returning it.
 */
#include "platform/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "zv_core/base/log.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/base/text.hpp"

namespace zorvane::login_item {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "zorvane.desktop";
constexpr std::string_view kExecKey = "Exec=";

bool usable_base(const char* value) {
  return value != nullptr && value[0] == '/';
}

// Inside a quoted Exec argument these four must be preceded by a backslash.
std::string quote_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A percent sign starts a field code in an Exec value, so a literal one is doubled: "/opt/50%"
    // is written as "/opt/50%%" between the quotes.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The escapes of a string value in a desktop entry, applied last.
std::string escape_string_value(std::string_view value) {
  // This runs over text that is already quoted, so the backslashes added there double again: a "$"
  // in the path leaves quote_argument as "\$" and stands in the file as "\\$".
  std::string escaped;
  for (const char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Gives the value as it stands in the file, still escaped, because is_registered compares it with
// the escaped output of exec_value. The first Exec line of the main group wins.
std::optional<std::string> exec_line_of(const fs::path& entry) {
  std::ifstream in(entry, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    // Each group header switches the flag, so an Exec line under another group, such as a desktop
    // action, is passed over.
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
    } else if (in_main_group && line.starts_with(kExecKey)) {
      return line.substr(kExecKey.size());
    }
  }
  return std::nullopt;
}

}  // namespace

fs::path entry_path(const char* xdg_config_home, const char* home) {
  const fs::path base = usable_base(xdg_config_home) ? fs::path(xdg_config_home)
                                                     : fs::path(home ? home : "") / ".config";
  return base / "autostart" / kEntryName;
}

fs::path entry_path() {
  return entry_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::optional<fs::path> own_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::optional<std::string> exec_value(std::string_view program) {
  if (!zv_core::text::is_valid_utf8(program) || program.empty()) return std::nullopt;
  return escape_string_value(quote_argument(program));
}

std::optional<std::string> entry_text(std::string_view program) {
  const std::optional<std::string> exec = exec_value(program);
  if (!exec) return std::nullopt;
  std::string text = "[Desktop Entry]\nType=Application\nName=Zorvane\n";
  text += std::string(kExecKey) + *exec + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

zv_core::Result<void> register_entry(const fs::path& entry, std::string_view program) {
  const std::optional<std::string> text = entry_text(program);
  if (!text) return zv_core::Error{{}, "程序路径不是 UTF-8，写不进自启动项"};
  std::error_code error;
  // The autostart folder may not exist yet, so it is made before the file is saved; a folder that
  // is already there is no error.
  fs::create_directories(entry.parent_path(), error);
  if (error) return zv_core::Error{{}, error.message()};
  return zv_core::store::save_file(entry, *text);
}

zv_core::Result<void> unregister_entry(const fs::path& entry) {
  std::error_code error;
  // For a missing file remove returns false and leaves the error code clear, which is why only the
  // code is tested.
  fs::remove(entry, error);
  if (error) return zv_core::Error{{}, error.message()};
  return zv_core::success();
}

bool is_registered(const fs::path& entry, std::string_view program) {
  std::error_code error;
  if (!fs::is_regular_file(entry, error)) return false;
  const std::optional<std::string> wanted = exec_value(program);
  // An entry that cannot be opened or has no Exec line yields no value, and that never equals the
  // wanted text.
  return wanted && exec_line_of(entry) == *wanted;
}

bool is_registered() {
  const std::optional<fs::path> program = own_executable();
  return program && is_registered(entry_path(), program->string());
}

void apply(bool wanted) {
  zv_core::Result<void> applied;
  if (!wanted) {
    applied = unregister_entry(entry_path());
  } else if (const std::optional<fs::path> program = own_executable()) {
    applied = register_entry(entry_path(), program->string());
  } else {
    applied = zv_core::Error{{}, "找不到程序自己的路径"};
  }
  if (!applied) zv_core::log::line("[login-item] " + applied.error().message);
}

}  // namespace zorvane::login_item
