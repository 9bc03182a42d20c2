/*
 * Checks the internal error table, which maps each TIntErr ordinal to a numeric code and a message
 * template, and the two exception types built on it. EIntException carries the code, the template
 * (formatted when arguments are given) and an optional JSON detail object that survives copying.
 * EParceException builds a parse-error text from a place, a TParsingError template and arguments.
 * AddPath prefixes enclosing element names, so the final text reads from the outermost element
 * inward.
 */
#include "tasks/IntException.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrix {
namespace {

// Codes must strictly increase with the ordinal; starting prev at 0 lets the loop catch both
// duplicates and out-of-order entries, and each code is also held to three digits.
TEST(ErrorTable, CodesAscendUniquelyAndMatchOrdinals) {
  int prev = 0;
  for (int i = 0; i < IntErrCount; ++i) {
    const TError& e = ErrorOf(static_cast<TIntErr>(i));
    EXPECT_GT(e.Code, prev) << "ordinal " << i;
    EXPECT_GE(e.Code, 100);
    EXPECT_LE(e.Code, 999);
    prev = e.Code;
  }
  // spot checks of the ordinal -> code mapping
  const std::pair<TIntErr, int> pins[] = {
      {TIntErr::e100Unknown, 100},        {TIntErr::e106UnexpectedError, 106}, {TIntErr::e201DBver, 201},
      {TIntErr::e301NoDevCode, 301},      {TIntErr::e326FileNotFound, 326},   {TIntErr::e401ProtConnHTTP, 401},
      {TIntErr::e411_Receive_TimeOut, 411}, {TIntErr::e430DevError, 430},     {TIntErr::e436InitLibrary, 436}, {TIntErr::e437OutcomeUnknown, 437},
      {TIntErr::e501AnswJSON, 501},       {TIntErr::e601ErrCancelInv, 601},   {TIntErr::e905SaveADev, 905},
  };
  for (auto [err, code] : pins) EXPECT_EQ(ErrorOf(err).Code, code);
  // Pinning ordinals as well as codes catches an enum entry that is added or removed without the
  // table moving with it: e301NoDevCode is ordinal 13 and e905SaveADev is ordinal 68.
  EXPECT_EQ(static_cast<int>(TIntErr::e301NoDevCode), 13);
  EXPECT_EQ(static_cast<int>(TIntErr::e905SaveADev), 68);
}

// Callers format these templates with FormatMsg, so the number and kinds of placeholders are part
// of the contract along with the exact spelling.
TEST(ErrorTable, TextsCallersKnow) {
  const std::pair<TIntErr, const char*> texts[] = {
      {TIntErr::e203SQL, "Error \"%s\" executing SQL: %s"},
      {TIntErr::e303ProtNotReg, "Protocol id=\"%s\", name=\"%s\" do not recognised"},
      {TIntErr::e308NotSupportTask,
       "Device \"%s\" under protocol \"%s\" on interface %s don't support task \"%s\""},
      {TIntErr::e309SumsNotEq, "Sum of goods %.2f and sum of pays %.2f are not equal"},
      {TIntErr::e315USBperm, "USB permission did not granted"},
      {TIntErr::e403DevAnsw, "Error while process device' answer: %s"},
      {TIntErr::e405USB_RS232_Send, "Error sending bytes throw USB RS232 connection: %s"},
      {TIntErr::e431DevStatusTimeOut, "Timeout to get status expired(%d seconds)"},
      // U+0421 CYRILLIC CAPITAL LETTER ES, not a Latin C
      {TIntErr::e435ConnBroken, "\xD0\xA1onnection is broken"},
  };
  for (auto [err, text] : texts) EXPECT_STREQ(ErrorOf(err).Msg, text);
}

TEST(EIntException, CreateFormsAndProperties) {
  EIntException sign(TIntErr::e104Sign);
  EXPECT_STREQ(sign.what(), "Incorrect income JSON sign");
  EXPECT_EQ(sign.Code(), 104);
  EXPECT_EQ(sign.IntErr(), TIntErr::e104Sign);
  EXPECT_EQ(sign.InfoJson(), nullptr);

  // Create with no arguments leaves the template unformatted, so "%s" survives; CreateArg fills
  // the placeholders.
  EXPECT_STREQ(EIntException::Create(TIntErr::e100Unknown).what(), "Unknown error: %s");
  EXPECT_STREQ(EIntException::CreateArg(TIntErr::e102ver, {3, 4}).what(),
               "Incorrect version of JSON data (income v.3, need v.4)");

  TJson info = {{"state", 7}};
  auto withInfo = EIntException::CreateInfoArg(TIntErr::e430DevError, {"paper end"}, info);
  EXPECT_STREQ(withInfo.what(), "Device error: paper end");
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(withInfo.InfoJson(), nullptr);
  EXPECT_EQ(*withInfo.InfoJson(), info);
  // copies (as thrown exceptions are) keep the details
  EIntException copy = withInfo;
  ASSERT_NE(copy.InfoJson(), nullptr);
  EXPECT_EQ((*copy.InfoJson())["state"], 7);

  auto infoOnly = EIntException::CreateInfo(TIntErr::e432DevTransCancelWithoutWaiting, TJson::object());
  EXPECT_STREQ(infoOnly.what(), "Transaction canceled manually without waiting");
  // Even an empty detail object gives a non-null pointer, so "empty details" and "no details" stay
  // distinguishable.
  EXPECT_NE(infoOnly.InfoJson(), nullptr);
}

TEST(EParceException, PathsReadFromTheOutermostElement) {
  // missing key: empty place, then each level prefixes its name
  EParceException missing("", TParsingError::eKey, {"price"});
  EXPECT_STREQ(missing.what(), "-> Can't find key \"price\"");
  // Levels are added innermost first; each call prefixes the name and a dot, so after four calls
  // the outermost name, fiscal, comes first.
  for (const char* level : {"#3/4", "rows", "receipt", "fiscal"}) missing.AddPath(level);
  EXPECT_STREQ(missing.what(), "fiscal.receipt.rows.#3/4.-> Can't find key \"price\"");

  // The place is written directly before the arrow with no dot; only AddPath adds dots.
  EXPECT_STREQ(EParceException("tag", TParsingError::eInt, {"x"}).what(), "tag-> Invalid integer value \"x\"");
  // unformatted: placeholders stay
  EXPECT_STREQ(EParceException("sum", TParsingError::eDbl).what(), "sum-> Invalid double value \"%s\"");
  EXPECT_STREQ(EParceException("#2/5", TParsingError::eArray).what(), "#2/5-> Invalid array");

  // the place-less form has no separator to add
  EParceException bare(TParsingError::eStruct, {"a", "b"});
  EXPECT_STREQ(bare.what(), "Invalid structure: \"a\" \r\nFrom: \"b\"");
  bare.AddPath("doc");
  EXPECT_STREQ(bare.what(), "docInvalid structure: \"a\" \r\nFrom: \"b\"");
}

TEST(ParsingErrorTexts, AllNine) {
  const char* expected[] = {
      "Can't find key \"%s\"",     "Can't find node \"%s\"", "Can't find attribute \"%s\"",
      "Invalid integer value \"%s\"", "Invalid double value \"%s\"", "Invalid object",
      "Invalid array",             "Invalid boolean",        "Invalid structure: \"%s\" \r\nFrom: \"%s\"",
  };
  // Casting 0..8 to TParsingError relies on the enum's declaration order matching this array, from
  // eKey first to eStruct last.
  for (int i = 0; i < 9; ++i) EXPECT_STREQ(ParsingErrorText(static_cast<TParsingError>(i)), expected[i]);
}

}  // namespace
}  // namespace tavrix
