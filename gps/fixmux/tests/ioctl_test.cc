// The IOCTL contract of GPD0: as seen by GPS API clients.
#include <thread>

#include "gps/fixmux/tests/fixture.h"

namespace gps::fixmux::testing {
namespace {

using IoctlTest = FixmuxFixture;

// The argument, which holds the call under test, is evaluated before the body runs, so
// GetLastError reads the code that call left. Success gives 0 whatever the last error is. Tests
// clear the last error first, since a failure that sets no code would otherwise show an older one.
DWORD LastErrorOf(BOOL ok) { return ok ? 0 : GetLastError(); }

// A request is matched on function id and exact length together. A record that is longer than
// needed is refused just like a short one, and no refused call may disturb the open client.
TEST_F(IoctlTest, RecordSizesAreExactPerFunction) {
  const DWORD_PTR api = OpenApi();
  const DWORD handle = OpenClient(api);
  ASSERT_NE(handle, 0u);
  uint8_t record[64] = {};
  struct Case {
    WORD function;
    DWORD size;
  };
  // One byte short and one byte long of each function's record, an unknown and a missing id.
  std::vector<Case> cases;
  for (const auto& s : kGpsFunctionSizes) {
    cases.push_back({s.function, s.host_size - 1});
    cases.push_back({s.function, s.host_size + 1});
  }
  cases.push_back({kGpsClose, 28});
  // A length of 12 is right for a close, so these two rows can fail only because of their function
  // ids.
  cases.push_back({7, 12});
  cases.push_back({0, 12});
  for (const Case& c : cases) {
    std::memset(record, 0, sizeof record);
    std::memcpy(record, &c.function, 2);
    // The live handle sits where a close record keeps it. If a close of the wrong length were
    // carried out, the client count after the loop would drop to 0.
    std::memcpy(record + 8, &handle, 4);
    SetLastError(0);
    EXPECT_EQ(LastErrorOf(Call(api, record, c.size)), static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << c.function << "/" << c.size;
  }
  SetLastError(0);
  // Seven bytes end before the handle at offset 8, so not even the part in front of it is
  // complete.
  EXPECT_EQ(LastErrorOf(Call(api, record, 7)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LastErrorOf(Call(api, nullptr, 12)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(fixmux_->ClientCount(), 1u);
  // A 12-byte close closes.
  EXPECT_TRUE(CloseClient(api, handle));
  EXPECT_EQ(fixmux_->ClientCount(), 0u);
  // Not an API open context.
  EXPECT_EQ(LastErrorOf(Call(0x77, record, 12)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// One call record is reused and mended step by step: no result pointer, then a device name, then
// unknown flags, then a bad event. Each call therefore has one thing wrong with it, and the order
// of the steps matters.
TEST_F(IoctlTest, OpenChecksItsArguments) {
  const DWORD_PTR api = OpenApi();
  DWORD handle = 0xDEAD;
  GpsOpenCall call{};
  call.header.function = kGpsOpen;
  EXPECT_EQ(LastErrorOf(Call(api, &call, sizeof call)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  call.result = reinterpret_cast<uintptr_t>(&handle);
  call.device_name = reinterpret_cast<uintptr_t>(u"GPD0:");
  EXPECT_EQ(LastErrorOf(Call(api, &call, sizeof call)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(handle, 0u);  // the result is cleared first
  call.device_name = 0;
  call.flags = 2;
  EXPECT_EQ(LastErrorOf(Call(api, &call, sizeof call)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // An event that is not one of the caller's leaves nothing behind.
  call.flags = 0;
  call.new_location_event = 0x123450;
  // An event that cannot be duplicated is reported as ERROR_OUTOFMEMORY, not as a bad handle or
  // parameter. The client must be gone again and the worker not started.
  EXPECT_EQ(LastErrorOf(Call(api, &call, sizeof call)), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  EXPECT_EQ(fixmux_->ClientCount(), 0u);
  EXPECT_FALSE(fixmux_->WorkerRunning());
}

TEST_F(IoctlTest, EventsAreDuplicatedAndSignalledOnDeviceStateChanges) {
  HANDLE location = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE state = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const DWORD_PTR api = OpenApi();
  const DWORD handle = OpenClient(api, 0, location, state);
  ASSERT_NE(handle, 0u);
  // The driver keeps its own duplicates: the caller may close its handles.
  CloseHandle(location);
  // The device comes up asynchronously after the open, so the state is polled instead of read
  // once.
  ASSERT_TRUE(Eventually([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  // One open client accounts for exactly one driver start.
  EXPECT_EQ(calls_.starts.load(), 1);
  CloseHandle(state);
  EXPECT_TRUE(CloseClient(api, handle));
}

TEST_F(IoctlTest, DeviceStateSignalReachesTheCaller) {
  HANDLE state = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const DWORD_PTR api = OpenApi();
  ASSERT_NE(OpenClient(api, 0, nullptr, state), 0u);
  // The wait is on the caller's own handle. A duplicate refers to the same kernel event, so
  // setting the driver's copy releases this wait.
  EXPECT_EQ(WaitForSingleObject(state, 5000), WAIT_OBJECT_0);
  CloseHandle(state);
}

// A client handle holds a slot number in its low 16 bits, and the bits above tell successive users
// of that slot apart.
TEST_F(IoctlTest, FreedHandleFailsAfterItsSlotIsReused) {
  const DWORD_PTR api = OpenApi();
  const DWORD first = OpenClient(api);
  ASSERT_TRUE(CloseClient(api, first));
  const DWORD second = OpenClient(api);
  ASSERT_NE(second, 0u);
  // Equal low words prove that the slot was reused; without that the check below would only show
  // that an empty slot is refused.
  EXPECT_EQ(first & 0xFFFF, second & 0xFFFF);
  SetLastError(0);
  // If only the slot were compared, this stale handle would close the second client.
  EXPECT_EQ(LastErrorOf(CloseClient(api, first)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(fixmux_->ClientCount(), 1u);
}

TEST_F(IoctlTest, The65536thOpenFailsWithOutOfMemory) {
  fixmux_->Locked([&] {
    auto& handles = fixmux_->Tables().Handles();
    // The table is filled directly, under the lock, because going through real opens would need
    // tens of thousands of clients. Allocate returns 0 once no slot is left, which is also why 0
    // can stand for a failed open.
    while (handles.Allocate(1) != 0) {
    }
  });
  const DWORD_PTR api = OpenApi();
  DWORD error = 0;
  EXPECT_EQ(OpenClient(api, 0, nullptr, nullptr, &error), 0u);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_OUTOFMEMORY));
  // The slots taken above have no clients behind them, so the count shows that the failed open
  // left none either.
  EXPECT_EQ(fixmux_->ClientCount(), 0u);
}

// Clients belong to the GPD0 context they were opened through. Closing that context takes a and b
// and the request of a, while c and its request on the other context stay: three clients become
// one and two requests become one.
TEST_F(IoctlTest, ClosingGpd0ClosesItsClientsAndTheirRequests) {
  const DWORD_PTR api = OpenApi();
  const DWORD_PTR other = OpenApi();
  const DWORD a = OpenClient(api);
  const DWORD b = OpenClient(api);
  const DWORD c = OpenClient(other);
  const DWORD word = 5;
  ASSERT_TRUE(SetParam(api, a, kParamQueueRequest, &word, 4));
  ASSERT_TRUE(SetParam(other, c, kParamQueueRequest, &word, 4));
  EXPECT_EQ(fixmux_->RequestCount(), 2u);
  EXPECT_TRUE(fixmux_->GPD_Close(api));
  ForgetApi(api);
  EXPECT_EQ(fixmux_->ClientCount(), 1u);
  EXPECT_EQ(fixmux_->RequestCount(), 1u);
  fixmux_->Locked([&] {
    EXPECT_EQ(fixmux_->Tables().FindClient(a), nullptr);
    EXPECT_EQ(fixmux_->Tables().FindClient(b), nullptr);
    EXPECT_NE(fixmux_->Tables().FindClient(c), nullptr);
  });
}

TEST_F(IoctlTest, ParametersFollowTheTable) {
  const DWORD_PTR api = OpenApi();
  const DWORD handle = OpenClient(api);
  struct Case {
    DWORD parameter;
    std::vector<DWORD> data;  // empty: null data
    // The size is kept apart from the data so that a row can lie about it: {10, 2} with size 4
    // offers only the first of its two words.
    DWORD size;
    bool ok;
  };
  // The quality rows probe both limits: 1000 and 255 pass, while 0 or 1001 in the first word and
  // 256 in the second are refused. Cancel takes no data at all, a fix mode takes one word and a
  // fix count two. Parameter 9 is unknown.
  const Case cases[] = {
      {kParamQuality, {0, 2}, 8, false},    {kParamQuality, {1001, 2}, 8, false},
      {kParamQuality, {50, 256}, 8, false}, {kParamQuality, {1000, 255}, 8, true},
      {kParamQuality, {10, 2}, 4, false},   {kParamCancelRequests, {1}, 4, false},
      {kParamCancelRequests, {}, 0, true},  {kParamFixMode, {7}, 4, true},
      {kParamFixMode, {}, 4, false},        {kParamFixCount, {12, 3}, 8, true},
      {kParamFixCount, {12}, 4, false},     {kParamQueueRequest, {9}, 3, false},
      {9, {1}, 4, false},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    const BOOL ok = SetParam(api, handle, c.parameter, c.data.empty() ? nullptr : c.data.data(), c.size);
    EXPECT_EQ(ok != FALSE, c.ok) << c.parameter << "/" << c.size;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
  DWORD words[2] = {};
  DWORD size = 8;
  // The refused {10, 2} row came after the accepted {1000, 255}, so reading 1000 and 255 here also
  // shows that a refused set leaves the stored value alone.
  ASSERT_TRUE(GetParam(api, handle, kParamQuality, words, &size));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(words[0], 1000u);
  EXPECT_EQ(words[1], 255u);
  size = 8;
  ASSERT_TRUE(GetParam(api, handle, kParamFixCount, words, &size));
  EXPECT_EQ(words[0], 12u);
  EXPECT_EQ(words[1], 3u);
  size = 4;
  ASSERT_TRUE(GetParam(api, handle, kParamFixMode, words, &size));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(words[0], 7u);
  size = 4;
  // A fix count needs 8 bytes, so a 4-byte buffer makes the call fail instead of getting the first
  // word only.
  EXPECT_FALSE(GetParam(api, handle, kParamFixCount, words, &size));
  size = 8;
  // Queueing a request is an action with no stored value, so it can be set but not read.
  EXPECT_FALSE(GetParam(api, handle, kParamQueueRequest, words, &size));
  // Handle 0 is refused for parameters, although a position query accepts it.
  EXPECT_FALSE(GetParam(api, 0, kParamFixMode, words, &size));
  EXPECT_FALSE(SetParam(api, 0, kParamFixMode, words, 4));
  // Queued requests leave with a cancel or with their client.
  ASSERT_TRUE(SetParam(api, handle, kParamQueueRequest, words, 4));
  EXPECT_EQ(fixmux_->RequestCount(), 1u);
  ASSERT_TRUE(SetParam(api, handle, kParamCancelRequests, nullptr, 0));
  EXPECT_EQ(fixmux_->RequestCount(), 0u);
}

TEST_F(IoctlTest, PositionAndDeviceRecordsByVersionAndSize) {
  const DWORD_PTR api = OpenApi();
  struct Case {
    DWORD version, size;
    bool ok;
  };
  uint8_t position[kGpsPositionSize];
  // Version 1 may come with the short or the long size, version 2 needs the long one, and version
  // 3 is unknown.
  const Case positions[] = {{1, 344, true}, {1, 376, true}, {2, 376, true}, {2, 344, false}, {3, 376, false}};
  for (const Case& c : positions) {
    // The 0xEE fill makes an untouched byte differ from a zero that the call wrote.
    std::memset(position, 0xEE, sizeof position);
    WriteU32(position, c.version);
    WriteU32(position + 4, c.size);
    GpsGetPositionCall call{};
    call.header.function = kGpsGetPosition;
    call.position = reinterpret_cast<uintptr_t>(position);
    call.handle = 0;  // handle 0 is accepted
    EXPECT_EQ(Call(api, &call, sizeof call) != FALSE, c.ok) << c.version << "/" << c.size;
    if (c.ok) {
      // Byte 8 is the lowest byte of the valid-fields word, which follows the version and size
      // words.
      EXPECT_EQ(position[8], 0);  // no valid fields before a fix
    }
    call.flags = 1;
    EXPECT_FALSE(Call(api, &call, sizeof call));
  }

  const DWORD handle = OpenClient(api);
  // The device rows below expect the service and the device to be on, so the worker must have got
  // that far first.
  ASSERT_TRUE(Eventually([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  // The temporary vector lives until the end of this full statement, so its pointer holds for the
  // length of the call. The value 1231 is looked for below, 112 bytes into the status block.
  fixmux_->OnEngineRecord(13, std::vector<DWORD>{1231}.data(), 4);
  uint8_t device[kGpsDeviceSize];
  const Case devices[] = {{1, 216, true}, {1, 332, true}, {2, 332, true}, {2, 216, false}};
  for (const Case& c : devices) {
    std::memset(device, 0xEE, sizeof device);
    WriteU32(device, c.version);
    WriteU32(device + 4, c.size);
    GpsGetDeviceStateCall call{};
    call.header.function = kGpsGetDeviceState;
    call.device = reinterpret_cast<uintptr_t>(device);
    SetLastError(0);
    ASSERT_EQ(Call(api, &call, sizeof call) != FALSE, c.ok) << c.version << "/" << c.size;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      continue;
    }
    EXPECT_EQ(ReadU32(device + kDeviceServiceState), kServiceOn);
    EXPECT_EQ(ReadU32(device + kDeviceDeviceState), kDeviceOn);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(device + kDeviceDriverPrefix)), u"GPS1:");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(device + kDeviceMuxPrefix)), u"COM8:");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(device + kDeviceFriendlyName)), u"Scripted GPS");
    // The version decides here, not the size: the {1, 332} row has room for the status block and
    // still must not get one.
    if (c.version == 2) {
      EXPECT_EQ(ReadU32(device + kDeviceStatusOffset), kStatusNetwork);
      EXPECT_EQ(ReadU32(device + kDeviceStatusOffset + 112), 1231u);
    } else {
      EXPECT_EQ(device[kDeviceStatusOffset], 0xEE);  // version 1 gets no status block
    }
  }
  EXPECT_TRUE(CloseClient(api, handle));
}

TEST_F(IoctlTest, BelowD0OnlyCloseWorks) {
  const DWORD_PTR api = OpenApi();
  const DWORD handle = OpenClient(api);
  ASSERT_TRUE(SetPower(3));
  uint8_t position[kGpsPositionSize] = {};
  // Version and size are made valid so that the power state is the only reason left for a refusal.
  WriteU32(position, 2);
  WriteU32(position + 4, kGpsPositionSize);
  GpsGetPositionCall get{};
  get.header.function = kGpsGetPosition;
  get.position = reinterpret_cast<uintptr_t>(position);
  SetLastError(0);
  // The power state has its own error code, so a caller can tell it from a bad argument.
  EXPECT_EQ(LastErrorOf(Call(api, &get, sizeof get)), static_cast<DWORD>(ERROR_DEVICE_NOT_AVAILABLE));
  // Closing has to work in this state too, or a client that ends while the device is down would
  // keep its entry.
  EXPECT_TRUE(CloseClient(api, handle));
  EXPECT_EQ(fixmux_->ClientCount(), 0u);
  ASSERT_TRUE(SetPower(0));
}

TEST_F(IoctlTest, HandlesWorkOnlyForTheirOwnProcess) {
  const DWORD_PTR mine = OpenApi();
  const DWORD handle = OpenClient(mine);
  ASSERT_NE(handle, 0u);
  // No such process is needed: the scope below makes calls count as coming from this id.
  const DWORD stranger = GetCurrentProcessId() + 1000;
  DWORD_PTR theirs;
  {
    // The context is opened under the stranger's id, so it is the stranger's own. The refusals
    // that follow then come from who owns the client, not from who owns the context.
    platform::devices::ClientCallScope scope(stranger, false);
    theirs = OpenApi();
  }
  uint8_t server[kServerBlockSize] = {};
  WriteU32(server, handle);
  uint8_t security[28] = {};
  WriteU32(security, handle);
  uint8_t time_record[24] = {};
  {
    GpsCloseCall close{};
    close.header.function = kGpsClose;
    close.handle = handle;
    platform::devices::ClientCallScope scope(stranger, false, {{&close, sizeof close}, {server, sizeof server},
                                                               {security, sizeof security},
                                                               {time_record, sizeof time_record}});
    SetLastError(0);
    EXPECT_EQ(LastErrorOf(Call(theirs, &close, sizeof close)), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(LastErrorOf(Ioctl(theirs, IOCTL_GPS_SERVER_BLOCK, server, sizeof server, nullptr, 0)),
              static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(LastErrorOf(Ioctl(theirs, IOCTL_GPS_SECURITY_BLOCK, security, sizeof security, nullptr, 0)),
              static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(LastErrorOf(Ioctl(theirs, IOCTL_GPS_TIME_INJECTION, time_record, sizeof time_record, nullptr, 0)),
              static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // The refused close must have left the client in place.
  EXPECT_EQ(fixmux_->ClientCount(), 1u);
  // Its own process may set them.
  server[12] = 10;
  security[4] = 3;
  EXPECT_TRUE(Ioctl(mine, IOCTL_GPS_SERVER_BLOCK, server, sizeof server, nullptr, 0));
  EXPECT_TRUE(Ioctl(mine, IOCTL_GPS_SECURITY_BLOCK, security, sizeof security, nullptr, 0));
  // The two blocks are stored differently. The server block is kept whole, so byte 12 stays at 12,
  // while the security block loses its leading 4-byte handle, so byte 4 of the record becomes byte
  // 0.
  fixmux_->Locked([&] {
    GpsClient* client = fixmux_->Tables().FindClient(handle);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->server_block[12], 10);
    EXPECT_EQ(client->security_block[0], 3);
  });
  // The handle in the block is still good, so the missing byte alone causes this error; a wrong
  // length and a wrong handle give different codes.
  EXPECT_EQ(LastErrorOf(Ioctl(mine, IOCTL_GPS_SERVER_BLOCK, server, sizeof server - 1, nullptr, 0)),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  WriteU32(server, handle + 1);
  EXPECT_EQ(LastErrorOf(Ioctl(mine, IOCTL_GPS_SERVER_BLOCK, server, sizeof server, nullptr, 0)),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A new client's server block carries the default port.
  fixmux_->Locked([&] {
    GpsClient* client = fixmux_->Tables().FindClient(OpenClient(mine));
    ASSERT_NE(client, nullptr);
    WORD port;
    // The block is an array of bytes, so the port is copied out instead of being read through a
    // WORD pointer, which would need alignment.
    std::memcpy(&port, client->server_block.data() + kServerPortOffset, 2);
    EXPECT_EQ(port, 4911);
  });
}

TEST_F(IoctlTest, DriverRowsNeedADriverAndTheirSizes) {
  const DWORD_PTR api = OpenApi();
  uint8_t in[292] = {};
  SetLastError(0);
  // Lengths are checked before the driver is looked for: with no driver running, a wrong length
  // gives ERROR_INVALID_PARAMETER, and only a right one gets as far as ERROR_SERVICE_NOT_ACTIVE.
  // Control 8 shows the step from 291 to 292 bytes.
  EXPECT_EQ(LastErrorOf(Ioctl(api, IOCTL_GPS_ASSISTANCE_PART, in, 11, nullptr, 0)),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LastErrorOf(Ioctl(api, IOCTL_GPS_CONTROL_8, in, 291, nullptr, 0)),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LastErrorOf(Ioctl(api, IOCTL_GPS_INITIATE_ASSISTANCE, nullptr, 0, nullptr, 0)),
            static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_EQ(LastErrorOf(Ioctl(api, IOCTL_GPS_CONTROL_8, in, 292, nullptr, 0)),
            static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  // A stream driver takes none of them, without an error of its own.
  const DWORD handle = OpenClient(api);
  ASSERT_TRUE(Eventually([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  // A non-zero code is planted so that the 0 read afterwards proves the failing call cleared it.
  SetLastError(87);
  EXPECT_FALSE(Ioctl(api, IOCTL_GPS_ASSISTANCE_VALIDITY, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_TRUE(CloseClient(api, handle));
}

TEST_F(IoctlTest, ChannelEventIsSetAtOnceWhenARecordCameEarlier) {
  const DWORD_PTR api = OpenApi();
  std::vector<uint8_t> record(772);
  // The pattern wraps every 256 bytes, so the last one, at index 771, is 771 - 768 = 3. A shifted
  // or cut copy would not compare equal.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i);
  // The record arrives before an event is registered; it has to be kept for the event and the read
  // that follow.
  fixmux_->OnEngineRecord(24, record.data(), static_cast<DWORD>(record.size()));
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The event handle travels as a 64-bit word, which is why a 4-byte input is refused at the end.
  uint64_t word = reinterpret_cast<uintptr_t>(event);
  ASSERT_TRUE(Ioctl(api, 0x01070044, &word, sizeof word, nullptr, 0));
  // A timeout of 0 does not wait, so the event must have been set within the registering call
  // itself.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  std::vector<uint8_t> out(800, 0xEE);
  DWORD returned = 0;
  SetLastError(0);
  EXPECT_EQ(LastErrorOf(Ioctl(api, 0x01070048, nullptr, 0, out.data(), 771, &returned)),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The buffer is larger than the record: 772 bytes are returned and the byte after them keeps its
  // fill.
  ASSERT_TRUE(Ioctl(api, 0x01070048, nullptr, 0, out.data(), static_cast<DWORD>(out.size()), &returned));
  EXPECT_EQ(returned, 772u);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), out.begin()));
  EXPECT_EQ(out[772], 0xEE);
  // A channel without a record leaves a new event alone; a record later sets it.
  ResetEvent(event);
  ASSERT_TRUE(Ioctl(api, 0x01070064, &word, sizeof word, nullptr, 0));
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  const DWORD words[3] = {1, 2, 3};
  // Record 27 belongs to the channel registered above; the event is set before this call returns,
  // as the zero timeout below requires.
  fixmux_->OnEngineRecord(27, words, sizeof words);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  word = 0x123450;  // not a handle of the caller
  EXPECT_FALSE(Ioctl(api, 0x01070064, &word, sizeof word, nullptr, 0));
  EXPECT_EQ(LastErrorOf(Ioctl(api, 0x01070064, &word, 4, nullptr, 0)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(event);
}

TEST_F(IoctlTest, AssistanceRecordKeepsItsKind) {
  // The record is one leading word for the kind and 780 bytes of data, 784 in all. The last data
  // word starts at 4 + 776 = 780, so the marker there shows that the record came through to its
  // end and was not shifted.
  std::vector<uint8_t> record(4 + 780, 0);
  WriteU32(record.data(), 2);
  WriteU32(record.data() + 4 + 776, 0xABCD);
  fixmux_->OnEngineRecord(23, record.data(), static_cast<DWORD>(record.size()));
  std::vector<uint8_t> out(784);
  ASSERT_TRUE(Ioctl(OpenApi(), 0x01070054, nullptr, 0, out.data(), 784));
  EXPECT_EQ(ReadU32(out.data()), 2u);
  EXPECT_EQ(ReadU32(out.data() + 780), 0xABCDu);
  EXPECT_EQ(ReadU32(out.data() + 4), 0u);
}

TEST_F(IoctlTest, CellIdNeedsAFortyByteAnswer) {
  const DWORD_PTR api = OpenApi();
  uint8_t out[40] = {};
  // 39 bytes is no Cell-ID request: it goes to the driver, and there is none.
  SetLastError(0);
  // With no driver this path gives ERROR_NOT_READY, which also tells it apart from the driver
  // requests that give ERROR_SERVICE_NOT_ACTIVE.
  EXPECT_EQ(LastErrorOf(Ioctl(api, IOCTL_GPS_CELL_ID, nullptr, 0, out, 39)), static_cast<DWORD>(ERROR_NOT_READY));
  std::atomic<bool> done{false};
  std::thread engine([&] {
    SYSTEMTIME utc{};
    utc.wYear = 2026;
    // The fix is repeated every 2 ms because the thread cannot know when the request below begins
    // to wait; a single fix might come too early.
    while (!done) {
      fixmux_->OnCellIdFix(utc, 52.5, 13.25);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  DWORD returned = 0;
  std::memset(out, 0xEE, sizeof out);
  // This must not become an ASSERT: leaving the test here would destroy a thread that is still
  // joinable, which ends the process.
  EXPECT_TRUE(Ioctl(api, IOCTL_GPS_CELL_ID, nullptr, 0, out, 40, &returned));
  done = true;
  engine.join();
  EXPECT_EQ(returned, 40u);
  // The 40 bytes are a 4-byte flag, a 16-byte SYSTEMTIME at 4, the unused bytes at 20 and two
  // 8-byte doubles at 24 and 32.
  CellIdReply reply;
  std::memcpy(&reply, out, sizeof reply);
  EXPECT_EQ(reply.valid, 1u);
  EXPECT_EQ(reply.utc_time.wYear, 2026);
  EXPECT_EQ(reply.unused[0], 0xEE);  // bytes 20 to 23 are not written
  // Both 52.5 and 13.25 are exact in binary, so comparing doubles for equality is sound here.
  EXPECT_EQ(reply.latitude, 52.5);
  EXPECT_EQ(reply.longitude, 13.25);
}

TEST_F(IoctlTest, SerialEmulationAnswersThePortCodes) {
  const DWORD codes[] = {0x1B0004, 0x1B0010, 0x1B0020, 0x1B0028, 0x1B003C, 0x1B0044, 0x1B0054};
  // These codes succeed with no input, no output and no place for a returned size, so their
  // handling has to cope with null pointers.
  for (DWORD code : codes) EXPECT_TRUE(fixmux_->COM_IOControl(1, code, nullptr, 0, nullptr, 0, nullptr)) << code;
  DWORD mask = 0;
  EXPECT_TRUE(fixmux_->COM_IOControl(1, 0x1B002C, nullptr, 0, reinterpret_cast<PBYTE>(&mask), 4, nullptr));
  EXPECT_EQ(mask, 3u);
  uint8_t status[16];
  DWORD returned = 0;
  EXPECT_TRUE(fixmux_->COM_IOControl(1, 0x1B0030, nullptr, 0, status, sizeof status, &returned));
  EXPECT_EQ(returned, sizeof status);  // no SMD7: behind it
  // Any other code reaches the driver only for trusted callers.
  platform::devices::ClientCallScope scope(GetCurrentProcessId() + 1000, false);
  SetLastError(0);
  EXPECT_EQ(LastErrorOf(fixmux_->COM_IOControl(1, 0x1B0099, nullptr, 0, nullptr, 0, nullptr)),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(IoctlTest, ProcessEndNoticeComesOnlyFromTheDeviceManager) {
  const DWORD victim = GetCurrentProcessId() + 1000;
  const DWORD bystander = GetCurrentProcessId() + 2000;
  fixmux_->Locked([&] {
    // The readers are put into the tables directly with made-up owners, since readers opened
    // normally would not belong to two other processes.
    ASSERT_NE(fixmux_->Tables().CreateReader(0, victim), nullptr);
    ASSERT_NE(fixmux_->Tables().CreateReader(0, bystander), nullptr);
  });
  // The notice is four DWORDs, 16 bytes, and its first field holds that size. The third field
  // names the process that ended.
  DEVICE_PSL_NOTIFY notice{16, DLL_PROCESS_EXITING, victim, 0};
  {
    // A client process cannot speak for another process's end.
    platform::devices::ClientCallScope scope(bystander, false, {{&notice, sizeof notice}});
    SetLastError(0);
    // The notice itself is well formed, so the refusal rests on the caller alone, and the count
    // below shows that no reader was dropped.
    EXPECT_EQ(LastErrorOf(fixmux_->COM_IOControl(1, IOCTL_PSL_NOTIFY, reinterpret_cast<PBYTE>(&notice), 16,
                                                 nullptr, 0, nullptr)),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(fixmux_->ReaderCount(), 2u);
  // This call runs outside the scope, so here the notice fails for its length, one byte short.
  EXPECT_FALSE(fixmux_->COM_IOControl(1, IOCTL_PSL_NOTIFY, reinterpret_cast<PBYTE>(&notice), 15, nullptr, 0, nullptr));
  {
    // The second argument is now true, which marks the call as made by the device manager. The
    // notice is the same one that was refused before.
    platform::devices::ClientCallScope scope(victim, true, {{&notice, sizeof notice}});
    EXPECT_TRUE(fixmux_->COM_IOControl(1, IOCTL_PSL_NOTIFY, reinterpret_cast<PBYTE>(&notice), 16, nullptr, 0, nullptr));
  }
  fixmux_->Locked([&] {
    // Readers are dropped by owning process: the one of the process named in the notice is gone,
    // and the bystander's stays.
    ASSERT_EQ(fixmux_->Tables().Readers().Size(), 1u);
    EXPECT_EQ(fixmux_->Tables().Readers().Front()->owner_process, bystander);
  });
}

}  // namespace
}  // namespace gps::fixmux::testing
