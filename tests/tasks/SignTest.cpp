#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tasks/JSONTools.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

namespace tavrix {
namespace {

TEST(MD5Hex, Rfc1321Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(TUtils::MD5Hex(in), out);
  // lengths around the 56-byte padding boundary and whole blocks
  const std::pair<size_t, const char*> lengths[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},  {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {120, "5f61c0ccad4cac44c75ff505e1f1e537"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
  };
  for (auto [n, out] : lengths) EXPECT_EQ(TUtils::MD5Hex(std::string(n, 'a')), out) << n;
  // UTF-8 bytes of the text are hashed: "Ї" is D0 87
  EXPECT_EQ(TUtils::MD5Hex("\xD0\x87"), TUtils::MD5Hex(std::string("\xD0\x87", 2)));
}

TEST(CheckSign, KnownPacket) {
  // sign = md5hex(md5hex(packet with the sign text removed) + salt), worked out apart from this code:
  //   md5hex({"dt":"1","sign":""}) = 7f14943cfc6907e2d7a5742096b7002e
  //   md5hex(that + "1")           = d6e553e24c4f592507879bf752284820
  const std::string sign = "d6e553e24c4f592507879bf752284820";
  const std::string packet = R"({"dt":"1","sign":")" + sign + R"("})";
  EXPECT_TRUE(TTavTasks::CheckSign(packet, "1", sign));
  EXPECT_FALSE(TTavTasks::CheckSign(packet, "2", sign));  // other salt
  std::string upper = sign;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(TTavTasks::CheckSign(packet, "1", upper));  // case-sensitive
  EXPECT_FALSE(TTavTasks::CheckSign(packet, "1", ""));
  // the sign text is removed wherever it stands
  const std::string sign2 = TUtils::MD5Hex(TUtils::MD5Hex(R"({"dt":"1","sign":"","x":""})") + "1");
  const std::string twice = R"({"dt":"1","sign":")" + sign2 + R"(","x":")" + sign2 + R"("})";
  EXPECT_TRUE(TTavTasks::CheckSign(twice, "1", sign2));
}

TEST(SignCommand, StampsSignsAndVerifies) {
  const TDateTime t{2026, 12, 13, 10, 0, 0, 5};
  const std::string packet =
      R"({"sign":"old","ver":4,"dt":"x","source":"POS","device":"FP1","tag":1,"type":1,)"
      R"("fiscal":{"casher":"Ірина","cpwd":"1","task":1,"receipt":{"sum":1.50,"rows":[]}}})";
  const std::string signed1 = TUtils::SignCommand(packet, t);
  const std::string signed2 = TUtils::SignCommand(packet, t);
  EXPECT_EQ(signed1, signed2);  // same packet, same millisecond: same sign

  const TJson o = TJson::parse(signed1);
  // "dt" and "sign" move to the end, "sign" last
  auto it = o.end();
  --it;
  EXPECT_EQ(it.key(), "sign");
  --it;
  EXPECT_EQ(it.key(), "dt");
  EXPECT_EQ(o["dt"], "20261213100000005");
  EXPECT_EQ(o.begin().key(), "ver");
  const std::string sign = o["sign"];
  // worked out apart from this code for the compact text with "dt" stamped and "sign" empty
  EXPECT_EQ(sign, "fb158a9c8ddda3761c5f585e94f58d89");

  // the executor's check accepts it and the parser reads it
  EXPECT_TRUE(TTavTasks::CheckSign(signed1, "20261213100000005", sign));
  const TIncomeTavTask task = TTavTasks::ParseIncomeJSON(signed1);
  EXPECT_TRUE(TTavTasks::CheckSign(signed1, task.DT, task.Sign));

  // any byte changed outside the sign breaks it
  std::string tampered = signed1;
  tampered.replace(tampered.find("1.5"), 3, "9.5");
  EXPECT_FALSE(TTavTasks::CheckSign(tampered, "20261213100000005", sign));
  EXPECT_NE(TJSONTools::ToJSON(TJson::parse(TUtils::SignCommand(tampered, t))["sign"]), "\"" + sign + "\"");

  // another millisecond, another sign
  const TDateTime t2{2026, 12, 13, 10, 0, 0, 6};
  EXPECT_NE(TJson::parse(TUtils::SignCommand(packet, t2))["sign"], sign);

  EXPECT_THROW(TUtils::SignCommand("[1]", t), EIntException);
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

TEST(Base64, Rfc4648VectorsBothWaysAndBadText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\x00\xFE", 3), "/wD+"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(TUtils::Base64Encode(plain), coded);
    EXPECT_EQ(TUtils::Base64Decode(coded), plain) << coded;
  }
  EXPECT_EQ(TUtils::Base64Decode("Zm9v\r\nYmFy"), "foobar");  // line breaks are skipped
  for (const char* bad : {"Zm9", "Zm9*", "Z===", "Zm=v", "===="}) EXPECT_FALSE(TUtils::Base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace tavrix
