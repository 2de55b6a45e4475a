// Answers handed into the page: only large ones, under the bridge's ids, in ASCII, and only
// texts that hold one JSON value and nothing else.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "desktop/page_reply.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::shell {
namespace {

// The value as the first element of an array large enough to be handed into the page.
std::string large(const std::string& value) {
  return "[" + value + ",\"" + std::string(kPageReplyMinSize, 'x') + "\"]";
}

TEST(PageReply, OnlyAnswersOfTheThresholdSizeAreHandedIntoThePage) {
  const std::string prefix = "[\"", suffix = "\"]";
  const size_t filler = kPageReplyMinSize - prefix.size() - suffix.size();
  const std::string just_below = prefix + std::string(filler - 1, 'a') + suffix;
  const std::string at = prefix + std::string(filler, 'a') + suffix;
  EXPECT_FALSE(page_reply_text("ab-1", just_below));
  EXPECT_EQ(page_reply_text("ab-1", at), at);
}

TEST(PageReply, WritesTheJsonTextInAscii) {
  const std::vector<std::pair<std::string, std::string>> table{
      {R"([1,-2.5e3,true,false,null,{}])", R"([1,-2.5e3,true,false,null,{}])"},
      {" {\"a\" : [ ] }\n", " {\"a\" : [ ] }\n"},
      {"[\"単語\",\"𠮷😀\",\"a\u2028b\u2029\",\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\"]",
       R"(["\u5358\u8a9e","\ud842\udfb7\ud83d\ude00","a\u2028b\u2029","\"\\\/\b\f\n\r\t\u0001"])"},
  };
  for (const auto& [text, written] : table) {
    SCOPED_TRACE(text);
    EXPECT_EQ(page_reply_text("ab-1", large(text)), large(written));
  }
}

// Card text that tries to end the string and call something stays one string.
TEST(PageReply, CardTextThatLooksLikeScriptStaysInItsString) {
  for (const std::string hostile : {"\"),alert(1)//", "\"}),alert(1),({\"", "</script>\u2028"}) {
    SCOPED_TRACE(hostile);
    const std::string text = zv_core::json::to_compact(zv_core::Json::array({hostile}));
    const auto written = page_reply_text("x", large(text));
    ASSERT_TRUE(written);
    const auto parsed = zv_core::json::parse_json(*written);
    ASSERT_TRUE(parsed) << *written;
    EXPECT_EQ((*parsed)[0], zv_core::Json::array({hostile}));
  }
}

TEST(PageReply, RefusesWhatNoJsonValueHoldsAndIdsTheBridgeNeverMakes) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"x", "[1](alert(1))"}, {"x", "[1],alert(1)"}, {"x", "alert`1`"},
      {"x", "[\"a\"+x]"},     {"x", "\"open"},       {"x", "[\"a\nb\"]"},
      {"x", "[\"\\x41\"]"},   {"x", "[\"a\\"},       {"x", ""},
      {"x", " \n"},           {"x", "[1]\u2028"},    {"", "1"},
      {"a b", "1"},           {"a\"", "1"},          {std::string(65, 'a'), "1"},
  };
  const std::string padding(kPageReplyMinSize, ' ');
  for (const auto& [id, text] : table) {
    SCOPED_TRACE(id + " " + text);
    EXPECT_FALSE(page_reply_text(id, text + padding));
  }
  EXPECT_TRUE(page_reply_text(std::string(64, 'a'), "1" + padding));
}

// Our own writer's answers: a small one stays text; from the threshold on, whether it grew past
// one chunk or not, it is a sealed file holding exactly the text written.
// Writes `size` bytes in pieces of all sizes, some past the room a reply starts with; answers the
// text written.
std::string write_pieces(ReplyText& reply, size_t size) {
  std::string written;
  for (size_t i = 0; written.size() < size; ++i) {
    const std::string piece = std::to_string(i) + std::string(997 + i % 5 * 30'000, 'a' + i % 26);
    const std::string part = piece.substr(0, size - written.size());
    reply.piece_done(std::copy(part.begin(), part.end(), reply.room(part.size())));
    written += part;
  }
  return written;
}

TEST(ReplyText, ALargeAnswerBecomesASealedFileOfExactlyItsText) {
  for (const size_t size : {size_t{100}, kPageReplyMinSize, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    ReplyText reply;
    const std::string expected = write_pieces(reply, size);
    auto finished = reply.finish();
    ASSERT_TRUE(finished);
    if (size < kPageReplyMinSize) {
      EXPECT_EQ(std::get<std::string>(*finished), expected);
      continue;
    }
    const auto& file = std::get<std::shared_ptr<const ReplyFile>>(*finished);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->length(), size);
    EXPECT_EQ(file->text(), expected);
    EXPECT_TRUE(fcntl(file->fd(), F_GET_SEALS) & F_SEAL_WRITE);
    // One NUL after the text, and nothing more.
    char end[2] = {'x', 'x'};
    EXPECT_EQ(pread(file->fd(), end, sizeof end, static_cast<off_t>(size)), 1);
    EXPECT_EQ(end[0], '\0');
  }
}

// A memory file that stops growing after its first chunk (here the file size limit): what went
// into it is read back, and the whole answer goes back with the message.
TEST(ReplyText, AFileThatCannotGrowGivesTheWholeTextBackInMemory) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = original;
  limited.rlim_cur = (1 << 20) + (1 << 19);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  ReplyText reply;
  const std::string expected = write_pieces(reply, size_t{3} << 20);
  auto finished = reply.finish();

  setrlimit(RLIMIT_FSIZE, &original);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_TRUE(finished);
  const std::string* text = std::get_if<std::string>(&*finished);
  ASSERT_TRUE(text);
  EXPECT_TRUE(*text == expected);
}

}  // namespace
}  // namespace zorvane::shell
