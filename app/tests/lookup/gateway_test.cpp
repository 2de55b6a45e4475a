#include "lookup/gateway.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/store.hpp"
#include "fake_http.hpp"
#include "lookup/explain_jobs.hpp"

namespace {

using zorvane::testing::FakeHttpServer;
namespace ai_gateway = zorvane::ai_gateway;
namespace rules = zv_core::ai_gateway;

constexpr const char* kToken = "zvk_abcdefghijklmnopqrstuvwxyz012345";

ai_gateway::GatewayConfig config_for(const FakeHttpServer& server) {
  return rules::make_config(server.origin(), kToken);
}

const rules::GatewayError& error_of(const ai_gateway::ChatResult& result) {
  return std::get<rules::GatewayError>(result);
}

TEST(GatewayClient, BuiltWithoutATokenSendsNothing) {
  const ai_gateway::GatewayConfig built = ai_gateway::load_config();
  if (!built.token.empty()) GTEST_SKIP() << "this build carries a gateway token";
  EXPECT_TRUE(std::holds_alternative<rules::NoKey>(error_of(ai_gateway::chat(built, "s", "u"))));
  FakeHttpServer server([](const auto&) { return FakeHttpServer::response(200, "{}"); });
  const auto result = ai_gateway::chat(rules::make_config(server.origin(), "  "), "s", "u");
  EXPECT_TRUE(std::holds_alternative<rules::NoKey>(error_of(result)));
  EXPECT_EQ(server.connections(), 0u);
}

TEST(GatewayClient, PostsTheBodyWithTheTokenAndReadsTheAnswer) {
  FakeHttpServer server([](const auto&) {
    return FakeHttpServer::response(
        200, R"({"text":"{\"meaning\":\"m\"}","provider":"p","model":"x","cost_usd":0.5,)"
             R"("usage":{"input_tokens":3,"output_tokens":4}})");
  });
  const auto result = ai_gateway::chat(config_for(server), "sys", "user");
  const auto& reply = std::get<rules::GatewayReply>(result);
  EXPECT_EQ(reply.text, R"({"meaning":"m"})");
  EXPECT_EQ(reply.cost_usd, 0.5);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat");
  EXPECT_EQ(requests[0].headers.at("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, rules::request_body("sys", "user"));
}

TEST(GatewayClient, FailedStatusesBecomeGatewayErrors) {
  FakeHttpServer limited([](const auto&) {
    return FakeHttpServer::response(429, R"({"error":{"code":"rate_limited","message":"wait"}})");
  });
  const auto limited_result = ai_gateway::chat(config_for(limited), "s", "u");
  const auto& error = std::get<rules::Gateway>(error_of(limited_result));
  EXPECT_EQ(error.status, 429);
  EXPECT_EQ(error.code, "rate_limited");
  EXPECT_EQ(error.message, "wait");

  FakeHttpServer broken([](const auto&) { return FakeHttpServer::response(502, "Bad Gateway"); });
  const auto result = ai_gateway::chat(config_for(broken), "s", "u");
  EXPECT_EQ(rules::error_message(error_of(result)), "AI 解释出错了（http_error）。");
}

TEST(GatewayClient, AServerThatNeverAnswersEndsInANetworkErrorWithinTheTimeout) {
  FakeHttpServer silent([](const auto&) { return std::nullopt; });
  const auto started = std::chrono::steady_clock::now();
  const auto result = ai_gateway::chat(config_for(silent), "s", "u", {300, 300});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(std::holds_alternative<rules::Network>(error_of(result)));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(rules::error_message(error_of(result)), "连不上网络：AI 解释要联网。");
}

TEST(GatewayClient, NoServerIsANetworkError) {
  int port = 0;
  {
    FakeHttpServer gone([](const auto&) { return std::nullopt; });
    port = gone.port();
  }
  const auto result = ai_gateway::chat(
      rules::make_config("http://127.0.0.1:" + std::to_string(port), kToken), "s", "u");
  EXPECT_TRUE(std::holds_alternative<rules::Network>(error_of(result)));
}

TEST(GatewayClient, TheTokenFollowsARedirectOnlyOnTheSameHost) {
  FakeHttpServer target(
      [](const auto&) { return FakeHttpServer::response(200, R"({"text":"ok"})"); });
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    const std::string location = target.origin(host) + "/v1/moved";
    FakeHttpServer first([&](const auto&) {
      return FakeHttpServer::response(307, "", "Location: " + location + "\r\n");
    });
    const auto result = ai_gateway::chat(config_for(first), "s", "u");
    ASSERT_TRUE(std::holds_alternative<rules::GatewayReply>(result)) << host;
  }
  const auto requests = target.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);  // another host
  EXPECT_EQ(requests[1].headers.at("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(requests[1].method, "POST");  // 307 keeps the method and body
  EXPECT_EQ(requests[1].body, rules::request_body("s", "u"));
}

TEST(GatewayClient, TooManyRedirectsFail) {
  std::string self;
  FakeHttpServer loop([&](const auto&) {
    return FakeHttpServer::response(302, "", "Location: " + self + "/again\r\n");
  });
  self = loop.origin();
  const auto result = ai_gateway::chat(config_for(loop), "s", "u");
  EXPECT_TRUE(std::holds_alternative<rules::Network>(error_of(result)));
  EXPECT_EQ(loop.requests().size(), 6u);
}

TEST(Explanation, AnAnswerWithProseAroundTheObjectIsShown) {
  FakeHttpServer server([](const auto&) {
    return FakeHttpServer::response(
        200,
        R"({"text":"Here you go:\n{\"term\":\"猫\",\"meaning\":\"cat\",\"accent\":1}\nBye."})");
  });
  zv_core::explain::ExplainRequest request{"猫", "猫がいる。", "B", "ja", ""};
  const auto answer = zorvane::lookup_ai::explain(config_for(server), request);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["result"]["meaning"], "cat");
  EXPECT_EQ(answer["result"]["accent"], "1");
  const auto sent = zv_core::store::parse_json(server.requests().at(0).body).value.value();
  EXPECT_EQ(sent["messages"][0]["content"], zv_core::explain::build_user_message(request));
}

TEST(Explanation, AnAnswerWithoutMeaningIsUnusable) {
  FakeHttpServer server(
      [](const auto&) { return FakeHttpServer::response(200, R"({"text":"{\"term\":\"猫\"}"})"); });
  const auto answer = zorvane::lookup_ai::explain(config_for(server), {"猫", "猫", "", "", ""});
  EXPECT_EQ(zv_core::store::to_compact(answer),
            R"({"ok":false,"error":"AI 这次的回答没法用，再试一次吧。"})");
}

}  // namespace
