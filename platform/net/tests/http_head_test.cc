// The internet library's reader of an HTTP answer's head: where the head ends, the status line and
// the fields, and heads of every kind of wrong.
#include "platform/net/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::net::HttpHeadLength;
using platform::net::ParseHttpHead;

TEST(HttpHead, LengthEndsAtTheBlankLine) {
  EXPECT_EQ(HttpHeadLength(""), 0u);
  EXPECT_EQ(HttpHeadLength("HTTP/1.1 200 OK\r\nA: b\r\n"), 0u);
  EXPECT_EQ(HttpHeadLength("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), 25u);
  EXPECT_EQ(HttpHeadLength("HTTP/1.0 200 OK\n\nbody"), 17u);
  EXPECT_EQ(HttpHeadLength("HTTP/1.1 200 OK\r\n\r"), 0u);
}

TEST(HttpHead, StatusAndFieldsAreRead) {
  const auto head = ParseHttpHead(
      "HTTP/1.1 201 Created\r\nContent-Type: text/html\r\ncontent-length:  42 \r\nX-Empty:\r\n\r\n");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 201);
  EXPECT_EQ(head->content_length, 42u);
  ASSERT_NE(head->Field("CONTENT-TYPE"), nullptr);
  EXPECT_EQ(*head->Field("content-type"), "text/html");
  ASSERT_NE(head->Field("X-Empty"), nullptr);
  EXPECT_EQ(*head->Field("X-Empty"), "");
  EXPECT_EQ(head->Field("Location"), nullptr);
  const auto bare = ParseHttpHead("HTTP/1.0 404\n\n");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->status, 404);
  EXPECT_FALSE(bare->content_length.has_value());
  // The same length twice is one length.
  EXPECT_EQ(ParseHttpHead("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n")->content_length, 7u);
}

TEST(HttpHead, WrongHeadsAreRefused) {
  const std::string wrong[] = {
      "",
      "\r\n\r\n",
      "HTTP/2 200 OK\r\n\r\n",
      "HTTP/1.1 20 OK\r\n\r\n",
      "HTTP/1.1 2000 OK\r\n\r\n",
      "HTTP/1.1 099 OK\r\n\r\n",
      "HTTP/1.1 2x0 OK\r\n\r\n",
      "HTTP/1.x 200 OK\r\n\r\n",
      "ICY 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nno colon\r\n\r\n",
      "HTTP/1.1 200 OK\r\n: no name\r\n\r\n",
      "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 9999999999999999999\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n",
      std::string("HTTP/1.1 200 OK\r\nA: \0\r\n\r\n", 25),
  };
  for (const std::string& head : wrong) {
    EXPECT_FALSE(ParseHttpHead(head).has_value()) << head;
  }
}

}  // namespace
