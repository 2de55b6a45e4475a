/*
 * Runs the gateway client against HTTP servers that live inside the test and hand each request to
 * a lambda, then checks both what the client returned and what the server saw. A call goes from
 * config_for, which joins a server's origin to the test token and certificate, through chat to a
 * variant holding either a reply or an error. Request and connection counts on the server side
 * show that a refused call never went out. The last tests go one layer up, through explain, which
 * turns the reply's text into the JSON answer with its ok field.
 */
#include "lookup/gateway.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "fake_http.hpp"
#include "lookup/explain_jobs.hpp"
#include "lookup/http.hpp"
#include "program/gateway_settings.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace {

using zorvane::testing::FakeHttpServer;
using zorvane::testing::TlsIdentity;
namespace ai_gateway = zorvane::ai_gateway;
namespace rules = zv_core::ai_gateway;

// Shared by config_for and the header checks, so an Authorization header can be compared whole.
constexpr const char* kToken = "zvk_abcdefghijklmnopqrstuvwxyz012345";

// One certificate for the whole program: a key per test would add nothing.
const TlsIdentity* tls() {
  // The process id in the name keeps test programs running at once from writing over each other's
  // file. Being static, the identity is made at the first call and outlives each server that holds
  // the pointer.
  static const TlsIdentity identity(std::filesystem::path(::testing::TempDir()) /
                                    ("zv-gateway-" + std::to_string(getpid()) + ".pem"));
  return &identity;
}

// The certificate file doubles as the list of accepted authorities, since a certificate made for
// the tests is in no system store and the TLS handshake would otherwise fail.
ai_gateway::GatewayConfig config_for(const std::string& origin) {
  ai_gateway::GatewayConfig config = rules::make_config(origin, kToken);
  config.trusted_ca_file = tls()->certificate_file();
  return config;
}

ai_gateway::GatewayConfig config_for(const FakeHttpServer& server) {
  return config_for(server.origin());
}

// Throws std::bad_variant_access if the call succeeded, which fails the test. The reference points
// into the result, so the result must outlive it; a temporary lasts only to the end of the full
// expression.
const rules::GatewayError& error_of(const ai_gateway::ChatResult& result) {
  return std::get<rules::GatewayError>(result);
}

TEST(GatewayClient, BuiltWithoutATokenSendsNothing) {
  const ai_gateway::GatewayConfig built = ai_gateway::load_config();
  // With a real token built in, the next line would call the real gateway, so the test stops here.
  if (!built.token.empty()) GTEST_SKIP() << "this build carries a gateway token";
  EXPECT_TRUE(std::holds_alternative<rules::NoKey>(error_of(ai_gateway::chat(built, "s", "u"))));
  FakeHttpServer server([](const auto&) { return FakeHttpServer::response(200, "{}"); }, tls());
  // A token of spaces alone counts as none, and the zero connections below show it is turned down
  // before a socket is opened.
  const auto result = ai_gateway::chat(rules::make_config(server.origin(), "  "), "s", "u");
  EXPECT_TRUE(std::holds_alternative<rules::NoKey>(error_of(result)));
  EXPECT_EQ(server.connections(), 0u);
}

TEST(GatewayClient, PostsTheBodyWithTheTokenAndReadsTheAnswer) {
  FakeHttpServer server(
      [](const auto&) {
        // The text field is itself JSON inside a JSON string. The client undoes one level of
        // escaping only, so the reply's text is still an object in written form.
        return FakeHttpServer::response(
            200, R"({"text":"{\"meaning\":\"m\"}","provider":"p","model":"x","cost_usd":0.5,)"
                 R"("usage":{"input_tokens":3,"output_tokens":4}})");
      },
      tls());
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
  // Compares with the client's own body builder, so this checks that the body arrives unchanged,
  // not how it is laid out.
  EXPECT_EQ(requests[0].body, rules::request_body("sys", "user"));
}

// An error body in JSON passes its code and message through; a body that is not JSON, like the 502
// here, falls back to the code http_error, which shows up in the user's message.
TEST(GatewayClient, FailedStatusesBecomeGatewayErrors) {
  FakeHttpServer limited(
      [](const auto&) {
        return FakeHttpServer::response(429,
                                        R"({"error":{"code":"rate_limited","message":"wait"}})");
      },
      tls());
  const auto limited_result = ai_gateway::chat(config_for(limited), "s", "u");
  const auto& error = std::get<rules::Gateway>(error_of(limited_result));
  EXPECT_EQ(error.status, 429);
  EXPECT_EQ(error.code, "rate_limited");
  EXPECT_EQ(error.message, "wait");

  FakeHttpServer broken([](const auto&) { return FakeHttpServer::response(502, "Bad Gateway"); },
                        tls());
  const auto result = ai_gateway::chat(config_for(broken), "s", "u");
  EXPECT_EQ(rules::error_message(error_of(result)), "AI 解释出错了（http_error）。");
}

TEST(GatewayClient, AServerThatNeverAnswersEndsInANetworkErrorWithinTheTimeout) {
  FakeHttpServer silent([](const auto&) { return std::nullopt; }, tls());
  const auto started = std::chrono::steady_clock::now();
  const auto result = ai_gateway::chat(config_for(silent), "s", "u", {300, 300});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(std::holds_alternative<rules::Network>(error_of(result)));
  // A coarse bound on purpose: it tells a call that gives up from one that hangs, and leaves room
  // for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(rules::error_message(error_of(result)), "连不上网络：AI 解释要联网。");
}

TEST(GatewayClient, NoServerIsANetworkError) {
  std::string origin;
  {
    // The server lives only to the closing brace; its origin is copied out first, so the call goes
    // to an address that was real but has nobody listening.
    FakeHttpServer gone([](const auto&) { return std::nullopt; }, tls());
    origin = gone.origin();
  }
  const auto result = ai_gateway::chat(config_for(origin), "s", "u");
  EXPECT_TRUE(std::holds_alternative<rules::Network>(error_of(result)));
}

// Scheme, host and port must all match. A missing port means 443 for https, so writing it out
// changes nothing, while http on 443 still differs by scheme. The host is compared whole, not as a
// prefix, and a target with no origin of its own is refused.
TEST(GatewayClient, TheTokenMayFollowOnlyWithinItsOrigin) {
  const struct {
    const char* to;
    bool follows;
  } cases[] = {
      {"https://g.example/v1/other", true},      {"https://g.example:443/v1/chat", true},
      {"https://g.example:8443/v1/chat", false}, {"http://g.example/v1/chat", false},
      {"http://g.example:443/v1/chat", false},   {"https://other.example/v1/chat", false},
      {"https://g.example.evil/v1/chat", false}, {"/relative", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zorvane::http::token_may_follow("https://g.example/v1/chat", c.to), c.follows)
        << c.to;
}

// Without a TLS identity the server's origin is plain http. The refusal is the same NoKey as for a
// missing token, and it comes before any connection, so the token is never sent in the clear.
TEST(GatewayClient, AnAddressThatIsNotHttpsIsNeverCalled) {
  FakeHttpServer plain(
      [](const auto&) { return FakeHttpServer::response(200, R"({"text":"ok"})"); });
  const auto result = ai_gateway::chat(config_for(plain), "s", "u");
  EXPECT_TRUE(std::holds_alternative<rules::NoKey>(error_of(result)));
  EXPECT_EQ(plain.connections(), 0u);
}

// The first server redirects with 307 (method and body kept) to each target in turn.
TEST(GatewayClient, TheTokenFollowsARedirectOnlyToTheSameOrigin) {
  const auto ok = [](const auto&) { return FakeHttpServer::response(200, R"({"text":"ok"})"); };
  FakeHttpServer other_port(ok, tls());
  FakeHttpServer plain(ok);
  // The first server's handler reads this by reference at each request, so it must be set before
  // each call and declared before the server.
  std::string location;
  FakeHttpServer first(
      [&](const FakeHttpServer::Request& request) {
        // Answering every other path with 200 ends the chain when the server redirects to itself.
        if (request.path != "/v1/chat") return FakeHttpServer::response(200, R"({"text":"ok"})");
        return FakeHttpServer::response(307, "", "Location: " + location + "\r\n");
      },
      tls());
  struct Case {
    std::string location;
    const FakeHttpServer* target;
    bool token;
  };
  // The second case reaches the same server and port under another host name: the origin goes by
  // the name written, so the token stays behind although the machine is the same.
  const Case cases[] = {
      {first.origin() + "/v1/moved", &first, true},
      {first.origin("localhost") + "/v1/moved", &first, false},
      {other_port.origin() + "/v1/moved", &other_port, false},
  };
  for (const Case& c : cases) {
    location = c.location;
    const size_t before = c.target->requests().size();
    const auto result = ai_gateway::chat(config_for(first), "s", "u");
    ASSERT_TRUE(std::holds_alternative<rules::GatewayReply>(result)) << c.location;
    const auto requests = c.target->requests();
    // Requests pile up over the cases, hence the count taken before. When the target is the first
    // server it sees the original call and the followed one: 0 becomes 2 in the first case, 2
    // becomes 4 in the second. The other port sees only the followed one.
    ASSERT_EQ(requests.size(), before + (c.target == &first ? 2 : 1)) << c.location;
    const auto& followed = requests.back();
    EXPECT_EQ(followed.path, "/v1/moved");
    EXPECT_EQ(followed.headers.count("authorization"), c.token ? 1u : 0u) << c.location;
    EXPECT_EQ(followed.method, "POST");
    EXPECT_EQ(followed.body, rules::request_body("s", "u"));
  }
  // A step down from https to http is not followed even without the token: the call fails and the
  // plain server sees no connection.
  location = plain.origin() + "/v1/moved";
  const auto refused = ai_gateway::chat(config_for(first), "s", "u");
  EXPECT_TRUE(std::holds_alternative<rules::Network>(error_of(refused)));
  EXPECT_EQ(plain.connections(), 0u);
}

// Whether the length is declared or the body simply runs on, past the cap nothing more is read.
TEST(GatewayClient, AnAnswerPastTheCapIsABadReply) {
  const std::string filler(ai_gateway::kMaxAnswerBytes, 'x');
  struct Case {
    const char* name;
    std::string response;
    bool usable;
  };
  // The JSON around the padding takes 22 bytes and 64 are cut from the filler, so this body ends
  // 42 bytes below the cap.
  const std::string under =
      R"({"text":"ok","pad":")" + filler.substr(0, filler.size() - 64) + R"("})";
  // The last response has no Content-Length, so its body ends only when the connection closes and
  // its size can't be known from the headers.
  const Case cases[] = {
      {"just under the cap", FakeHttpServer::response(200, under), true},
      {"declared length", FakeHttpServer::response(200, under + filler), false},
      {"no length", "HTTP/1.1 200 X\r\nConnection: close\r\n\r\n" + filler + filler + filler,
       false},
  };
  for (const Case& c : cases) {
    FakeHttpServer server([&](const auto&) { return c.response; }, tls());
    const auto result = ai_gateway::chat(config_for(server), "s", "u");
    if (c.usable) {
      EXPECT_TRUE(std::holds_alternative<rules::GatewayReply>(result)) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<rules::GatewayError>(result)) << c.name;
      EXPECT_EQ(rules::error_message(error_of(result)), "AI 这次的回答没法用，再试一次吧。")
          << c.name;
    }
  }
}

TEST(GatewayClient, TooManyRedirectsFail) {
  std::string self;
  FakeHttpServer loop(
      [&](const auto&) {
        return FakeHttpServer::response(302, "", "Location: " + self + "/again\r\n");
      },
      tls());
  // The origin is known only once the server is up, so the handler holds the string by reference
  // and it is filled in before the first call.
  self = loop.origin();
  const auto result = ai_gateway::chat(config_for(loop), "s", "u");
  EXPECT_TRUE(std::holds_alternative<rules::Network>(error_of(result)));
  // The first request and five followed redirects; the sixth redirect ends the call.
  EXPECT_EQ(loop.requests().size(), 6u);
}

// The object is picked out from between the lines of prose, and its accent, sent as the number 1,
// comes back as the string "1".
TEST(Explanation, AnAnswerWithProseAroundTheObjectIsShown) {
  FakeHttpServer server(
      [](const auto&) {
        return FakeHttpServer::response(
            200,
            R"({"text":"Here you go:\n{\"term\":\"猫\",\"meaning\":\"cat\",\"accent\":1}\nBye."})");
      },
      tls());
  zv_core::explain::ExplainRequest request{"猫", "猫がいる。", "B", "ja", ""};
  const auto answer = zorvane::lookup_ai::explain(config_for(server), request);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["result"]["meaning"], "cat");
  EXPECT_EQ(answer["result"]["accent"], "1");
  const auto sent = zv_core::json::parse_json(server.requests().at(0).body).value();
  EXPECT_EQ(sent["messages"][0]["content"], zv_core::explain::build_user_message(request));
}

// The transport and the JSON are both fine here; only the meaning is absent. Comparing the whole
// compact string also fixes the order of the fields and that no result goes along with the error.
TEST(Explanation, AnAnswerWithoutMeaningIsUnusable) {
  FakeHttpServer server(
      [](const auto&) { return FakeHttpServer::response(200, R"({"text":"{\"term\":\"猫\"}"})"); },
      tls());
  const auto answer = zorvane::lookup_ai::explain(config_for(server), {"猫", "猫", "", "", ""});
  EXPECT_EQ(zv_core::json::to_compact(answer),
            R"({"ok":false,"error":"AI 这次的回答没法用，再试一次吧。"})");
}

}  // namespace
