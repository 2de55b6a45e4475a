/*
 * Asks the AI gateway to explain a term, for the popup and for the manager page. Both entry points
 * read the request on the calling side and refuse an unusable one at once; otherwise a worker
 * thread makes the blocking call and posts a job that delivers the answer. Failures on the way
 * become an ordinary JSON answer with "ok" false and an error text.
 */
#include "lookup/explain_jobs.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "core/state.hpp"
#include "ipc/replies.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/threads.hpp"

namespace zorvane::lookup_ai {

namespace {

namespace explain_rules = zv_core::explain;
namespace gateway_rules = zv_core::ai_gateway;

constexpr const char* kUnusable = "AI 这次的回答没法用，再试一次吧。";

Json failure(const std::string& error) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["error"] = error;
  return answer;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// With 1.24 seconds, 300 and 120 tokens and a cost of 0.00045, the line ends in "1.2s 300+120
// token $0.000450". An unknown cost is shown as zero.
std::string success_line(const gateway_rules::GatewayReply& reply, double seconds) {
  return "[explain] " + reply.provider + " " + reply.model + " " + fixed(seconds, 1) + "s " +
         std::to_string(reply.input_tokens) + "+" + std::to_string(reply.output_tokens) +
         " token $" + fixed(reply.cost_usd.value_or(0), 6);
}

// Runs the worker on the thread "explain" and posts its answer as `deliver`'s job.
template <class Deliver>
void start_worker(core::CoreState& state, explain_rules::ExplainRequest request, Deliver deliver) {
  // The worker gets its own captures of the sender and the configuration, because the core state
  // may be used only on the core thread. The gateway call runs in the worker; only the finished
  // answer travels in the job.
  const bool started = zv_core::threads::start_detached(
      "explain",
      [tx = state.tx, config = state.lookup.gateway, request = std::move(request),
       deliver = std::move(deliver)]() mutable { tx.post_job(deliver(explain(config, request))); });
  if (!started) zv_core::log::line("[explain] 开不了线程");
}

}  // namespace

Json explain(const ai_gateway::GatewayConfig& config,
             const explain_rules::ExplainRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  const std::string system = explain_rules::system_prompt(explain_rules::kNativeLanguage);
  const std::string user = explain_rules::build_user_message(request);
  const ai_gateway::ChatResult result = ai_gateway::chat(config, system, user);
  if (const auto* error = std::get_if<gateway_rules::GatewayError>(&result)) {
    // The log gets the detailed form of the error, the page the readable message.
    zv_core::log::line("[explain] " + gateway_rules::debug_error(*error));
    return failure(gateway_rules::error_message(*error));
  }
  const auto& reply = std::get<gateway_rules::GatewayReply>(result);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  zv_core::log::line(success_line(reply, seconds));
  // A reply that arrived can still fail here, after its tokens and cost have been logged.
  auto parsed = explain_rules::parse_answer(reply.text, request.term, request.lang);
  if (!parsed) return failure(kUnusable);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["result"] = std::move(*parsed);
  return answer;
}

void start_popup_explain(core::CoreState& state, const Json& message, lookup::PopupTarget target) {
  auto request = explain_rules::read_request(message);
  if (!request) {
    lookup::send_explained(state, target, failure(std::string(explain_rules::kEmptyRequest)));
    return;
  }
  // The target moves into the delivery step, since the caller's copy is gone by the time the
  // answer comes.
  start_worker(state, std::move(*request), [target = std::move(target)](Json answer) {
    return lookup::deliver_explained(target, std::move(answer));
  });
}

void start_manager_explain(core::CoreState& state, const Json& argument,
                           std::optional<ipc::ReplySlot> reply) {
  auto request = explain_rules::read_request(argument);
  if (!request) {
    ipc::send_reply(reply, failure(std::string(explain_rules::kEmptyRequest)));
    return;
  }
  // A slot can only be moved, so it sits behind a shared pointer to keep the delivery lambda
  // copyable. Delivery moves the slot out, so it must run no more than once.
  auto shared = std::make_shared<std::optional<ipc::ReplySlot>>(std::move(reply));
  start_worker(state, std::move(*request), [shared](Json answer) {
    return ipc::deliver_reply(std::move(*shared), std::move(answer));
  });
}

}  // namespace zorvane::lookup_ai
