// The line API over the RIL proxy, the driver and the simulated modem in this process: the one
// "Cellular Line" device found by its capabilities, the general information in the size protocol
// (a fixed-size record first, then one of the size it asks for) with the modem's identity, the
// driver's error answer, no driver at all, and the handles and arguments refused.
#include "platform/tapi/tapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/testing/testing.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace {

using namespace platform;

// A record of `bytes` bytes with its total size set.
std::vector<uint8_t> Sized(size_t bytes) {
  // Zero-filled, so a field that the call does not write reads as 0.
  std::vector<uint8_t> buffer(bytes);
  const DWORD total = static_cast<DWORD>(bytes);
  // Works for every record here because dwTotalSize is the first member of each.
  std::memcpy(buffer.data(), &total, sizeof total);
  return buffer;
}

// A view into the buffer itself, not a copy; it holds only as long as the buffer is neither
// resized nor destroyed.
template <typename Record>
Record* As(std::vector<uint8_t>& buffer) {
  return reinterpret_cast<Record*>(buffer.data());
}

// A text of the variable part: its size includes the terminator, which must be there.
std::u16string Text(const std::vector<uint8_t>& buffer, DWORD size, DWORD offset) {
  // Tells a text that was not given from an empty one, whose size would be 2 for its terminator.
  if (size == 0) return u"<none>";
  EXPECT_EQ(size % 2, 0u);
  EXPECT_LE(offset + size, buffer.size());
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), buffer.data() + offset, size);
  EXPECT_EQ(text.back(), u'\0');
  text.pop_back();
  return text;
}

class TapiTest : public ril::harness::ProxyLinkTest {
 protected:
  // The application goes first, so its lines end their RIL handles before the base class takes the
  // link down. A test that shuts down by itself must set `app_` to null.
  void TearDown() override {
    if (app_ != nullptr) lineShutdown(app_);
    ProxyLinkTest::TearDown();
  }
  void Initialize() {
    // Asks with 2.0 and expects 2.2 back: the call reports what the host serves, not what was
    // asked.
    DWORD devices = 0, version = kTapiVersion20;
    ASSERT_EQ(lineInitializeEx(&app_, nullptr, nullptr, u"AnswerCall", &devices, &version, nullptr), 0);
    EXPECT_EQ(devices, 1u);
    EXPECT_EQ(version, kTapiVersion22);
  }
  // A failed open is recorded but does not stop the test, and null is returned, so callers that
  // need the line assert on it.
  HLINE Open() {
    HLINE line = nullptr;
    EXPECT_EQ(lineOpen(app_, 0, &line, kTapiVersion20, 0, 0, LINECALLPRIVILEGE_NONE, LINEMEDIAMODE_INTERACTIVEVOICE,
                       nullptr),
              0);
    return line;
  }

  platform::testing::TestDevice device_;
  HLINEAPP app_ = nullptr;
};

// There is no Start() here: versions and capabilities are answered without a driver.
TEST_F(TapiTest, TheCellularLineIsFoundByItsCapabilities) {
  Initialize();
  DWORD version = 0;
  // Set to ones so that the zeroing by the call can be seen.
  LINEEXTENSIONID extension{1, 1, 1, 1};
  EXPECT_EQ(lineNegotiateAPIVersion(app_, 0, kTapiVersion10, kTapiVersion20, &version, &extension), 0);
  EXPECT_EQ(version, kTapiVersion20);
  EXPECT_EQ(extension.dwExtensionID0, 0u);
  // The upper end, 3.0, is above what the host serves, so the answer is cut to 2.2.
  EXPECT_EQ(lineNegotiateAPIVersion(app_, 0, kTapiVersion10, 0x00030000, &version, &extension), 0);
  EXPECT_EQ(version, kTapiVersion22);
  // The fixed part alone: the size it asks for, no name yet.
  auto small = Sized(sizeof(LINEDEVCAPS));
  ASSERT_EQ(lineGetDevCaps(app_, 0, version, 0, As<LINEDEVCAPS>(small)), 0);
  const DWORD needed = As<LINEDEVCAPS>(small)->dwNeededSize;
  // sizeof of the name counts its terminator, as the record does: 14 characters, 28 bytes.
  EXPECT_EQ(needed, sizeof(LINEDEVCAPS) + sizeof(kCellularLineName));
  EXPECT_EQ(As<LINEDEVCAPS>(small)->dwUsedSize, sizeof(LINEDEVCAPS));
  EXPECT_EQ(As<LINEDEVCAPS>(small)->dwLineNameSize, 0u);
  auto caps = Sized(needed);
  ASSERT_EQ(lineGetDevCaps(app_, 0, version, 0, As<LINEDEVCAPS>(caps)), 0);
  const LINEDEVCAPS* c = As<LINEDEVCAPS>(caps);
  EXPECT_EQ(c->dwUsedSize, needed);
  EXPECT_EQ(c->dwStringFormat, STRINGFORMAT_UNICODE);
  EXPECT_EQ(Text(caps, c->dwLineNameSize, c->dwLineNameOffset), u"Cellular Line");
}

TEST_F(TapiTest, TheGeneralInformationIsTheModemsIdentityInTheSizeProtocol) {
  Start();
  Initialize();
  HLINE line = Open();
  ASSERT_NE(line, nullptr);
  // Taken after the open, so that the check below covers only what the query sends.
  const size_t from = modem_->Transcript().size();
  // Exactly the fixed part: the call succeeds and tells the size to ask for, but gives no texts.
  auto fixed = Sized(52);
  ASSERT_EQ(lineGetGeneralInfo(line, As<LINEGENERALINFO>(fixed)), 0);
  EXPECT_TRUE(Sent("AT+CGMI;+CGMM;@v;+RADIOVER;+CGSN", from));
  const LINEGENERALINFO* f = As<LINEGENERALINFO>(fixed);
  EXPECT_EQ(f->dwUsedSize, 52u);
  EXPECT_EQ(f->dwSerialNumberSize, 0u);
  EXPECT_EQ(f->dwSerialNumberOffset, 0u);
  // "Simulated" twice, "SIM-1.0_SIM-1.0", the serial number; each with its terminator.
  const DWORD needed = f->dwNeededSize;
  // The four texts take 52 characters, or 104 bytes, which makes 156 with the fixed part.
  EXPECT_EQ(needed, 52u + 2 * (10 + 10 + 16 + 16));
  // One byte short still gives no texts.
  auto short_by_one = Sized(needed - 1);
  ASSERT_EQ(lineGetGeneralInfo(line, As<LINEGENERALINFO>(short_by_one)), 0);
  EXPECT_EQ(As<LINEGENERALINFO>(short_by_one)->dwManufacturerSize, 0u);
  EXPECT_EQ(As<LINEGENERALINFO>(short_by_one)->dwUsedSize, 52u);

  // Six spare bytes show that dwTotalSize keeps the caller's figure, 162, while the needed and
  // used sizes stay at 156.
  auto whole = Sized(needed + 6);
  ASSERT_EQ(lineGetGeneralInfo(line, As<LINEGENERALINFO>(whole)), 0);
  const LINEGENERALINFO* g = As<LINEGENERALINFO>(whole);
  EXPECT_EQ(g->dwTotalSize, needed + 6);
  EXPECT_EQ(g->dwNeededSize, needed);
  EXPECT_EQ(g->dwUsedSize, needed);
  EXPECT_EQ(Text(whole, g->dwManufacturerSize, g->dwManufacturerOffset), u"Simulated");
  EXPECT_EQ(Text(whole, g->dwModelSize, g->dwModelOffset), u"Simulated");
  EXPECT_EQ(Text(whole, g->dwRevisionSize, g->dwRevisionOffset), u"SIM-1.0_SIM-1.0");
  EXPECT_EQ(Text(whole, g->dwSerialNumberSize, g->dwSerialNumberOffset), u"490154203237518");
  EXPECT_EQ(g->dwSubscriberNumberSize, 0u);
  // The texts must start after the fixed part, or they would overwrite its fields.
  EXPECT_GE(g->dwManufacturerOffset, 52u);

  // One byte less than the fixed part is an error, unlike a record that only lacks room for the
  // texts.
  auto too_small = Sized(51);
  EXPECT_EQ(lineGetGeneralInfo(line, As<LINEGENERALINFO>(too_small)), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(lineClose(line), 0);
}

TEST_F(TapiTest, TheDriversErrorAnswerFailsTheCall) {
  Options options;
  // Makes the modem refuse the identity command, so the line opens normally and only the query
  // fails.
  options.modem = [](modem::Interpreter& m) {
    m.AddRule({"AT+CGMI;", modem::Interpreter::Rule::Kind::kCme, {}, 10, false});
  };
  Start(options);
  Initialize();
  HLINE line = Open();
  auto info = Sized(512);
  EXPECT_EQ(lineGetGeneralInfo(line, As<LINEGENERALINFO>(info)), LINEERR_OPERATIONFAILED);
  // Still the zero from Sized, since the call returns before it writes to the record.
  EXPECT_EQ(As<LINEGENERALINFO>(info)->dwSerialNumberSize, 0u);
}

TEST_F(TapiTest, WithoutADriverTheLineDoesNotOpen) {
  Initialize();
  // A marker value: the check at the end shows that a failed open does not write to `*line`.
  HLINE line = reinterpret_cast<HLINE>(1);
  EXPECT_EQ(lineOpen(app_, 0, &line, kTapiVersion20, 0, 0, LINECALLPRIVILEGE_NONE, 0, nullptr), LINEERR_NODEVICE);
  EXPECT_EQ(line, reinterpret_cast<HLINE>(1));
}

TEST_F(TapiTest, HandlesAndArgumentsThatAreRefused) {
  // 1.0 is below the lowest version served, 1.3.
  DWORD devices = 0, version = 0x00010000;
  HLINEAPP app = nullptr;
  EXPECT_EQ(lineInitializeEx(&app, nullptr, nullptr, u"AnswerCall", &devices, &version, nullptr),
            LINEERR_INCOMPATIBLEAPIVERSION);
  EXPECT_EQ(lineInitializeEx(nullptr, nullptr, nullptr, u"AnswerCall", &devices, &version, nullptr),
            LINEERR_INVALPOINTER);
  LINEINITIALIZEEXPARAMS params{};
  params.dwTotalSize = 8;
  // Needed by the successful call further down; the call right below fails on the record's size
  // before the version is looked at.
  version = kTapiVersion20;
  EXPECT_EQ(lineInitializeEx(&app, nullptr, nullptr, u"AnswerCall", &devices, &version, &params),
            LINEERR_STRUCTURETOOSMALL);
  params.dwTotalSize = sizeof params;
  // The event option is accepted although hEvent is null, because no event is ever signalled.
  params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  ASSERT_EQ(lineInitializeEx(&app_, nullptr, nullptr, u"AnswerCall", &devices, &version, &params), 0);
  EXPECT_EQ(params.dwUsedSize, sizeof params);

  DWORD negotiated = 0;
  LINEEXTENSIONID extension{};
  EXPECT_EQ(lineNegotiateAPIVersion(app_, 1, kTapiVersion10, kTapiVersion20, &negotiated, &extension),
            LINEERR_BADDEVICEID);
  // 3.0..4.0 lies wholly above 2.2, so there is no common version.
  EXPECT_EQ(lineNegotiateAPIVersion(app_, 0, 0x00030000, 0x00040000, &negotiated, &extension),
            LINEERR_INCOMPATIBLEAPIVERSION);
  // The address of a local variable stands for a made-up handle; it is looked up in the table and
  // not followed.
  EXPECT_EQ(lineNegotiateAPIVersion(reinterpret_cast<HLINEAPP>(&negotiated), 0, kTapiVersion10, kTapiVersion20,
                                    &negotiated, &extension),
            LINEERR_INVALAPPHANDLE);
  auto caps = Sized(sizeof(LINEDEVCAPS) - 4);
  EXPECT_EQ(lineGetDevCaps(app_, 0, kTapiVersion20, 0, As<LINEDEVCAPS>(caps)), LINEERR_STRUCTURETOOSMALL);
  // The record is still 4 bytes short, so this also fixes the order of the checks: version before
  // size.
  EXPECT_EQ(lineGetDevCaps(app_, 0, 0x00030000, 0, As<LINEDEVCAPS>(caps)), LINEERR_INCOMPATIBLEAPIVERSION);
  EXPECT_EQ(lineGetDevCaps(app_, 0, kTapiVersion20, 0, nullptr), LINEERR_INVALPOINTER);
  HLINE line = nullptr;
  // The device number is checked before the RIL handle is opened, so this needs no driver and does
  // not give LINEERR_NODEVICE.
  EXPECT_EQ(lineOpen(app_, 2, &line, kTapiVersion20, 0, 0, 0, 0, nullptr), LINEERR_BADDEVICEID);
  auto info = Sized(52);
  EXPECT_EQ(lineGetGeneralInfo(nullptr, As<LINEGENERALINFO>(info)), LINEERR_INVALLINEHANDLE);
  EXPECT_EQ(lineGetGeneralInfo(reinterpret_cast<HLINE>(&info), As<LINEGENERALINFO>(info)), LINEERR_INVALLINEHANDLE);
  EXPECT_EQ(lineClose(nullptr), LINEERR_INVALLINEHANDLE);

  // A shut-down application's lines are closed with it.
  Start();
  // The application was registered before the driver started; only opening a line needs the
  // driver.
  line = Open();
  ASSERT_NE(line, nullptr);
  // The handle is checked first, so the null record is reported only because the line is live.
  EXPECT_EQ(lineGetGeneralInfo(line, nullptr), LINEERR_INVALPOINTER);
  EXPECT_EQ(lineShutdown(app_), 0);
  EXPECT_EQ(lineShutdown(app_), LINEERR_INVALAPPHANDLE);
  // Keeps TearDown from shutting the same application down again.
  app_ = nullptr;
  // `line` now points to a destroyed object; the call may only compare its address with the
  // table's keys.
  EXPECT_EQ(lineGetGeneralInfo(line, As<LINEGENERALINFO>(info)), LINEERR_INVALLINEHANDLE);
  EXPECT_EQ(lineClose(line), LINEERR_INVALLINEHANDLE);
}

}  // namespace
