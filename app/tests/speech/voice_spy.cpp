// Preloaded into the real program by the speech acceptance test, so the test can tell which voice
// spoke each text: every utterance handed to espeak-ng is noted with the voice set before it.
// Nothing is changed; each call goes on to the library.
//
// One line per utterance, "<CLOCK_MONOTONIC ns>\t<voice>\t<text>\n", appended with a single write
// to the file named by ZV_VOICE_SPY_LOG, so a reader never sees half a line.

#include <dlfcn.h>
#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string& log_path() {
  static std::string path;
  return path;
}

// Voices are set and texts spoken on the voice engine's one worker thread.
thread_local std::string current_voice;

template <typename Function>
Function library_function(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Tabs and line breaks would break the line format.
std::string one_field(const char* text, size_t size) {
  std::string field(text, strnlen(text, size));
  for (char& c : field)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return field;
}

void note(const void* text, size_t size) {
  if (log_path().empty() || text == nullptr) return;
  const std::string line = std::to_string(monotonic_ns()) + "\t" + current_voice + "\t" +
                           one_field(static_cast<const char*>(text), size) + "\n";
  const int fd = open(log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = write(fd, line.data(), line.size());
  static_cast<void>(written);
  close(fd);
}

// Only the program itself speaks: its helpers and WebKit's processes start without the spy.
__attribute__((constructor)) void keep_to_this_process() {
  if (const char* path = getenv("ZV_VOICE_SPY_LOG")) log_path() = path;
  unsetenv("LD_PRELOAD");
  unsetenv("ZV_VOICE_SPY_LOG");
}

}  // namespace

extern "C" {

espeak_ERROR espeak_SetVoiceByName(const char* name) {
  using Function = espeak_ERROR (*)(const char*);
  static const Function next = library_function<Function>("espeak_SetVoiceByName");
  const espeak_ERROR result = next(name);
  if (result == EE_OK && name != nullptr) current_voice = name;
  return result;
}

espeak_ERROR espeak_Synth(const void* text, size_t size, unsigned int position,
                          espeak_POSITION_TYPE position_type, unsigned int end_position,
                          unsigned int flags, unsigned int* unique_identifier, void* user_data) {
  using Function = espeak_ERROR (*)(const void*, size_t, unsigned int, espeak_POSITION_TYPE,
                                    unsigned int, unsigned int, unsigned int*, void*);
  static const Function next = library_function<Function>("espeak_Synth");
  note(text, size);
  return next(text, size, position, position_type, end_position, flags, unique_identifier,
              user_data);
}

}  // extern "C"
