// Stream SDP utilities over a call context's stream SDP map.
#include <gtest/gtest.h>

#include <new>

#include "ims/runtime/dbm.h"
#include "ims/runtime/sdp.h"
#include "ims/runtime/tests/runtime_fixture.h"

namespace {

// Builds a codec whose parts can be told apart after a copy. The number is stored in the audio
// block as well, and the attribute line is added whatever the mask says, so a test can check that
// an unmarked attribute is left behind.
ovx_codec_attrib_st codec(ovx_u8 mask, ovx_u8 number, const char* name, const char* line) {
  ovx_codec_attrib_st c;
  c.bit_mask = mask;
  c.codec_number = number;
  c.name.text = name;
  c.audio.bit_mask = 1;
  c.audio.value_01 = number;
  c.attribs.lines.push_back({line});
  return c;
}

class SdpTest : public RuntimeFixture {
 protected:
  // The base class has to run first, because InitClient needs the pool and timer tables and the
  // prepared glb_. The call context can be allocated only once the database manager is
  // initialised.
  void SetUp() override {
    RuntimeFixture::SetUp();
    // An ASSERT inside InitClient leaves only that helper. This wrapper makes its failure end
    // SetUp too, before a call context is requested from a client that is not ready.
    ASSERT_NO_FATAL_FAILURE(InitClient(1, 2));
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &call_id_, &call_, &ecode), OVX_SUCCESS);
    // The fetch and set functions receive no map; they find it through the current call context,
    // so this pointer decides which call they work on.
    glb_.current_call_ctx = call_;
  }
  void TearDown() override {
    ovx_u16 ecode = 0;
    // gtest runs TearDown even when SetUp has failed, so the call context may still be null here.
    if (call_ != nullptr) {
      // The streams go back before the base class shuts the modules down. A test may have emptied
      // the map already, which is fine since an empty map is accepted.
      EXPECT_EQ(ovx_cmn_free_all_stream_sdp(&glb_, &call_->stream_sdp_map, &ecode), OVX_SUCCESS);
      EXPECT_EQ(call_->stream_sdp_map, nullptr);
    }
    RuntimeFixture::TearDown();
  }
  // Adds a stream whose SDPs of the given kinds exist; returns the stream's record.
  ovx_stream_sdp_st* add_stream(ovx_u32 id, std::initializer_list<ovx_u8> kinds) {
    ovx_u16 ecode = 0;
    // The pool hands out raw memory, so the record is constructed in place. The empty braces set
    // its SDP pointers to null, and kinds that are not listed stay that way.
    auto* rec = new (ovx_cmn_memget(&glb_, sizeof(ovx_stream_sdp_st), 0, &ecode)) ovx_stream_sdp_st{};
    // Kinds count from 1 and slots from 0: remote (1) is in sdp[0], local (2) in sdp[1], applied
    // (3) in sdp[2] and committed (4) in sdp[3].
    for (ovx_u8 k : kinds) EXPECT_EQ(ovx_cmn_alloc_internal_sdp(&glb_, &rec->sdp[k - 1], &ecode), OVX_SUCCESS);
    // The stream id is the node's key. From here on the map owns the record, and the returned
    // pointer is valid until the map is freed.
    EXPECT_EQ(ovx_cmn_add_node_to_internal_list(&glb_, &call_->stream_sdp_map, rec, &id, nullptr),
              OVX_SUCCESS);
    return rec;
  }

  ovx_u16 call_id_ = 0;
  ovx_call_ctx_st* call_ = nullptr;
};

TEST_F(SdpTest, FetchByStreamAndKind) {
  ovx_stream_sdp_st* s1 = add_stream(1, {OVX_SDP_KIND_REMOTE, OVX_SDP_KIND_COMMITTED});
  add_stream(2, {OVX_SDP_KIND_LOCAL});
  // The failing rows cover separate reasons: kind 2 is valid but has no SDP in stream 1, kinds 0
  // and 5 lie outside the range 1 to 4, and stream 3 does not exist.
  const struct {
    ovx_u32 id;
    ovx_u8 kind;
    ovx_sdp_stream_st* want;
  } cases[] = {{1, 1, s1->sdp[0]}, {1, 4, s1->sdp[3]}, {1, 2, nullptr}, {1, 0, nullptr},
               {1, 5, nullptr},    {3, 1, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "stream " << c.id << " kind " << int(c.kind));
    // Starts with a valid pointer, so the failing rows show that the function resets the result to
    // null rather than leaving it untouched.
    ovx_sdp_stream_st* got = s1->sdp[0];
    EXPECT_EQ(ovx_cmn_fetch_stream_sdp(&glb_, c.id, c.kind, &got),
              c.want != nullptr ? OVX_SUCCESS : OVX_FAILURE);
    EXPECT_EQ(got, c.want);
  }
  // With no current call there is no map to search, so even a stream and kind that exist must
  // fail.
  glb_.current_call_ctx = nullptr;
  ovx_sdp_stream_st* got = nullptr;
  EXPECT_EQ(ovx_cmn_fetch_stream_sdp(&glb_, 1, 1, &got), OVX_FAILURE);
  glb_.current_call_ctx = call_;
}

TEST_F(SdpTest, SetCodecsReplacesAndCopiesAttributesOnlyWhenMarked) {
  ovx_stream_sdp_st* s = add_stream(7, {OVX_SDP_KIND_LOCAL});
  // A codec that is already there shows that the list is replaced: two entries are expected below,
  // not three.
  s->sdp[1]->codecs.codecs.push_back(codec(OVX_CODEC_ATTRIBS, 9, "OLD", "a=old"));
  ovx_codec_list_st source;
  source.codecs.push_back(codec(OVX_CODEC_NUMBER | OVX_CODEC_ATTRIBS, 97, "AMR", "a=fmtp:97"));
  source.codecs.push_back(codec(OVX_CODEC_NUMBER, 0, "PCMU", "a=ignored"));

  EXPECT_EQ(ovx_cmn_set_stream_codecs(&glb_, 7, OVX_SDP_KIND_LOCAL, &source), OVX_SUCCESS);
  const auto& got = s->sdp[1]->codecs.codecs;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name.text, "AMR");
  EXPECT_EQ(got[0].codec_number, 97);
  EXPECT_EQ(got[0].audio.value_01, 97);
  ASSERT_EQ(got[0].attribs.lines.size(), 1u);
  EXPECT_EQ(got[0].attribs.lines[0].text, "a=fmtp:97");
  EXPECT_EQ(got[1].name.text, "PCMU");
  EXPECT_TRUE(got[1].attribs.lines.empty());

  // That stream's remote SDP is null: nothing changes.
  EXPECT_EQ(ovx_cmn_set_stream_codecs(&glb_, 7, OVX_SDP_KIND_REMOTE, &source), OVX_FAILURE);
  EXPECT_EQ(s->sdp[0], nullptr);
}

TEST_F(SdpTest, MediaParamsCopiedByTheSourceBits) {
  ovx_stream_sdp_st* s = add_stream(3, {OVX_SDP_KIND_APPLIED});
  ovx_sdp_stream_st& dest = *s->sdp[2];
  // This bit is missing from the source, so finding it after the copy shows that the masks are
  // combined and not overwritten.
  dest.bit_mask = 0x80;
  dest.codecs.codecs.push_back(codec(0, 8, "PCMA", ""));
  ovx_sdp_stream_st source;
  source.bit_mask = OVX_SDP_RTCP_ADDR;
  source.rtp.type = 2;
  source.rtp.ipv4 = {10, 0, 0, 1};
  source.rtp.port = 4000;
  source.stream_value = 0xA5A5A5A5;
  source.rtcp.port = 4001;
  source.audio.value_01 = 20;
  source.attribs.lines.push_back({"a=sendrecv"});

  EXPECT_EQ(ovx_cmn_set_stream_media_params(&glb_, 3, OVX_SDP_KIND_APPLIED, &source), OVX_SUCCESS);
  EXPECT_EQ(dest.bit_mask, 0x80 | OVX_SDP_RTCP_ADDR);
  // The RTP address, the stream value and the RTCP port arrive although the source marks just the
  // RTCP address. Audio and attributes have bits of their own and stay empty until those are set,
  // and the codec list is left alone.
  EXPECT_EQ(dest.rtp.port, 4000);
  EXPECT_EQ(dest.rtp.ipv4[3], 1);
  EXPECT_EQ(dest.stream_value, 0xA5A5A5A5u);
  EXPECT_EQ(dest.rtcp.port, 4001);
  EXPECT_EQ(dest.audio.value_01, 0);
  EXPECT_TRUE(dest.attribs.lines.empty());
  ASSERT_EQ(dest.codecs.codecs.size(), 1u);

  // This assignment drops the RTCP bit from the source, yet the destination still has it after the
  // second copy, because bits gather there from call to call.
  source.bit_mask = OVX_SDP_MEDIA_PARAMS | OVX_SDP_ATTRIBS;
  EXPECT_EQ(ovx_cmn_copy_media_params(&glb_, &dest, &source), OVX_SUCCESS);
  EXPECT_EQ(dest.bit_mask, 0x80 | OVX_SDP_RTCP_ADDR | OVX_SDP_MEDIA_PARAMS | OVX_SDP_ATTRIBS);
  EXPECT_EQ(dest.audio.value_01, 20);
  ASSERT_EQ(dest.attribs.lines.size(), 1u);
  EXPECT_EQ(dest.attribs.lines[0].text, "a=sendrecv");
  EXPECT_EQ(ovx_cmn_set_stream_media_params(&glb_, 4, OVX_SDP_KIND_APPLIED, &source), OVX_FAILURE);
}

TEST_F(SdpTest, StreamCapabilityListCloneFindAndFree) {
  ovx_stream_capab_list_st source;
  ovx_stream_capab_st a;
  // The first stream marks its codecs but not its attributes, and the second does the reverse.
  // Both carry both, so the clone shows which bit lets which part through.
  a.bit_mask = OVX_CAPAB_CODECS | OVX_CAPAB_SETTING;
  a.stream_id = 1;
  a.stream_type = 1;
  a.codecs.codecs.push_back(codec(OVX_CODEC_NUMBER, 0, "PCMU", "a=x"));
  a.attribs.lines.push_back({"a=not-marked"});
  a.setting = 5;
  a.audio.value_01 = 30;
  ovx_stream_capab_st b;
  b.bit_mask = OVX_CAPAB_ATTRIBS;
  b.stream_id = 2;
  b.stream_type = 2;
  b.codecs.codecs.push_back(codec(0, 1, "H263", ""));
  b.attribs.lines.push_back({"a=recvonly"});
  source.streams = {a, b};

  ovx_stream_capab_list_st dest;
  ASSERT_EQ(ovx_cmn_clone_stream_codec_list(&glb_, &dest, &source), OVX_SUCCESS);
  ASSERT_EQ(dest.streams.size(), 2u);
  const ovx_stream_capab_st* c1 = ovx_cmn_find_stream_node(&dest, 1);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->bit_mask, OVX_CAPAB_CODECS | OVX_CAPAB_SETTING);
  // The mask is cloned whole, including the setting bit, but the value 5 is not, so a set bit in a
  // clone does not mean the value came with it.
  EXPECT_EQ(c1->setting, 0);
  EXPECT_EQ(c1->audio.value_01, 30);
  ASSERT_EQ(c1->codecs.codecs.size(), 1u);
  EXPECT_TRUE(c1->codecs.codecs[0].attribs.lines.empty());
  EXPECT_TRUE(c1->attribs.lines.empty());
  const ovx_stream_capab_st* c2 = ovx_cmn_find_stream_node(&dest, 2);
  ASSERT_NE(c2, nullptr);
  EXPECT_TRUE(c2->codecs.codecs.empty());
  ASSERT_EQ(c2->attribs.lines.size(), 1u);
  EXPECT_EQ(ovx_cmn_find_stream_node(&dest, 3), nullptr);

  // A destination that is not empty is refused and both stay as they were.
  EXPECT_EQ(ovx_cmn_clone_stream_codec_list(&glb_, &dest, &source), OVX_FAILURE);
  EXPECT_EQ(dest.streams.size(), 2u);
  EXPECT_EQ(source.streams.size(), 2u);

  EXPECT_EQ(ovx_cmn_free_codec_list(&glb_, &dest), OVX_SUCCESS);
  EXPECT_TRUE(dest.streams.empty());
}

TEST_F(SdpTest, KeyedSdpListsReturnEveryBlock) {
  ovx_u16 ecode = 0;
  ovx_internal_node_st* map = nullptr;
  ovx_internal_node_st* list = nullptr;
  ovx_internal_node_st* media = nullptr;
  for (ovx_u32 id = 1; id <= 3; ++id) {
    ovx_sdp_stream_st* sdp = nullptr;
    ASSERT_EQ(ovx_cmn_alloc_internal_sdp(&glb_, &sdp, &ecode), OVX_SUCCESS);
    sdp->codecs.codecs.push_back(codec(OVX_CODEC_ATTRIBS, 0, "PCMU", "a=ptime:20"));
    ASSERT_EQ(ovx_cmn_add_node_to_internal_list(&glb_, &map, sdp, &id, nullptr), OVX_SUCCESS);

    // The payloads differ: the first list holds bare SDPs, this one entries that point to an SDP,
    // and the third capability records. That is why there are three free functions, and a list
    // must go to the one that matches its payload.
    auto* entry = new (ovx_cmn_memget(&glb_, sizeof(ovx_stream_sdp_entry_st), 0, &ecode))
        ovx_stream_sdp_entry_st{id, nullptr};
    ASSERT_EQ(ovx_cmn_alloc_internal_sdp(&glb_, &entry->sdp, &ecode), OVX_SUCCESS);
    entry->sdp->attribs.lines.push_back({"a=inactive"});
    ASSERT_EQ(ovx_cmn_add_node_to_internal_list(&glb_, &list, entry, &id, nullptr), OVX_SUCCESS);

    auto* capab = new (ovx_cmn_memget(&glb_, sizeof(ovx_stream_capab_st), 0, &ecode))
        ovx_stream_capab_st{};
    capab->codecs.codecs.push_back(codec(0, 8, "PCMA", ""));
    ASSERT_EQ(ovx_cmn_add_node_to_internal_list(&glb_, &media, capab, &id, nullptr), OVX_SUCCESS);
  }
  EXPECT_EQ(ovx_cmn_free_stream_sdp_map(&glb_, &map, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_cmn_free_stream_sdp_list(&glb_, &list, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_cmn_free_media_stream_list(&glb_, &media), OVX_SUCCESS);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(media, nullptr);
  // Null and empty inputs are accepted.
  ovx_sdp_stream_st* none = nullptr;
  EXPECT_EQ(ovx_cmn_free_internal_sdp(&glb_, &none, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_cmn_free_stream_sdp_map(&glb_, &map, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_cmn_free_all_stream_sdp(&glb_, &map, &ecode), OVX_SUCCESS);
}

TEST_F(SdpTest, FreeingTheMapReturnsEveryStreamsSdps) {
  add_stream(1, {1, 2, 3, 4});
  add_stream(2, {2});
  ovx_u16 ecode = 0;
  ovx_sdp_stream_st* probe = nullptr;
  // One more SDP can be taken and returned while five others are in use, and freeing it also
  // clears the caller's pointer.
  ASSERT_EQ(ovx_cmn_alloc_internal_sdp(&glb_, &probe, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_cmn_free_internal_sdp(&glb_, &probe, &ecode), OVX_SUCCESS);
  EXPECT_EQ(probe, nullptr);
  EXPECT_EQ(ovx_cmn_free_all_stream_sdp(&glb_, &call_->stream_sdp_map, &ecode), OVX_SUCCESS);
  EXPECT_EQ(call_->stream_sdp_map, nullptr);
  ovx_sdp_stream_st* sdp = nullptr;
  // The call is still current, so the failure comes from the emptied map.
  EXPECT_EQ(ovx_cmn_fetch_stream_sdp(&glb_, 1, 1, &sdp), OVX_FAILURE);
}

}  // namespace
