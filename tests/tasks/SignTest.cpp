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
  };
  for (auto [in, out] : cases) EXPECT_EQ(TUtils::MD5Hex(in), out);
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
