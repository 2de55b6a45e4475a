// The inbox's passes in the running program. A large drop takes seconds to parse, so the files
// are listed, read and parsed on a thread of their own; each read file comes back as a job that
// applies it, and a last job makes the changes durable and deletes the files. The core keeps
// answering quit, pages and the flying cards meanwhile, and each file's parsed value is let go
// once it is applied.

#include <utility>

#include "conductor/setup.hpp"
#include "core/notices.hpp"
#include "core/refreshes.hpp"
#include "core/saves.hpp"
#include "core/state.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/threads.hpp"
#include "zv_core/vocab/inbox.hpp"

namespace zorvane::conductor {

using core::CoreState;

namespace {

namespace inbox = zv_core::inbox;

void apply_read_file(CoreState& state, inbox::DeckFileRead file) {
  // Stopped by the quit: what is still unread stays in the folder for the next start.
  if (!state.inbox_folder) return;
  inbox::apply_file(std::move(file), state.library, state.inbox_applied, state.inbox_pass.applied);
}

// Runs after the quit too: the files applied before it are deleted once their changes are
// saved, which the quit has done already.
void finish_reading(CoreState& state) {
  inbox::PassState& pass = state.inbox_pass;
  pass.reading = false;
  const std::vector<inbox::InboxReport> reports =
      inbox::finish_pass(std::exchange(pass.applied, {}), state.library, state.inbox_applied);
  inbox::log_inbox_results(reports);
  for (const inbox::InboxReport& report : reports)
    if (report.cut) core::tell_deck_cut(state, report.file);
  if (!state.inbox_folder) return;
  core::schedule_cloud_export(state);
  if (pass.again) {
    pass.again = false;
    rescan_inbox(state);
  }
}

void read_folder(const std::filesystem::path& folder, const std::unordered_set<std::string>& stuck,
                 const ipc::Tx& tx) {
  if (const auto names = inbox::list_deck_files(folder)) {
    for (const inbox::DeckFileName& name : *names) {
      tx.post_job(
          ipc::Job([file = inbox::read_deck_file(folder, name, stuck)](CoreState& state) mutable {
            apply_read_file(state, std::move(file));
          }));
    }
  }
  tx.post_job(ipc::Job([](CoreState& state) { finish_reading(state); }));
}

}  // namespace

void rescan_inbox(CoreState& state) {
  // A deck applied here would be taken from another program's inbox.
  if (!state.inbox_folder || !core::may_write_folder(state)) return;
  inbox::PassState& pass = state.inbox_pass;
  if (pass.reading) {
    pass.again = true;
    return;
  }
  // The thread owns copies of all it reads; what it finds comes back as jobs. Without a thread
  // the pass is not running, so the next change of the folder tries again.
  pass.reading = zv_core::threads::start_detached(
      "inbox-read", [folder = *state.inbox_folder, stuck = state.inbox_applied.stuck,
                     tx = state.tx] { read_folder(folder, stuck, tx); });
  if (!pass.reading) zv_core::log::line("[inbox] 开不了线程");
}

}  // namespace zorvane::conductor
