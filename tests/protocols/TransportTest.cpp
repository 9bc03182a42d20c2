/*
 * Checks the serial transport pieces on their own. TCOMPacket assembles packets from byte chunks
 * in framed, restart and fill modes. The rest covers the byte conversion helpers, code-page
 * encoding, the defaults and line settings of TComConfig, and TFixedRecord padding. Each case
 * builds its object fresh, so no half-assembled packet or other state carries from one case to the
 * next. Feed passes each chunk to Handle in order and takes GetData after every chunk that
 * completes a packet.
 */
#include <gtest/gtest.h>

#include "protocols/transport/COMHelpers.h"
#include "protocols/transport/COMParser.h"
#include "protocols/transport/CodePages.h"
#include "protocols/transport/FixedRecord.h"
#include "tasks/IntException.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::Hex;

// Feeds the chunks in order; returns the data of every completed packet.
std::vector<TBytes> Feed(TCOMPacket& p, const std::vector<TBytes>& chunks) {
  std::vector<TBytes> out;
  for (const auto& c : chunks)
    if (p.Handle(c.data(), c.size())) out.push_back(p.GetData());
  return out;
}

TEST(COMPacket, FramedModeHuntsResyncsAndSplits) {
  struct Case {
    const char* Name;
    std::vector<TBytes> Chunks;
    std::vector<TBytes> Packets;
  };
  // STX, 3 data bytes, ETX CR: 6 bytes a packet
  const Case cases[] = {
      {"whole", {Hex("02 41 42 43 03 0D")}, {Hex("41 42 43")}},
      {"leading garbage", {Hex("FF 00 13 02 41 42 43 03 0D")}, {Hex("41 42 43")}},
      {"split in three", {Hex("02 41"), Hex("42 43"), Hex("03 0D")}, {Hex("41 42 43")}},
      {"bad end then next", {Hex("02 41 42 43 03 0A"), Hex("02 44 45 46 03 0D")}, {Hex("44 45 46")}},
      {"two in a row", {Hex("02 31 32 33 03 0D"), Hex("02 34 35 36 03 0D")}, {Hex("31 32 33"), Hex("34 35 36")}},
      {"empty chunk", {TBytes{}, Hex("02 41 42 43 03 0D")}, {Hex("41 42 43")}},
  };
  // In "bad end then next" the sixth byte is 0A where 0D is expected, so that packet yields
  // nothing and only the second chunk completes one. In "leading garbage" the bytes before the
  // first 02 are skipped while hunting for the start.
  for (const auto& c : cases) {
    // Start byte 0x02, end sequence 03 0D, total length 6, fill mode off, restart off; rebuilt per
    // case.
    TCOMPacket p(0x02, Hex("03 0D"), 6, false, false);
    EXPECT_EQ(Feed(p, c.Chunks), c.Packets) << c.Name;
  }
  // the rest of a chunk after a bad end is dropped
  TCOMPacket p(0x02, Hex("03 0D"), 6, false, false);
  EXPECT_TRUE(Feed(p, {Hex("02 41 42 43 03 0A 02 44 45 46 03 0D")}).empty());
}

TEST(COMPacket, RestartModeAndFillMode) {
  // with restart, a start byte inside a packet begins a new one
  TCOMPacket r(0x02, Hex("03"), 4, false, true);
  // Traced: 02 opens a packet and 41 is taken. The second 02 restarts it, then 42 43 03 close a
  // 4-byte packet whose data is 42 43.
  EXPECT_EQ(Feed(r, {Hex("02 41 02 42 43 03")}), std::vector<TBytes>{Hex("42 43")});
  TCOMPacket noRestart(0x02, Hex("03"), 4, false, false);
  // Here the second 02 is kept as data, so the fourth byte is 42 instead of the 03 end marker and
  // no packet completes.
  EXPECT_TRUE(Feed(noRestart, {Hex("02 41 02 42 43 03")}).empty());

  // fill mode takes the first 4 bytes of a 6-byte chunk; the next chunk starts a new packet
  TCOMPacket f(0, {}, 4, true, false);
  // Fill mode uses no start or end bytes: a packet is complete once 4 bytes are in, and 05 06 are
  // not carried into the next packet.
  EXPECT_TRUE(f.Handle(Hex("01 02 03 04 05 06").data(), 6));
  EXPECT_EQ(f.GetData(), Hex("01 02 03 04"));
  // Only 2 of the 4 bytes are in so far, so Handle returns false until the next chunk adds the
  // rest.
  EXPECT_FALSE(f.Handle(Hex("07 08").data(), 2));
  EXPECT_TRUE(f.Handle(Hex("09 0A").data(), 2));
  EXPECT_EQ(f.GetData(), Hex("07 08 09 0A"));
  // IncomBytes counts every byte handed in, the dropped 05 06 included: 6 + 2 + 2 = 10.
  EXPECT_EQ(f.IncomBytes(), 10);
}

TEST(BytesHelpers, ConversionsAndHex) {
  EXPECT_EQ(TCOMUtils::BytesToStr(Hex("02 1B")), "02  1B");
  EXPECT_EQ(TCOMUtils::BytesToStr({}), "");
  EXPECT_EQ(TBytesHelper::ToHexStr(Hex("00 FF 7A")), "00  FF  7A");
  // An odd-length string keeps its last digit as a byte of its own, so 0A1 gives 0A 01; an empty
  // string gives no bytes.
  const std::pair<std::string, TBytes> hex[] = {{"0A1", Hex("0A 01")}, {"", {}}, {"FF00", Hex("FF 00")}};
  for (const auto& [text, bytes] : hex) EXPECT_EQ(TBytesHelper::FromHexStr(text), bytes) << text;
  // Lower-case digits, non-hex letters and spaces are all refused with the same message.
  for (const char* bad : {"0a", "G1", "0 1"}) {
    try {
      TBytesHelper::FromHexStr(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Error CreateHexStr");
    }
  }
  // Conversions read little-endian: 78 56 34 12 is 0x12345678, and four FF bytes are a signed -1.
  EXPECT_EQ(TBytesHelper::ToInteger(Hex("78 56 34 12")), 0x12345678);
  EXPECT_EQ(TBytesHelper::ToInteger(Hex("FF FF FF FF")), -1);
  EXPECT_EQ(TBytesHelper::ToWord(Hex("34 12")), 0x1234);
  EXPECT_EQ(TBytesHelper::ToInt64(Hex("01 00 00 00 00 00 00 80")), static_cast<std::int64_t>(0x8000000000000001ull));
  EXPECT_EQ(TBytesHelper::FromInteger(-2), Hex("FE FF FF FF"));
  EXPECT_EQ(TBytesHelper::FromWord(0xABCD), Hex("CD AB"));
  try {
    TBytesHelper::ToInteger(Hex("01 02 03"));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The \"Integer\" type should consist of 4 bytes");
  }
  EXPECT_THROW(TBytesHelper::ToWord(Hex("01")), std::invalid_argument);
  EXPECT_EQ(TBytesHelper::SubBytes(Hex("01 02 03 04"), 1, 2), Hex("02 03"));
  // A count running past the end is clamped: from index 1, asking 5 of 2 bytes yields only 02.
  EXPECT_EQ(TBytesHelper::SubBytes(Hex("01 02"), 1, 5), Hex("02"));
}

TEST(CodePages, EncodeDecodeAndUnknownPages) {
  // Each Cyrillic letter becomes one byte of the chosen code page, so the same word differs
  // between 1251 and 866.
  EXPECT_EQ(TCodePages::Encode("Привіт", 1251), Hex("CF F0 E8 E2 B3 F2"));
  EXPECT_EQ(TCodePages::Encode("Привет", 866), Hex("8F E0 A8 A2 A5 E2"));
  EXPECT_EQ(TCodePages::Encode("Ok і", 866), Hex("4F 6B 20 3F"));  // cp866 has no Ukrainian і
  EXPECT_EQ(TCodePages::Decode(Hex("CF F0 E8 E2 B3 F2"), 1251), "Привіт");
  EXPECT_TRUE(TCodePages::IsSupported(437));
  EXPECT_FALSE(TCodePages::IsSupported(41524));
  try {
    TCodePages::Encode("x", 41524);
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_STREQ(e.what(), "Incorrect value \"CodePage\": \"41524\"(code does exists)");
  }
}

TEST(ComConfig, EnumNamesAndLine) {
  TComConfig c;
  // A default TComConfig is 9600 baud, eight data bits, one stop bit and no parity.
  EXPECT_STREQ(EnumName(c.BaudRate), "br9600");
  EXPECT_STREQ(EnumName(c.DataBits), "dbEight");
  EXPECT_STREQ(EnumName(c.StopBits), "sbOneStopBit");
  EXPECT_STREQ(EnumName(c.ParityBits), "prNone");
  c.BaudRate = TBaudRate::br256000;
  c.DataBits = TDataBits::dbFive;
  // ToLine turns the enums into plain numbers for the port: br256000 becomes 256000 and dbFive
  // becomes 5.
  EXPECT_EQ(c.ToLine().Baud, 256000u);
  EXPECT_EQ(c.ToLine().DataBits, 5);
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

TEST(FixedRecord, FieldsArePaddedByTheirFillAndCheckedForWidth) {
  // Widths 5, 4 and 1 with fills space, zero and zero, so every record is 10 characters.
  static constexpr TFieldLayout CLayout[] = {{"name", 5, ' '}, {"sum", 4, '0'}, {"flag", 1, '0'}};
  struct Case {
    std::string Name, Sum, Flag, Expected;
  };
  const Case cases[] = {
      {"Ab", "12", "1", "Ab   00121"},
      {"", "", "", "     00000"},
      {"Хліб!", "9999", "0", "Хліб!99990"},  // widths count characters, not bytes
  };
  // Traced: "Ab" gets three spaces after it, "12" gets two zeros before it, and "1" fills its
  // width, giving "Ab   00121". Empty values become all fill.
  for (const auto& c : cases) EXPECT_EQ(TFixedRecord::Build(CLayout, {c.Name, c.Sum, c.Flag}), c.Expected);
  EXPECT_EQ(TFixedRecord::Width(CLayout, 3), 10u);
  EXPECT_THROW(TFixedRecord::Build(CLayout, {"Ab", "12345", "1"}), std::logic_error);  // never a shifted record
  // Fewer values than fields are refused as well.
  EXPECT_THROW(TFixedRecord::Build(CLayout, {"Ab", "12"}), std::logic_error);
}

}  // namespace
}  // namespace tavrix
