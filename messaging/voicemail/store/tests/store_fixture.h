// A private device with its store logged on, the "SMS" store kept in VKD_Global as the message
// list keeps it, and helpers that make messages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/store/message.h"
#include "messaging/voicemail/store/ui_mapi.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Logon(&session_), 1);
    ASSERT_NE(session_.store, nullptr);
    VKD_Global::GetGlobal()->message_store = session_.store;
    cache_ = std::make_unique<UI_MAPI>(session_.store);
  }
  void TearDown() override {
    cache_.reset();
    VKD_Global::GetGlobal()->message_store = nullptr;
    Logoff(&session_);
    VKD_Global::DestroyGlobal();
    platform::msgstore::CloseStore();
    platform::reg::CloseStore();
  }

  // A new message in the special folder `tag`; its entry id.
  std::vector<BYTE> Make(ULONG tag, uint32_t stamp = 0) {
    IMAPIFolder* folder = cache_->OpenSpecialFolder(tag);
    EXPECT_NE(folder, nullptr);
    if (folder == nullptr) return {};
    platform::msgstore::SetNextMessageStamp(stamp);
    IMessage* message = nullptr;
    EXPECT_EQ(folder->CreateMessage(nullptr, 0, &message), S_OK);
    LPSPropValue id = nullptr;
    EXPECT_EQ(GetProperty(message, PR_ENTRYID, &id), 1);
    std::vector<BYTE> bytes(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
    MAPIFreeBuffer(id);
    message->Release();
    return bytes;
  }

  // Number of properties a message holds (PR_ENTRYID and PR_OBJECT_TYPE not counted).
  int PropertyCount(const std::vector<BYTE>& id) {
    IMessage* message = OpenMessage(static_cast<ULONG>(id.size()), id.data());
    if (message == nullptr) return -1;
    ULONG count = 0;
    LPSPropValue values = nullptr;
    message->GetProps(nullptr, 0, &count, &values);
    MAPIFreeBuffer(values);
    message->Release();
    return static_cast<int>(count) - 2;
  }

  platform::testing::TestDevice device_;
  StoreSession session_;
  std::unique_ptr<UI_MAPI> cache_;
};

}  // namespace messaging::voicemail
