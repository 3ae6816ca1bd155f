// Lists carried by API payloads: clone, free, split and header extraction.
#include <gtest/gtest.h>

#include "ims/runtime/cmn.h"

namespace {

// Plain strings let one EXPECT_EQ cover count, order and content, and print readably on failure.
std::vector<std::string> texts(const ovx_string_list_st& l) {
  std::vector<std::string> out;
  for (const auto& s : l.strings) out.push_back(s.text);
  return out;
}

ovx_header_st header(const char* name, const char* value) { return {{name}, {value}}; }

// Pieces replace their string in place, so order is kept.
TEST(CmnListsTest, SplitsAtEveryComma) {
  // Nothing is trimmed or dropped: "a,b, c" keeps the blank in " c", and the three commas of
  // "a,,b," give four strings, two of them empty. An empty list stays empty and still succeeds.
  const struct {
    std::vector<std::string> in;
    std::vector<std::string> want;
  } cases[] = {
      {{"a,b, c"}, {"a", "b", " c"}},
      {{"x", "100rel,timer"}, {"x", "100rel", "timer"}},
      {{"a,,b,"}, {"a", "", "b", ""}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    ovx_string_list_st l;
    for (const auto& s : c.in) l.strings.push_back({s});
    EXPECT_EQ(ovx_cmn_split_string_list(nullptr, &l), OVX_SUCCESS);
    EXPECT_EQ(texts(l), c.want);
  }
}

// Matching respects case, so "supported" stays behind while both "Supported" headers are taken
// out.
TEST(CmnListsTest, ExtractsHeadersByExactName) {
  ovx_header_list_st h;
  h.headers = {header("Supported", "timer, 100rel"), header("Accept", "application/sdp"),
               header("supported", "path"), header("Supported", "gruu")};
  ovx_string_list_st out;
  // An old entry that must be gone afterwards, as the output is replaced, not extended.
  out.strings.push_back({"stale"});
  EXPECT_EQ(ovx_cmn_extract_hdrs_by_name(nullptr, &h, "Supported", &out), OVX_SUCCESS);
  // Values of both matches are joined in list order and split at commas, with the blank in "
  // 100rel" kept.
  EXPECT_EQ(texts(out), (std::vector<std::string>{"timer", " 100rel", "gruu"}));
  ASSERT_EQ(h.headers.size(), 2u);
  EXPECT_EQ(h.headers[0].name.text, "Accept");
  EXPECT_EQ(h.headers[1].name.text, "supported");

  // A name that is not found still succeeds: the output is emptied and the headers stay as they
  // were.
  EXPECT_EQ(ovx_cmn_extract_hdrs_by_name(nullptr, &h, "Require", &out), OVX_SUCCESS);
  EXPECT_TRUE(out.strings.empty());
  EXPECT_EQ(h.headers.size(), 2u);
}

// An empty source leaves the old destination in place; a filled one replaces it.
TEST(CmnListsTest, CloneFromEmptyLeavesTheDestinationAndFreeEmpties) {
  ovx_u16 ecode = 0;
  ovx_header_list_st src, dst;
  dst.headers = {header("To", "<sip:b@x>")};
  EXPECT_EQ(ovx_cmn_clone_header_list(nullptr, &src, &dst, &ecode), OVX_SUCCESS);
  EXPECT_EQ(dst.headers.size(), 1u);
  src.headers = {header("From", "a"), header("Via", "v")};
  EXPECT_EQ(ovx_cmn_clone_header_list(nullptr, &src, &dst, &ecode), OVX_SUCCESS);
  // Two, not three: the earlier "To" header is gone.
  ASSERT_EQ(dst.headers.size(), 2u);
  EXPECT_EQ(dst.headers[1].value.text, "v");

  ovx_msg_body_list_st body_src, body_dst;
  body_src.content_type.text = "multipart/mixed";
  body_src.bodies.push_back({{"application/sdp"}, {}, "v=0\r\n"});
  // Headers nested in a body must be cloned along with it.
  body_src.bodies[0].headers.headers = {header("Content-ID", "1")};
  EXPECT_EQ(ovx_cmn_clone_msg_body_list(nullptr, &body_src, &body_dst, &ecode), OVX_SUCCESS);
  EXPECT_EQ(body_dst.content_type.text, "multipart/mixed");
  ASSERT_EQ(body_dst.bodies.size(), 1u);
  EXPECT_EQ(body_dst.bodies[0].value, "v=0\r\n");
  EXPECT_EQ(body_dst.bodies[0].headers.headers.size(), 1u);

  ovx_tag_list_st tags_src, tags_dst;
  tags_src.tags.push_back({2, {"To"}, {"abc"}});
  EXPECT_EQ(ovx_cmn_clone_tag_list(nullptr, &tags_src, &tags_dst, &ecode), OVX_SUCCESS);
  EXPECT_EQ(tags_dst.tags.size(), 1u);
  ovx_string_list_st str_src, str_dst;
  str_src.strings.push_back({"x"});
  EXPECT_EQ(ovx_cmn_clone_string_list(nullptr, &str_src, &str_dst, &ecode), OVX_SUCCESS);
  EXPECT_EQ(texts(str_dst), std::vector<std::string>{"x"});

  // Freeing empties the lists but leaves the structures usable, as the checks below read them.
  EXPECT_EQ(ovx_cmn_free_header_list(nullptr, &dst, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_cmn_free_msg_body_list(nullptr, &body_dst, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_cmn_free_tag_list(nullptr, &tags_dst, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_cmn_free_string_list(nullptr, &str_dst, &ecode), OVX_SUCCESS);
  EXPECT_TRUE(dst.headers.empty() && body_dst.bodies.empty() && tags_dst.tags.empty() &&
              str_dst.strings.empty());
  // A null source is an error, unlike the empty one above.
  EXPECT_EQ(ovx_cmn_clone_header_list(nullptr, nullptr, &dst, &ecode), OVX_FAILURE);
}

}  // namespace
