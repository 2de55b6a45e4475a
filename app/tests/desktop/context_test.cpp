// Where a page comes from decides which page commands it may use: only our own embedded pages
// reach the program's commands, and a local web server only the lookup popup's.

#include "desktop/context.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace zorvane::testing {
namespace {

using shell::PageOrigin;

// The scheme is compared without regard to case and the host must be exactly localhost; user
// names, ports, queries and fragments don't change the answer.
TEST(PageOrigin, OnlyOurSchemeOnLocalhostIsOwnAndOnlyPlainHttpOnLocalhostIsLocalWeb) {
  struct Case {
    std::string_view url;
    PageOrigin origin;
  };
  // Several rows hold the word localhost outside the host: before an @ it is a user name, after a
  // # it is part of the fragment, and with one slash or three it is path. A text that is not a
  // well-formed URL is other even with the right scheme and host, as with a bare space, a broken
  // escape or raw non-ASCII bytes. An escaped letter in the host is not decoded into a match.
  const Case cases[] = {
      {"zorvane://localhost/renderer/manager/index.html", PageOrigin::own},
      {"zorvane://localhost/renderer/card/index.html?x=1#top", PageOrigin::own},
      {"ZORVANE://localhost/renderer/card/index.html", PageOrigin::own},
      {"zorvane://localhost", PageOrigin::own},
      {"zorvane://user@localhost/page", PageOrigin::own},
      {"zorvane://localhost:8080/page", PageOrigin::own},
      {"http://localhost:5173/index.html", PageOrigin::local_web},
      {"http://localhost/", PageOrigin::local_web},
      {"https://localhost/", PageOrigin::other},
      {"zorvane://localhost.example.com/page", PageOrigin::other},
      {"zorvane://evil.com/renderer/manager/index.html", PageOrigin::other},
      {"zorvane://localhost@evil.com/page", PageOrigin::other},
      {"zorvane://evil.com#@localhost/", PageOrigin::other},
      {"zorvane:localhost/page", PageOrigin::other},
      {"zorvane:///localhost/page", PageOrigin::other},
      {"http://[::1]/", PageOrigin::other},
      {"http://127.0.0.1/", PageOrigin::other},
      {"file:///home/user/page.html", PageOrigin::other},
      {"about:blank", PageOrigin::other},
      {"", PageOrigin::other},
      {"localhost/page", PageOrigin::other},
      {"://localhost/", PageOrigin::other},
      {"1zorvane://localhost/", PageOrigin::other},
      {"zorvane://localhost/a b", PageOrigin::other},
      {"zorvane://localhost/%zz", PageOrigin::other},
      {"zorvane://localhost/\xe4\xbd\xa0", PageOrigin::other},
      {"zorvane://local%68ost/page", PageOrigin::other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::classify_page(c.url), c.origin) << c.url;
}

// Ties the two functions together: if page_url built an address that classify_page did not call
// own, the program's pages would lose their commands.
TEST(PageOrigin, OurPagesAddressesAreOurOwn) {
  EXPECT_EQ(shell::page_url("renderer/manager/index.html"),
            "zorvane://localhost/renderer/manager/index.html");
  EXPECT_EQ(shell::classify_page(shell::page_url("renderer/card/index.html")), PageOrigin::own);
}

}  // namespace
}  // namespace zorvane::testing
