/*
 * Checks TJSONTools, the helpers that read typed values out of nlohmann::json objects, parse and
 * pretty-print text, write compact JSON and mask secret values in log text. Readers take the
 * object, a key, whether the key is required, and a default. A failed read throws EParceException,
 * and ParseError captures its Message for comparison. Tests that read decimal strings switch
 * LC_NUMERIC through TNumericLocale. DeclareSecretKey changes state held by TJSONTools itself, so
 * the masking test expects its key to be undeclared when it starts.
 */
#include "tasks/JSONTools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "LocaleGuard.h"

namespace tavrix {
namespace {

using J = TJSONTools;

// Parses test text; a typo in a literal throws nlohmann's own parse error, not an EParceException.
TJson Obj(const char* text) { return TJson::parse(text); }

// Runs fn and returns the message of the EParceException it throws, or "<no error>" when it
// returns normally, so a missing throw shows as a readable mismatch; any other exception
// propagates and fails the test.
template <typename F>
std::string ParseError(F&& fn) {
  try {
    fn();
  } catch (const EParceException& e) {
    return e.Message();
  }
  return "<no error>";
}

TEST(JSONToolsReaders, StringsAcceptAnyScalar) {
  // Every scalar kind is read as text: numbers in the library's printed form (1.50 becomes 1.5)
  // and booleans as true.
  const TJson o = Obj(R"({"s":"abc","i":42,"d":1.50,"b":true,"n":null,"o":{"x":1},"u":"\u0422"})");
  EXPECT_EQ(J::ParseString(o, "s", true), "abc");
  EXPECT_EQ(J::ParseString(o, "i", true), "42");
  EXPECT_EQ(J::ParseString(o, "d", true), "1.5");
  EXPECT_EQ(J::ParseString(o, "b", true), "true");
  EXPECT_EQ(J::ParseString(o, "u", true), "\xD0\xA2");
  EXPECT_EQ(J::ParseString(o, "missing", false, "dflt"), "dflt");
  // null counts as a missing key
  EXPECT_EQ(J::ParseString(o, "n", false, "dflt"), "dflt");
  // A required null fails like a missing key; the place is empty because the key name is already
  // in the message.
  EXPECT_EQ(ParseError([&] { J::ParseString(o, "n", true); }), "-> Can't find key \"n\"");
  EXPECT_EQ(ParseError([&] { J::ParseString(o, "missing", true); }), "-> Can't find key \"missing\"");
  // An object where a string is expected puts the key in the place and reports the wanted kind and
  // the value's compact text after From.
  EXPECT_EQ(ParseError([&] { J::ParseString(o, "o", true); }),
            "o-> Invalid structure: \"string\" \r\nFrom: \"{\"x\":1}\"");
}

TEST(JSONToolsReaders, Integers) {
  struct Case {
    const char* Json;
    std::int64_t Expected;  // used when Error is empty
    const char* Error;
  };
  // Whole-valued numbers and digit strings with an optional sign are accepted. A fraction, spaces,
  // an empty string, a boolean, an array or a value above 2147483647 fails, and the value is
  // quoted as the library prints it (1e300 as 1e+300).
  const Case cases[] = {
      {R"({"v":7})", 7, ""},
      {R"({"v":7.0})", 7, ""},
      {R"({"v":"7"})", 7, ""},
      {R"({"v":"-12"})", -12, ""},
      {R"({"v":"+12"})", 12, ""},
      {R"({"v":2147483647})", 2147483647, ""},
      {R"({"v":7.5})", 0, "v-> Invalid integer value \"7.5\""},
      {R"({"v":"x"})", 0, "v-> Invalid integer value \"x\""},
      {R"({"v":"7.0"})", 0, "v-> Invalid integer value \"7.0\""},
      {R"({"v":" 7"})", 0, "v-> Invalid integer value \" 7\""},
      {R"({"v":""})", 0, "v-> Invalid integer value \"\""},
      {R"({"v":true})", 0, "v-> Invalid integer value \"true\""},
      {R"({"v":[1]})", 0, "v-> Invalid integer value \"[1]\""},
      {R"({"v":2147483648})", 0, "v-> Invalid integer value \"2147483648\""},
      {R"({"v":1e300})", 0, "v-> Invalid integer value \"1e+300\""},
  };
  for (const auto& c : cases) {
    const TJson o = Obj(c.Json);
    // *c.Error tests the first character, so an empty Error selects the success branch.
    if (*c.Error) {
      EXPECT_EQ(ParseError([&] { J::ParseInt(o, "v", true); }), c.Error) << c.Json;
    } else {
      EXPECT_EQ(J::ParseInt(o, "v", true), c.Expected) << c.Json;
    }
  }
  // 9007199254740993 is 2^53 + 1, which no double can hold, so this passes only if the value is
  // read without a round trip through double.
  EXPECT_EQ(J::ParseInt64(Obj(R"({"v":9007199254740993})"), "v", true), 9007199254740993);
  EXPECT_EQ(J::ParseInt(Obj("{}"), "v", false, -5), -5);
  // A value outside the given range fails with the same invalid-integer text as one that cannot be
  // parsed.
  EXPECT_EQ(ParseError([&] { J::ParseIntRange(Obj(R"({"v":256})"), "v", true, 0, 0, 255); }),
            "v-> Invalid integer value \"256\"");
}

TEST(JSONToolsReaders, DoublesFromNumbersIgnoreLocaleButStringsFollowIt) {
  // JSON numbers read the same in every locale, but numeric strings are read with the current
  // LC_NUMERIC separator: under C a comma fails, and under the comma locale a dot fails.
  const TJson o = Obj(R"({"n":1.5,"dot":"1.5","comma":"1,5","bad":"1.5x","e":"2.5e2"})");
  {
    test::TNumericLocale loc("C");
    EXPECT_DOUBLE_EQ(J::ParseDouble(o, "n", true), 1.5);
    EXPECT_DOUBLE_EQ(J::ParseDouble(o, "dot", true), 1.5);
    EXPECT_DOUBLE_EQ(J::ParseDouble(o, "e", true), 250);
    EXPECT_EQ(ParseError([&] { J::ParseDouble(o, "comma", true); }), "comma-> Invalid double value \"1,5\"");
    // Trailing characters after a valid number make the whole string invalid.
    EXPECT_EQ(ParseError([&] { J::ParseDouble(o, "bad", true); }), "bad-> Invalid double value \"1.5x\"");
  }
  {
    test::TNumericLocale loc(test::CommaLocale);
    TAVRIX_REQUIRE_LOCALE(loc);
    EXPECT_DOUBLE_EQ(J::ParseDouble(o, "n", true), 1.5);
    EXPECT_DOUBLE_EQ(J::ParseDouble(o, "comma", true), 1.5);
    EXPECT_EQ(ParseError([&] { J::ParseDouble(o, "dot", true); }), "dot-> Invalid double value \"1.5\"");
  }
  // An absent optional key returns the given default.
  EXPECT_DOUBLE_EQ(J::ParseDouble(Obj("{}"), "v", false, 2.25), 2.25);
}

TEST(JSONToolsReaders, StrToFloatRejectsWhatIsNotADecimal) {
  const std::pair<const char*, bool> cases[] = {
      {"12", true}, {"-0.5", true}, {".5", true}, {"5.", true}, {" 3.1 ", true}, {"1e3", true},
      {"", false},  {".", false},   {"-", false}, {"inf", false}, {"nan", false}, {"0x10", false},
      {"1e", false}, {"1.2.3", false}, {"1e999", false},
  };
  // The separator is passed explicitly. Surrounding spaces are allowed, but an empty string, a
  // lone point or sign, inf, nan, hex, a dangling exponent, two points or an exponent out of range
  // all yield nullopt.
  for (auto [text, ok] : cases) EXPECT_EQ(J::StrToFloat(text, '.').has_value(), ok) << text;
}

TEST(JSONToolsReaders, BooleansObjectsArrays) {
  // ParseBool accepts real booleans and the strings true and false in any letter case; any other
  // text fails.
  const TJson o = Obj(R"({"t":true,"ts":"TRUE","f":"False","x":"yes","o":{},"a":[1],"s":"str"})");
  EXPECT_TRUE(J::ParseBool(o, "t", true));
  EXPECT_TRUE(J::ParseBool(o, "ts", true));
  // The default true is ignored because the key is present.
  EXPECT_FALSE(J::ParseBool(o, "f", true, true));
  EXPECT_EQ(ParseError([&] { J::ParseBool(o, "x", true); }), "x-> Invalid boolean");

  EXPECT_NE(J::ParseObject(o, "o", true), nullptr);
  // An absent optional object yields nullptr rather than an error.
  EXPECT_EQ(J::ParseObject(o, "missing", false), nullptr);
  // present but not an object fails whether required or not
  EXPECT_EQ(ParseError([&] { J::ParseObject(o, "a", false); }), "a-> Invalid object");

  EXPECT_NE(J::ParseArray(o, "a", true), nullptr);
  // present but not an array: only a required one fails
  EXPECT_EQ(J::ParseArray(o, "s", false), nullptr);
  EXPECT_EQ(ParseError([&] { J::ParseArray(o, "s", true); }), "s-> Invalid array");
  // A missing required array puts the key in the message with an empty place, unlike the type
  // mismatch above, where the key is the place.
  EXPECT_EQ(ParseError([&] { J::ParseArray(o, "none", true); }), "-> Can't find key \"none\"");
}

TEST(JSONToolsText, GetObjectAndFormat) {
  EXPECT_TRUE(J::GetObject(R"({"a":1})", true).has_value());
  EXPECT_FALSE(J::GetObject("[1]", false).has_value());
  // A required non-object throws with the whole input text as the place; a non-required one gives
  // an empty optional.
  EXPECT_EQ(ParseError([&] { J::GetObject("[1]", true); }), "[1]-> Invalid object");
  // Format returns text it cannot parse unchanged and indents parsed text by four spaces.
  EXPECT_EQ(J::Format("not json"), "not json");
  EXPECT_EQ(J::Format(R"({"a":[1,2],"b":{}})"), "{\n    \"a\": [\n        1,\n        2\n    ],\n    \"b\": {}\n}");
}

TEST(JSONToolsText, CompactWriterKeepsOrderNumbersAndEscapes) {
  // The expected text has z before a, so ToJSON must keep insertion order.
  TJson o = TJson::object();
  o["z"] = 1;
  // Doubles are written short: 0.1 + 0.2 as 0.3 and 100.0 as 100.
  o["a"] = 0.1 + 0.2;
  o["w"] = 100.0;
  o["q"] = "say \"hi\"\\ back\n\r\t\x01 \xD0\x9F";
  // An invalid UTF-8 byte is replaced in the output rather than failing the write, and NaN is
  // written as null.
  o["bad"] = std::string("a\xFF" "b");
  o["e"] = TJson::array();
  o["nan"] = std::nan("");
  EXPECT_EQ(J::ToJSON(o),
            R"({"z":1,"a":0.3,"w":100,"q":"say \"hi\"\\ back\n\r\t\u0001 )"
            "\xD0\x9F"
            R"(","bad":"a)"
            "\xEF\xBF\xBD"
            R"(b","e":[],"nan":null})");
  // what the writer writes, a standard parser reads back to the same strings
  const TJson back = TJson::parse(J::ToJSON(o));
  EXPECT_EQ(back["q"], o["q"]);
}

TEST(JSONToolsText, NestingBeyondTheLimitIsRefusedNotCrashed) {
  TJson v;
  // MaxDepth - 1 nested arrays are accepted. The loop tries depths above the limit, both unclosed
  // and closed, and expects a refusal whose reason contains "deeper than"; the same depth inside
  // an object read through GetObject must also fail.
  const std::string ok = std::string(J::MaxDepth - 1, '[') + std::string(J::MaxDepth - 1, ']');
  EXPECT_TRUE(J::TryParse(ok, v));
  std::string why;
  for (const size_t n : {size_t(J::MaxDepth + 2), size_t(300), size_t(100000)}) {
    // unclosed, as a fuzzer finds it, and closed
    for (const std::string& deep : {std::string(n, '['), std::string(n, '[') + std::string(n, ']')}) {
      why.clear();
      EXPECT_FALSE(J::TryParse(deep, v, &why)) << n;
      EXPECT_NE(why.find("deeper than"), std::string::npos) << n;
      EXPECT_FALSE(J::GetObject("{\"a\":" + deep + "}", false).has_value());
    }
  }
  // Truncated input and a non-UTF-8 byte inside a string both return false; the reason argument is
  // optional and omitted here.
  EXPECT_FALSE(J::TryParse("{\"a\":", v));
  EXPECT_FALSE(J::TryParse("\"\xFF\"", v));  // not UTF-8
}

// A driver's own secret key, however long, is masked once declared; a key
// that only starts like it stays.
TEST(MaskSecrets, DeclaredKeysOfAnyLength) {
  const std::string key = "A driver's rather long secret key name";
  // Before the declaration the long key is left alone, so masking depends on the declaration, not
  // on the key's length or wording.
  EXPECT_EQ(J::MaskSecrets(R"({")" + key + R"(":"v"})"), R"({")" + key + R"(":"v"})");
  J::DeclareSecretKey(key);
  J::DeclareSecretKey(key);  // twice is once
  EXPECT_TRUE(J::IsSecretKey(key));
  EXPECT_EQ(J::MaskSecrets(R"({"x":1,")" + key + R"(":"v"})"), R"({"x":1,")" + key + R"(":"****"})");
  // Matching is on the whole key: the same name with an extra s stays unmasked.
  EXPECT_EQ(J::MaskSecrets(R"({")" + key + R"(s":"v"})"), R"({")" + key + R"(s":"v"})");
}

// Whatever shape the value has and however the key is written, a password
// never reaches a log row or an error text; broken texts are masked too.
TEST(MaskSecrets, ValuesOfEveryShapeAndKeysAfterUnescaping) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cpwd":["12","34"],"x":1})", R"({"cpwd":"****","x":1})"},
      {R"({"cpwd":{"a":"}","b":[1]},"x":1})", R"({"cpwd":"****","x":1})"},
      {R"({"c\u0070wd":"secret"})", R"({"c\u0070wd":"****"})"},
      {R"({"\u0063\u0070\u0077\u0064" : 77})", R"({"\u0063\u0070\u0077\u0064" : "****"})"},
      // unparseable: a broken string before the key, a text that stops in the value
      {R"({"a":"x,"cpwd":"secret"})", R"({"a":"x,"cpwd":"****"})"},
      {R"({"fiscal":{"cpwd":"secr)", R"({"fiscal":{"cpwd":"****")"},
      {R"({"cpwd":[1,2)", R"({"cpwd":"****")"},
      // a value or a longer key that only looks like the key stays
      {R"({"note":"cpwd","x":"secret"})", R"({"note":"cpwd","x":"secret"})"},
      {R"({"cpwdx":"v","xcpwd":"w"})", R"({"cpwdx":"v","xcpwd":"w"})"},
      {R"({"a":"\"\"\"","cpwd":"1"})", R"({"a":"\"\"\"","cpwd":"****"})"},
      // a packet quoted inside an answer's error text
      {R"({"errortxt":"x {\"cpwd\":\"pw\",\"t\":1}"})", R"({"errortxt":"x {\"cpwd\":\"****\",\"t\":1}"})"},
      {R"({"errortxt":"x {\"cpwd\": [1,2],\"t\":1}"})", R"({"errortxt":"x {\"cpwd\": \"****\",\"t\":1}"})"},
  };
  // Inside an escaped error text, the key is found in its escaped form and the value is replaced
  // in escaped form.
  for (const auto& [in, out] : cases) EXPECT_EQ(J::MaskSecrets(in), out) << in;
  // a reader's error names the key, never its value
  EXPECT_EQ(ParseError([] { J::ParseString(Obj(R"({"cpwd":["pw"]})"), "cpwd", true); }),
            "cpwd-> Invalid structure: \"string\" \r\nFrom: \"****\"");
}

}  // namespace
}  // namespace tavrix
