// The field-test pages from synthetic records: the display rules, the value lists, the cause
// tables, the Ec/No formula, the text fields and records of any size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radio/tools/radiodiag/engine.h"
#include "radio/tools/radiodiag/pages.h"

namespace {

using radiodiag::RowNames;
using radiodiag::RowValues;
using radiodiag::SignalInfo;

// A record of `size` zero bytes with helpers to set its mask bits and fields.
struct Rec {
  // The size must be at least 4, because Bit reads and rewrites the mask held in the first four
  // bytes.
  explicit Rec(uint32_t size) : bytes(size, 0) {}
  // Adds one presence bit and keeps the others, so calls can be chained. `bit` must be below 32
  // for the shift to be defined.
  Rec& Bit(uint32_t bit) {
    uint32_t mask;
    std::memcpy(&mask, bytes.data(), 4);
    mask |= 1u << bit;
    std::memcpy(bytes.data(), &mask, 4);
    return *this;
  }
  // Stores a 32-bit field and marks it present. The offset counts from the start of the record,
  // mask included, and is not checked: off + 4 must not pass the size given to the constructor.
  Rec& Word(uint32_t off, uint32_t value, uint32_t bit) {
    std::memcpy(bytes.data() + off, &value, 4);
    return Bit(bit);
  }
  // Copies at most 16 characters and writes no terminator. A shorter text ends at the zero bytes
  // the record started with, so writing it over a longer one would leave the old tail.
  Rec& Text(uint32_t off, const std::string& text, uint32_t bit) {
    std::memcpy(bytes.data() + off, text.data(), std::min<size_t>(text.size(), 16));
    return Bit(bit);
  }
  std::vector<uint8_t> bytes;
};

// The value of the row named `name` on `page`.
std::u16string ValueOf(int page, const std::u16string& name, const std::vector<std::vector<uint8_t>>& records,
                       const SignalInfo& signal = {}) {
  std::vector<std::span<const uint8_t>> spans(records.begin(), records.end());
  auto names = RowNames(page);
  auto values = RowValues(page, spans, signal);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return values.at(i);
  }
  ADD_FAILURE() << "no row";
  return u"?";
}

// Keeps only the low byte of each UTF-16 unit, so it suits ASCII text only.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(RadiodiagPages, EveryPageHasItsRowsAndMenu) {
  // Indexed by page number, so page 13 has 60 rows. Adding or moving a page means changing this
  // table and the page numbers in the other tests together.
  const size_t rows[] = {20, 8, 18, 5, 19, 21, 39, 14, 20, 5, 39, 42, 26, 60, 19, 13, 13, 10, 20, 30, 11};
  for (int p = 0; p < radiodiag::kPageCount; ++p) {
    EXPECT_EQ(RowNames(p).size(), rows[p]) << p;
    EXPECT_EQ(radiodiag::PageOfCommand(radiodiag::Page(p).command), p);
    // RecordSize answers 0 for a code it doesn't know, as for 160 below, so this proves that the
    // pages ask only for known records.
    for (uint32_t code : radiodiag::Page(p).codes) EXPECT_GT(radiodiag::RecordSize(code), 0u);
  }
  EXPECT_EQ(radiodiag::PageOfCommand(1124), 5);
  EXPECT_EQ(radiodiag::PageOfCommand(1125), 3);
  EXPECT_EQ(radiodiag::PageOfCommand(1120), -1);
  EXPECT_EQ(radiodiag::Page(8).header, u"L3RRC");
  EXPECT_EQ(radiodiag::Page(20).menu, u"3G Downlink Transport Format Combination");
  EXPECT_EQ(RowNames(0)[4], u"RSSI");
  EXPECT_EQ(RowNames(0)[11], u"RX Quality");
  EXPECT_EQ(RowNames(11)[21], u"UARFCN 2");
  EXPECT_EQ(RowNames(11).back(), u"PSC 20");
  EXPECT_EQ(radiodiag::RecordSize(138), 408u);
  EXPECT_EQ(radiodiag::RecordSize(157), 48u);
  EXPECT_EQ(radiodiag::RecordSize(159), 52u);
  EXPECT_EQ(radiodiag::RecordSize(160), 0u);
}

TEST(RadiodiagPages, AZeroedRecordShowsNotAvailableButTheFixedRows) {
  SignalInfo signal{u"19", 3};
  for (int p = 0; p < radiodiag::kPageCount; ++p) {
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t code : radiodiag::Page(p).codes) records.emplace_back(radiodiag::RecordSize(code), 0);
    std::vector<std::span<const uint8_t>> spans(records.begin(), records.end());
    auto names = RowNames(p);
    auto values = RowValues(p, spans, signal);
    ASSERT_EQ(values.size(), names.size());
    for (size_t i = 0; i < values.size(); ++i) {
      if (p == 0 && names[i] == u"RSSI") {
        EXPECT_EQ(values[i], u"19");
      } else if (p == 0 && names[i] == u"RX Quality") {
        EXPECT_EQ(values[i], u"3");
      } else if (p == 2 && names[i] == u"GPRS Attach") {
        EXPECT_EQ(values[i], u"ON");
      } else {
        EXPECT_EQ(values[i], u"<N/A>") << p << " " << Narrow(names[i]);
      }
    }
  }
}

TEST(RadiodiagPages, CauseRowsPickTheirClassTable) {
  // A cause without an entry of its own takes the unspecified text of its class, a block of 16
  // values: 35 lies in 32 to 47 and shows "Resources unavailable, unspecified", while 34 has its
  // own text. 200 has neither, and 0xFFFFFFFF prints as a signed number.
  struct Case {
    uint32_t value;
    const char* text;
  } cases[] = {
      {2, "2: Normal, unspecified"},
      {16, "16: Normal call clearing"},
      {31, "31: Normal, unspecified"},
      {48, "48: Service or option not available, unspecified"},
      {34, "34: No circuit/channel available"},
      {35, "35: Resources unavailable, unspecified"},
      {100, "100: Conditional IE error"},
      {112, "112: Interworking, unspecified"},
      {160, "160: ILLEGAL_COMMAND"},
      {200, "200: <Unknown>"},
      {222, "222: FAILURE_NOT_OFF_HOOK"},
      {0xFFFFFFFF, "-1: <Unknown>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(radiodiag::CauseText(true, c.value)), c.text) << c.value;
    EXPECT_EQ(Narrow(ValueOf(0, u"Last call release cause", {Rec(220).Word(216, c.value, 17).bytes})), c.text);
  }
  EXPECT_EQ(radiodiag::CauseText(false, 16), u"<N/A>");
}

TEST(RadiodiagPages, EnumerationsShowTheirEntryOrUnknown) {
  // The band at offset 192 depends on bit 14 alone. A number without an entry, such as 4 or 7, is
  // still printed, while setting bit 13 instead hides the field.
  EXPECT_EQ(ValueOf(0, u"Band", {Rec(220).Word(192, 1, 14).bytes}), u"1: DCS");
  EXPECT_EQ(ValueOf(0, u"Band", {Rec(220).Word(192, 7, 14).bytes}), u"7: <Unknown>");
  EXPECT_EQ(ValueOf(0, u"Band", {Rec(220).Word(192, 4, 14).bytes}), u"4: <Unknown>");
  EXPECT_EQ(ValueOf(0, u"Band", {Rec(220).Word(192, 1, 13).bytes}), u"<N/A>");
  EXPECT_EQ(ValueOf(0, u"Channel In Use", {Rec(220).Word(196, 5, 15).bytes}), u"5: Searching");
  EXPECT_EQ(ValueOf(3, u"FDDQoffset", {Rec(24).Word(16, 8, 3).bytes}), u"8: 0 dB");
  EXPECT_EQ(ValueOf(3, u"FDDGPRSQoffset", {Rec(24).Word(20, 15, 4).bytes}), u"15: 28 dB");
  // The same number 12 means -62 dBm in this row and -64 dBm in the next, so the two rows can't
  // share one value list.
  EXPECT_EQ(ValueOf(3, u"Qsearch_P", {Rec(24).Word(8, 12, 1).bytes}), u"12: -62 dBm");
  EXPECT_EQ(ValueOf(3, u"Qsearch_I", {Rec(24).Word(4, 12, 0).bytes}), u"12: -64 dBm");
  EXPECT_EQ(ValueOf(2, u"Slot Combination", {Rec(84).Word(80, 4, 16).bytes}), u"4: 3R2T");
  EXPECT_EQ(ValueOf(2, u"RLC: Downlink Coding Scheme", {Rec(84).Word(32, 13, 7).bytes}), u"13: MCS9");
  EXPECT_EQ(ValueOf(8, u"RRC Message ID 10", {Rec(84).Word(80, 63, 1).bytes}),
            u"63: UTRAN_MOBILITY_INFORMATION_FAILURE_MSG");
  EXPECT_EQ(ValueOf(7, u"SpreadingFactor", {Rec(92).Word(8, 255, 1).bytes}), u"255: none");
  EXPECT_EQ(ValueOf(7, u"SpreadingFactor", {Rec(92).Word(8, 7, 1).bytes}), u"7: SF 512");
  // The uplink TTI row reads through the CRC-length list.
  EXPECT_EQ(ValueOf(14, u"TTI FMT 2", {Rec(80).Word(60, 4, 5).bytes}), u"4: 24");
  // AMR: one channel mode in both rows; 254 and 255 are the code sets' own values.
  Rec amr(32);
  // The channel mode is at offset 4 and the four code sets follow at 8 to 20, with bits 0 to 4 in
  // the same order. 254 hides a set, 255 is printed in hexadecimal, and 9 has no entry.
  amr.Word(4, 1, 0).Word(8, 7, 1).Word(12, 254, 2).Word(16, 255, 3).Word(20, 9, 4);
  EXPECT_EQ(ValueOf(1, u"Uplink Channel Mode", {amr.bytes}), u"1: AMR HR");
  EXPECT_EQ(ValueOf(1, u"Downlink Channel Mode", {amr.bytes}), u"1: AMR HR");
  EXPECT_EQ(ValueOf(1, u"Active Code Set0 (ACS0)", {amr.bytes}), u"7: CodecBitRate_12_2");
  EXPECT_EQ(ValueOf(1, u"Active Code Set1 (ACS1)", {amr.bytes}), u"<N/A>");
  EXPECT_EQ(ValueOf(1, u"Active Code Set2 (ACS2)", {amr.bytes}), u"0xFF: CodecBitRate_Invalid");
  EXPECT_EQ(ValueOf(1, u"Active Code Set3 (ACS3)", {amr.bytes}), u"9: <Unknown>");
  // GPRS: 254 is "not available" for the BEP rows and the LQ mode.
  Rec gprs(84);
  gprs.Word(44, 254, 10).Word(48, 254, 11).Word(52, 17, 12).Word(56, 2, 13);
  EXPECT_EQ(ValueOf(2, u"EGPRS: BEP period", {gprs.bytes}), u"<N/A>");
  EXPECT_EQ(ValueOf(2, u"EGPRS: LQ measurement mode", {gprs.bytes}), u"<N/A>");
  EXPECT_EQ(ValueOf(2, u"EGPRS: MEAN_BEP", {gprs.bytes}), u"17");
  gprs.Word(48, 3, 11);
  EXPECT_EQ(ValueOf(2, u"EGPRS: LQ measurement mode", {gprs.bytes}), u"3: LINK_QUALITY_MEASUREMENT_MODE_3");
}

TEST(RadiodiagPages, RealEcNoFollowsItsFormula) {
  // A zero in either factor would make the divisor zero, so no value is shown; a false first
  // argument hides the result whatever the numbers are.
  EXPECT_EQ(radiodiag::RealEcNo(true, 10, 0, 5), u"<N/A>");
  EXPECT_EQ(radiodiag::RealEcNo(true, 10, 5, 0), u"<N/A>");
  EXPECT_EQ(radiodiag::RealEcNo(false, 10, 5, 5), u"<N/A>");
  // 10 log10((100 - 0.1406*2*3) / (0.1406*2*9)).
  EXPECT_EQ(Narrow(radiodiag::RealEcNo(true, 100, 2, 3)), "15.930629");
  // At or below the noise term there is no logarithm to show.
  EXPECT_EQ(radiodiag::RealEcNo(true, 0, 2, 3), u"<N/A>");
  Rec wcdma(92);
  // 100 at offset 40 is the measured value, 2 at 32 the plain factor and 3 at 36 the one that is
  // squared in the divisor. Swapping the last two would change the result.
  wcdma.Word(40, 100, 6).Word(32, 2, 4).Word(36, 3, 5);
  EXPECT_EQ(Narrow(ValueOf(7, u"RealECNO", {wcdma.bytes})), "15.930629");
  Rec dch(116);
  // The + 8 picks the third word of each array. Records are taken by position, so the empty ones
  // around this record keep it in second place.
  dch.Word(92 + 8, 100, 4).Word(44 + 8, 2, 2).Word(68 + 8, 3, 3);
  EXPECT_EQ(Narrow(ValueOf(10, u"Monitor ECNO 3", {{}, dch.bytes, {}})), "15.930629");
  EXPECT_EQ(ValueOf(10, u"Active ECNO 3", {{}, dch.bytes, {}}), u"<N/A>");
  dch.Word(44 + 8, 0, 2);
  EXPECT_EQ(ValueOf(10, u"Monitor ECNO 3", {{}, dch.bytes, {}}), u"<N/A>");
}

TEST(RadiodiagPages, TextFieldsAndHexadecimalIds) {
  Rec gsm(220);
  // The 16 characters fill the field at 156 and leave no terminator, so the reader has to stop at
  // the field's width. Bit 5 marks a neighbour present without giving it any text.
  gsm.Text(8, "1A2B", 1).Text(156, "ABCDEFGHIJKLMNOP", 11).Word(4, 7, 0).Text(56, "-80", 4).Bit(5);
  gsm.bytes[172] = 'Q';  // the next field right after the full text
  gsm.Word(188, 30, 13).Word(152, 1, 10);
  // The text is read as hexadecimal and shown in decimal: 0x1A2B = 4096 + 2560 + 32 + 11 = 6699.
  EXPECT_EQ(ValueOf(0, u"LAC", {gsm.bytes}), u"6699");
  EXPECT_EQ(ValueOf(0, u"Last registered network", {gsm.bytes}), u"ABCDEFGHIJKLMNOP");
  EXPECT_EQ(ValueOf(0, u"ARFCN", {gsm.bytes}), u"007");
  EXPECT_EQ(ValueOf(0, u"NCell Info1", {gsm.bytes}), u"-80 dbm");
  EXPECT_EQ(ValueOf(0, u"NCell Info2", {gsm.bytes}), u"");
  EXPECT_EQ(ValueOf(0, u"Periodic Location Update value", {gsm.bytes}), u"30 (min)");
  EXPECT_EQ(ValueOf(0, u"Frequency Hopping", {gsm.bytes}), u"Active");
  EXPECT_EQ(ValueOf(0, u"LAC", {Rec(220).Bit(1).bytes}), u"");
  Rec wcdma(92);
  wcdma.Text(76, "FFFF", 12);
  EXPECT_EQ(ValueOf(7, u"CellID", {wcdma.bytes}), u"65535");
  // Ten hexadecimal digits don't fit in 32 bits, and the value stays at the largest one,
  // 0xFFFFFFFF.
  wcdma.Text(76, "FFFFFFFFFF", 12);
  EXPECT_EQ(ValueOf(7, u"CellID", {wcdma.bytes}), u"4294967295");
  // Other pages append their unit after any text.
  EXPECT_EQ(ValueOf(4, u"ServingRSSI", {Rec(188).Bit(1).bytes}), u" dBm");
  EXPECT_EQ(ValueOf(4, u"NeighborECNO_4", {Rec(188).Text(124 + 48, "-7", 22).bytes}), u"-7 dB");
}

TEST(RadiodiagPages, ReselectionEventInformationDependsOnTheEvent) {
  // Three arrays of ten words start at 4, 44 and 84, and bits 0, 1 and 2 each cover a whole array.
  // Event n takes word n - 1 of all three, so event 2 reads offsets 8, 48 and 88.
  Rec r(124);
  r.Word(4, 3, 0).Word(44, 1, 1).Word(84, 2, 2);        // event 1: inter freq end, success
  r.Word(8, 1, 0).Word(48, 0, 1).Word(88, 2, 2);        // event 2: intra end, failure, cell barred
  r.Word(12, 5, 0).Word(52, 0, 1).Word(92, 7, 2);       // event 3: inter RAT end, GSM BCCH not found
  r.Word(16, 0, 0).Word(56, 42, 1).Word(96, 0xFFFFFFFF, 2);  // event 4: a start, raw numbers
  EXPECT_EQ(ValueOf(19, u"EVENT 1", {r.bytes}), u"3: Inter Freq Reselection End");
  EXPECT_EQ(ValueOf(19, u"INFO 11", {r.bytes}), u"1: Success");
  // The stored reason 2 is hidden because event 1 succeeded; for the failed event 2 the same
  // number is shown as a reason.
  EXPECT_EQ(ValueOf(19, u"INFO 12", {r.bytes}), u"<N/A>");
  EXPECT_EQ(ValueOf(19, u"INFO 21", {r.bytes}), u"0: Failure");
  EXPECT_EQ(ValueOf(19, u"INFO 22", {r.bytes}), u"2: Cell Barred");
  EXPECT_EQ(ValueOf(19, u"INFO 32", {r.bytes}), u"7: GSM BCCH Not Found");
  // A start has no result or reason to name, so both words print as signed numbers.
  EXPECT_EQ(ValueOf(19, u"INFO 41", {r.bytes}), u"42");
  EXPECT_EQ(ValueOf(19, u"INFO 42", {r.bytes}), u"-1");
}

TEST(RadiodiagPages, NeighbourPageShowsTwentyTwoAndTwentyValues) {
  Rec a(92), b(92);
  // Value n of a record lies at offset 4 * n: the 22nd at 88, the 20th at 80. The 42 rows are 22
  // values of the first record and 20 of the second.
  a.Word(4, 10700, 0).Word(8, 11, 1).Word(88, 99, 2);
  b.Word(4, 10800, 0).Word(80, 55, 2).Word(88, 66, 2);
  std::vector<std::span<const uint8_t>> spans{a.bytes, b.bytes};
  auto names = RowNames(11);
  auto values = RowValues(11, spans, {});
  ASSERT_EQ(values.size(), 42u);
  EXPECT_EQ(values[0], u"10700");
  EXPECT_EQ(values[1], u"11");
  // The first record's 22nd value stands in the row named "UARFCN 2".
  EXPECT_EQ(names[21], u"UARFCN 2");
  EXPECT_EQ(values[21], u"99");
  EXPECT_EQ(values[22], u"10800");
  EXPECT_EQ(values[41], u"55");  // the second record's 20th value; its 22nd is not shown
  for (const auto& v : values) EXPECT_NE(v, u"66");
}

TEST(RadiodiagPages, SignalQualityGivesRssiAndRxQuality) {
  auto record = [](uint32_t mask, int32_t strength, int32_t minimum, uint32_t ber) {
    std::vector<uint8_t> r(32, 0);
    // Word 1 is the mask, words 2 and 3 are the strength and its minimum, and word 5 is the bit
    // error rate.
    uint32_t words[8] = {32, mask, static_cast<uint32_t>(strength), static_cast<uint32_t>(minimum), 0, ber, 0, 0};
    std::memcpy(r.data(), words, 32);
    return r;
  };
  // The strength counts steps of 2 above the minimum: (-75 + 113) / 2 = 19, and -60 below gives
  // 26.5, cut to 26. The rate 15 is not a listed step, so the quality is 99.
  auto s = record(0xB, -75, -113, 15);
  SignalInfo info = radiodiag::ParseSignalQuality(s.data(), 32);
  EXPECT_EQ(info.rssi, u"19");
  EXPECT_EQ(info.rx_quality, 99u);
  // Only these exact rates map to a quality, which is their index in the list: 57 gives 2.
  const uint32_t steps[] = {14, 28, 57, 113, 226, 453, 905, 1810};
  for (uint32_t i = 0; i < 8; ++i) {
    s = record(0x8, 0, 0, steps[i]);
    info = radiodiag::ParseSignalQuality(s.data(), 32);
    EXPECT_EQ(info.rx_quality, i);
    EXPECT_EQ(info.rssi, u"<Unknown>");
  }
  // Without the bit error rate's bit it counts as 0: not one of the steps.
  s = record(0x2, -60, -113, 14);
  info = radiodiag::ParseSignalQuality(s.data(), 32);
  EXPECT_EQ(info.rx_quality, 99u);
  EXPECT_EQ(info.rssi, u"26");
  EXPECT_EQ(radiodiag::ParseSignalQuality(s.data(), 6).rssi, u"<Unknown>");
  EXPECT_EQ(ValueOf(0, u"RX Quality", {Rec(220).bytes}, info), u"99");
}

TEST(RadiodiagPages, ShortRecordsAndStrayMaskBitsStayInside) {
  // A record cut after its mask claims every field: each row outside it shows "<N/A>".
  for (int p = 0; p < radiodiag::kPageCount; ++p) {
    std::vector<uint8_t> cut{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'A'};
    std::vector<std::span<const uint8_t>> spans(3, std::span<const uint8_t>(cut));
    auto values = RowValues(p, spans, {});
    for (size_t i = 0; i < values.size(); ++i) {
      // These two rows take their values from the signal quality and not from the record.
      if (p == 0 && (i == 4 || i == 11)) continue;
      if (p == 2 && i == 0) continue;
      if (values[i] == u"<N/A>") continue;
      // Only fields at offset 4 fit: the first word.
      EXPECT_NE(values[i].find(u"1"), std::u16string::npos) << p << " " << i << " " << Narrow(values[i]);
    }
  }
  std::vector<std::span<const uint8_t>> none;
  // Without a single record the page still gives all its 60 rows.
  EXPECT_EQ(RowValues(13, none, {}).size(), 60u);
}

}  // namespace
