/*
 * Checks how a gateway's HTTP status and body become either a reply or an error, and how errors
 * become a user message or a debug text. read_answer returns a variant whose error side is itself
 * a variant, so the tests unwrap it in two steps. The remaining tests pin the request body, the
 * trimming of the token and the choice of proxy from a fake environment. No network is used.
 */
#include "zv_core/lookup/gateway_rules.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace gateway = zv_core::ai_gateway;

const gateway::GatewayError& error_of(const gateway::ChatResult& result) {
  // Throws std::bad_variant_access when the result is a reply. The reference points into the
  // result, which must therefore outlive it.
  return std::get<gateway::GatewayError>(result);
}

TEST(GatewayAnswer, FailedStatusesGiveGatewayErrors) {
  const auto limited =
      gateway::read_answer(429, R"({"error":{"code":"rate_limited","message":"slow down"}})");
  const auto& error = std::get<gateway::Gateway>(error_of(limited));
  EXPECT_EQ(error.status, 429);
  EXPECT_EQ(error.code, "rate_limited");
  EXPECT_EQ(error.message, "slow down");
  // The user's text is chosen by the code; the gateway's own message appears just in the debug
  // form.
  EXPECT_EQ(gateway::error_message(error_of(limited)), "查得太快了，等一会儿再试。");
  EXPECT_EQ(gateway::debug_error(error_of(limited)),
            R"(Gateway { status: 429, code: "rate_limited", message: "slow down" })");

  const auto bad_gateway = gateway::read_answer(502, "<html>Bad Gateway</html>");
  EXPECT_EQ(std::get<gateway::Gateway>(error_of(bad_gateway)).code, "http_error");
  EXPECT_EQ(std::get<gateway::Gateway>(error_of(bad_gateway)).message, "");
  EXPECT_EQ(gateway::error_message(error_of(bad_gateway)), "AI 解释出错了（http_error）。");

  // A code without its own text is shown in brackets inside the general message.
  EXPECT_EQ(gateway::error_message(
                error_of(gateway::read_answer(403, R"({"error":{"code":"forbidden_zone"}})"))),
            "AI 解释出错了（forbidden_zone）。");
  // An empty code counts as missing, and a message that is not text does no harm.
  EXPECT_EQ(gateway::error_message(
                error_of(gateway::read_answer(403, R"({"error":{"code":"","message":7}})"))),
            "AI 解释出错了（http_error）。");
}

TEST(GatewayAnswer, MessagesByCode) {
  const std::map<std::string, std::string> messages = {
      {"budget_exceeded", "今天的 AI 解释额度用完了，明天再来。"},
      {"upstream_unavailable", "AI 这会儿没回话，过一会儿再试。"},
      {"missing_key", "AI 解释暂时停用了。"},
      {"invalid_key", "AI 解释暂时停用了。"}};
  // The status stays 400 throughout, so the code alone decides the message.
  for (const auto& [code, message] : messages)
    EXPECT_EQ(gateway::error_message(gateway::Gateway{400, code, ""}), message);
  EXPECT_EQ(gateway::error_message(gateway::NoKey{}), "这个版本没有带 AI 解释。");
  EXPECT_EQ(gateway::error_message(gateway::Network{"x"}), "连不上网络：AI 解释要联网。");
  EXPECT_EQ(gateway::debug_error(gateway::Network{"a \"b\""}), R"(Network("a \"b\""))");
  EXPECT_EQ(gateway::debug_error(gateway::NoKey{}), "NoKey");
}

TEST(GatewayAnswer, TextMustBeANonEmptyText) {
  // Status 200 is not enough: empty text, text of the wrong type, a missing key, a non-object and
  // broken JSON all end as BadReply.
  for (const char* body : {R"({"text":""})", R"({"text":5})", R"({})", "[]", "not json"}) {
    const auto result = gateway::read_answer(200, body);
    ASSERT_TRUE(std::holds_alternative<gateway::GatewayError>(result)) << body;
    EXPECT_TRUE(std::holds_alternative<gateway::BadReply>(error_of(result))) << body;
  }
}

TEST(GatewayAnswer, UsageIsSummedAndOddFiguresCountZero) {
  const auto result = gateway::read_answer(
      200, R"({"text":"hi","usage":{"input_tokens":10,"cache_read_tokens":5,"output_tokens":20}})");
  const auto& reply = std::get<gateway::GatewayReply>(result);
  // Cache reads count as input: 10 + 5 = 15.
  EXPECT_EQ(reply.input_tokens, 15u);
  EXPECT_EQ(reply.output_tokens, 20u);
  EXPECT_EQ(reply.provider, "");
  // A missing cost stays unset rather than becoming zero.
  EXPECT_FALSE(reply.cost_usd);

  // A negative, a fractional and a textual figure each count as zero without spoiling the reply,
  // whose text is still good.
  const auto odd = gateway::read_answer(
      200,
      R"({"text":"hi","usage":{"input_tokens":-3,"cache_write_tokens":2.5,"output_tokens":"7"},)"
      R"("provider":"p","model":"m","cost_usd":2})");
  const auto& odd_reply = std::get<gateway::GatewayReply>(odd);
  EXPECT_EQ(odd_reply.input_tokens, 0u);
  EXPECT_EQ(odd_reply.output_tokens, 0u);
  EXPECT_EQ(odd_reply.model, "m");
  EXPECT_EQ(odd_reply.cost_usd, 2.0);
}

TEST(GatewayRequest, BodyKeysInOrder) {
  // Comparing the whole string pins the key order and the fixed settings as well as the escaping
  // of quotes.
  EXPECT_EQ(gateway::request_body("sys", "user \"q\""),
            R"({"messages":[{"role":"user","content":"user \"q\""}],"system":"sys",)"
            R"("max_tokens":4000,"effort":"low","stream":false})");
  EXPECT_EQ(gateway::make_config("https://g", " tok_abc \n").token, "tok_abc");
}

// Shared at file level because read_fake is a plain function and cannot capture it. The test
// assigns it anew before each check.
std::map<std::string, std::string> fake_env;
std::optional<std::string> read_fake(const char* name) {
  const auto found = fake_env.find(name);
  if (found == fake_env.end()) return std::nullopt;
  return found->second;
}

TEST(GatewayProxy, FirstSetProxyOfTheEnvironment) {
  fake_env = {};
  EXPECT_FALSE(gateway::proxy_from_environment(read_fake));
  // A blank value is passed over as if unset, so the upper-case name is used, and it comes before
  // all_proxy.
  fake_env = {{"https_proxy", " "}, {"HTTPS_PROXY", "http://p:8080"}, {"all_proxy", "http://a:1"}};
  EXPECT_EQ(gateway::proxy_from_environment(read_fake), "http://p:8080");
  fake_env = {{"ALL_PROXY", "socks5://s:1080"}};
  EXPECT_EQ(gateway::proxy_from_environment(read_fake), "socks5://s:1080");
}

}  // namespace
