/*
 * Checks the engine's HTTP text helpers against literal messages: building a request, reading the
 * status code and header values, telling how a body is delimited and whether the message is
 * complete, and extracting the body. The tests share a fixture with its own memory pools. A text
 * that the engine allocates goes back to them through take(), and the teardown requires that no
 * block is still in use. Tables pair an input text with the results expected for it, and the trace
 * names the row that failed.
 */
#include "ims/engine/http.h"

#include <gtest/gtest.h>

#include <string>

#include "ims/engine/tests/pools.h"

namespace {

class HttpTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pools_.ok()); }
  void TearDown() override { EXPECT_EQ(pools_.in_use(), 0u); }
  // Copies the text before freeing it, so the comparison works on a string that outlives the pool
  // block. A null text reads as empty.
  std::string take(char* text) {
    std::string s = text != nullptr ? text : "";
    ovx_u16 e = 0;
    EXPECT_EQ(ovx_port_memfree(pools_.ctx(), text, 0, &e), OVX_SUCCESS);
    return s;
  }
  TestPools pools_;
  ovx_u16 ecode_ = 0;
};

TEST_F(HttpTextTest, RequestLayout) {
  char* out = nullptr;
  // With no headers, credentials or body, just the request line and the blank line remain; no
  // Content-Length is written.
  ASSERT_EQ(ovx_port_form_http_request(pools_.ctx(), "GET", "/x", nullptr, nullptr, nullptr, 0,
                                       nullptr, &out, &ecode_), OVX_SUCCESS);
  EXPECT_EQ(take(out), "GET /x HTTP/1.1\r\n\r\n");

  ovx_header_list_st headers;
  headers.headers.resize(2);
  headers.headers[0].name.text = "Host";
  headers.headers[0].value.text = "xcap.example";
  headers.headers[1].name.text = "Content-Type";
  headers.headers[1].value.text = "application/xml";
  // The realm text passed before the credentials must not show up in the request. The given
  // headers come first, then Authorization, then Content-Length with the 5 bytes of "hello".
  ASSERT_EQ(ovx_port_form_http_request(pools_.ctx(), "PUT", "/doc", "Digest realm=\"r\"",
                                       "Digest username=\"u\"", &headers, 5, "hello", &out,
                                       &ecode_), OVX_SUCCESS);
  EXPECT_EQ(take(out),
            "PUT /doc HTTP/1.1\r\nHost: xcap.example\r\nContent-Type: application/xml\r\n"
            "Authorization: Digest username=\"u\"\r\nContent-Length: 5\r\n\r\nhello");

  // The pointer still holds the text freed above, so the null check proves that a failing call
  // clears it.
  EXPECT_EQ(ovx_port_form_http_request(pools_.ctx(), nullptr, "/x", nullptr, nullptr, nullptr,
                                       0, nullptr, &out, &ecode_), OVX_FAILURE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(HttpTextTest, StatusCode) {
  struct Case { const char* text; ovx_return_t result; int code; };
  // A code may end the line without a reason text, as in the 404 row. In the third row "2x0" is no
  // number, so the search goes on to 301. The two digits of "20" are too few.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", 1, 200},
      {"HTTP/1.1 404\r\n", 1, 404},
      {"HTTP/1.1 2x0 Bad 301 x\r\n", 1, 301},
      {"HTTP/1.1 abc\r\n", 0, 0},
      {"HTTP/1.0 200 OK\r\n", 0, 0},
      {"HTTP/1.1 20", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at -1, so a 0 in the failing rows shows that the call itself wrote it.
    int code = -1;
    EXPECT_EQ(ovx_port_get_http_status_code(pools_.ctx(), &code, c.text, &ecode_), c.result);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(HttpTextTest, HeaderValuesJoinedInOrderWithFolding) {
  // Names match in any letter case and the space after the colon is optional. The folded line
  // stays in its value with its line break, and the "Via" after the blank line is body text that
  // must not be joined.
  const char* msg =
      "HTTP/1.1 200 OK\r\nVia: a\r\nvia: b\r\n c\r\nETag: \"1\"\r\nVIA:d\r\n\r\nVia: body";
  char* value = nullptr;
  ASSERT_EQ(ovx_port_get_http_hdr_value(pools_.ctx(), msg, "Via", &value, &ecode_), OVX_SUCCESS);
  EXPECT_EQ(take(value), "a,b\r\n c,d");
  EXPECT_EQ(ovx_port_get_http_hdr_value(pools_.ctx(), msg, "Server", &value, &ecode_), OVX_FAILURE);
  EXPECT_EQ(value, nullptr);
}

TEST_F(HttpTextTest, BodyTypeAndCompleteness) {
  struct Case { const char* text; int type; ovx_return_t complete; };
  // The type depends on the headers alone, so a text cut before the blank line can still have one
  // while being incomplete. Bytes after a bodiless 204 make it incomplete, and "identity" leaves
  // the decision to Content-Length. The "fff" row announces 4095 bytes but holds far fewer.
  const Case cases[] = {
      {"HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n", OVX_HTTP_BODY_NONE, 1},
      {"HTTP/1.1 204 No Content\r\nServer: x\r\n\r\nextra", OVX_HTTP_BODY_NONE, 0},
      {"HTTP/1.1 100 Continue\r\n", OVX_HTTP_BODY_NONE, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", OVX_HTTP_BODY_CONTENT_LENGTH, 1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", OVX_HTTP_BODY_CONTENT_LENGTH, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", OVX_HTTP_BODY_CONTENT_LENGTH, 1},
      {"HTTP/1.1 200 OK\nContent-Length: 4\n\nabcd", OVX_HTTP_BODY_CONTENT_LENGTH, 1},
      {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\nabcd", OVX_HTTP_BODY_CONTENT_LENGTH, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", OVX_HTTP_BODY_CONTENT_LENGTH, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       OVX_HTTP_BODY_CHUNKED, 1},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", OVX_HTTP_BODY_CHUNKED, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfff\r\nhi\r\n0\r\n\r\n",
       OVX_HTTP_BODY_CHUNKED, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 1\r\n\r\nx",
       OVX_HTTP_BODY_CONTENT_LENGTH, 1},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n", OVX_HTTP_BODY_NONE, 1},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nabc", OVX_HTTP_BODY_UNDELIMITED, 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", OVX_HTTP_BODY_NOT_HTTP11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ovx_port_get_http_body_type(pools_.ctx(), c.text, &ecode_), c.type);
    EXPECT_EQ(ovx_port_check_http_msg(pools_.ctx(), c.text, &ecode_), c.complete);
  }
}

TEST_F(HttpTextTest, Bodies) {
  // The body is returned in place: it points into this string, and a terminator overwrites the "d"
  // after the three announced bytes. The text must therefore be writable and outlive the body.
  std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef";
  ovx_u32 length = 0;
  char* body = nullptr;
  int owned = 0;
  ASSERT_EQ(ovx_port_get_http_body(pools_.ctx(), plain.data(), &length, &body, &owned, &ecode_),
            OVX_SUCCESS);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(std::string(body), "abc");
  EXPECT_EQ(body, plain.data() + plain.find("abc"));

  // The chunk extension ";x=1" is skipped, and the sizes 5 and 6 add up to 11. Joining the chunks
  // needs a new block, so the caller owns this body and frees it.
  std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  ASSERT_EQ(ovx_port_get_http_body(pools_.ctx(), chunked.data(), &length, &body, &owned, &ecode_),
            OVX_SUCCESS);
  EXPECT_EQ(owned, 1);
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(take(body), "hello world");

  // A 304 has no body, which counts as success; the null check also shows that the old pointer is
  // replaced.
  std::string none = "HTTP/1.1 304 Not Modified\r\n\r\n";
  ASSERT_EQ(ovx_port_get_http_body(pools_.ctx(), none.data(), &length, &body, &owned, &ecode_),
            OVX_SUCCESS);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(length, 0u);
}

// A chunk size beyond the text must not make the de-chunker read past its end.
TEST_F(HttpTextTest, DechunkStopsAtTheEndOfTheText) {
  // In order: 0x40 announces 64 bytes where five follow, the data is not followed by a line break,
  // the size is not hexadecimal, and the size needs more than 32 bits. Each gives null, so there
  // is nothing to free.
  const char* cases[] = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\nshort",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffff\r\n",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(ovx_port_dechunk(pools_.ctx(), c, &ecode_), nullptr);
  }
  EXPECT_EQ(ovx_port_parse_chunk_size(nullptr), 0);
  // Digits of either case count: 1 * 256 + 10 * 16 + 15 = 431. A stray "g" spoils the whole size
  // instead of ending it at 1.
  EXPECT_EQ(ovx_port_parse_chunk_size("1aF\r\n"), 0x1AF);
  EXPECT_EQ(ovx_port_parse_chunk_size("1g\r\n"), -1);
}

}  // namespace
