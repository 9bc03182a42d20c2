/*
 * Keeps the table of error codes with their message templates and builds the two exception types
 * from it. An EIntException takes its code and text from the entry at the ordinal of its TIntErr.
 * Its factories differ only in whether the template is filled with arguments and whether JSON
 * details are attached afterwards. An EParceException builds a message of the form "place->
 * reason", and outer parsers extend it in front through AddPath.
 */
#include "tasks/IntException.h"

#include <nlohmann/json.hpp>

namespace tavrix {

namespace {

// Indexed by TIntErr. The texts are what callers have always received,
// spelling included ("throw", "do not recognised"); 435 starts with the
// Cyrillic letter Es.
constexpr TError CErrors[IntErrCount] = {
    {100, "Unknown error: %s"},
    {101, "Can't parse income JSON: %s"},
    {102, "Incorrect version of JSON data (income v.%d, need v.%d)"},
    {103, "Incorrect income JSON: %s"},
    {104, "Incorrect income JSON sign"},
    {105, "Tavrix already running"},
    {106, "Unexpected Error: %s"},
    {201, "Incorrect internal DB ver: our - %d, found - %d"},
    {202, "Error working with internal DB: %s"},
    {203, "Error \"%s\" executing SQL: %s"},
    {204, "Error loading ADev data: %s"},
    {205, "Error reading settings: %s"},
    {206, "Error UpgradeDB: Migration: %d; Error: %s"},
    {301, "Can't find device %s"},
    {302, "Not unique device code %s"},
    {303, "Protocol id=\"%s\", name=\"%s\" do not recognised"},
    {304, "Interface %s is not correct"},
    {305, "Protocol \"%s\" can't work on interface %s"},
    {306, "Incorrect Tav task code %d"},
    {307, "Incorrect FIS task code %d"},
    {308, "Device \"%s\" under protocol \"%s\" on interface %s don't support task \"%s\""},
    {309, "Sum of goods %.2f and sum of pays %.2f are not equal"},
    {310, "Incorrect DOC command code %d"},
    {311, "Can't detect USB VID:PID from string \"%s\""},
    {312, "Can't find USB device [%d:%d]"},
    {313, "Device \"%s\" do not support fiscal tasks"},
    {314, "Device \"%s\" do not support doc tasks"},
    {315, "USB permission did not granted"},
    {316, "Error while preparing USB permission ask"},
    {317, "Incorrect PAY task code %d"},
    {318, "Device \"%s\" do not support pay tasks"},
    {319, "Device support only Android platform"},
    {320, "Device name=\"%s\" do not recognised"},
    {321, "Incorrect WEIGHT task code %d"},
    {322, "Can't find model %s"},
    {323, "Unknown payment type code for PayType: %s(%s)"},
    {324, "Incorrect value \"%s\": \"%s\"(%s)"},
    {325, "Limit exceeded \"%s\"(%s)"},
    {326, "File not found: \"%s\""},
    {401, "Protocol \"%s\" connecting HTTP error: %s"},
    {402, "Protocol \"%s\" connecting error: %s"},
    {403, "Error while process device' answer: %s"},
    {404, "Error init USB RS232 connection: %s"},
    {405, "Error sending bytes throw USB RS232 connection: %s"},
    {406, "Error closing USB RS232 connection: %s"},
    {407, "Error init USB connection: %s"},
    {408, "Error sending bytes throw USB connection: %s"},
    {409, "Error closing USB connection: %s"},
    {410, "Error receiving bytes: %s"},
    {411, "Error receiving TimeOut: %d ms"},
    {430, "Device error: %s"},
    {431, "Timeout to get status expired(%d seconds)"},
    {432, "Transaction canceled manually without waiting"},
    {433, "Service is unavailable: %s"},
    {434, "Connection TimeOut: %d"},
    {435, "\xD0\xA1onnection is broken"},
    {436, "Init library: %s"},
    {437, "Outcome unknown: ask the device before repeating (%s)"},
    {501, "Can't parse answer JSON: %s"},
    {502, "Incorrect answer JSON: %s"},
    {503, "Incorrect answer XML: %s"},
    {504, "Incorrect package data: %s"},
    {505, "Incorrect data received: %s"},
    {601, "Error cancellation invoice: %s"},
    {901, "Error packing DB: %s"},
    {902, "Error saving settings: %s"},
    {903, "Error loading event log data: %s"},
    {904, "Error filling strings: %s"},
    {905, "Error saving TADevInfo: %s"},
};

// Indexed by the ordinal of TParsingError, so the order here must follow that enum's order.
constexpr const char* CParsingErrors[] = {
    "Can't find key \"%s\"",
    "Can't find node \"%s\"",
    "Can't find attribute \"%s\"",
    "Invalid integer value \"%s\"",
    "Invalid double value \"%s\"",
    "Invalid object",
    "Invalid array",
    "Invalid boolean",
    "Invalid structure: \"%s\" \r\nFrom: \"%s\"",
};

}  // namespace

// No lookup by code: the entry is the one at the enum's ordinal, so CErrors must list the codes in
// exactly the order TIntErr declares them.
const TError& ErrorOf(TIntErr AErr) { return CErrors[static_cast<size_t>(AErr)]; }

// Delegates with the raw template, so any placeholders such as %s appear unfilled in what().
EIntException::EIntException(TIntErr Error) : EIntException(Error, ErrorOf(Error).Msg) {}

EIntException::EIntException(TIntErr Error, const std::string& Msg)
    : std::runtime_error(Msg), FError(ErrorOf(Error)), FIntErr(Error) {}

// The details are held through a shared_ptr to const JSON, so copies of the exception made while
// it is thrown share one JSON value.
EIntException EIntException::CreateInfo(TIntErr Error, TJson InfoJson) {
  EIntException e(Error);
  e.FInfoJson = std::make_shared<const TJson>(std::move(InfoJson));
  return e;
}

// The template of the code is filled with Args before it reaches std::runtime_error, so what()
// returns the finished text.
EIntException EIntException::CreateArg(TIntErr Error, const TFmtArgs& Args) {
  return EIntException(Error, FormatMsg(ErrorOf(Error).Msg, Args));
}

// Built through CreateArg first so that the message is already formatted when the details are
// attached.
EIntException EIntException::CreateInfoArg(TIntErr Error, const TFmtArgs& Args, TJson InfoJson) {
  EIntException e = CreateArg(Error, Args);
  e.FInfoJson = std::make_shared<const TJson>(std::move(InfoJson));
  return e;
}

const char* ParsingErrorText(TParsingError AErr) { return CParsingErrors[static_cast<size_t>(AErr)]; }

// FPathDiv is "." so that AddPath("receipt") turns "sum-> ..." into "receipt.sum-> ...".
EParceException::EParceException(const std::string& APlace, TParsingError AErr)
    : FMessage(APlace + "-> " + ParsingErrorText(AErr)), FPathDiv(".") {}

EParceException::EParceException(const std::string& APlace, TParsingError AErr, const TFmtArgs& AArgs)
    : FMessage(APlace + "-> " + FormatMsg(ParsingErrorText(AErr), AArgs)), FPathDiv(".") {}

// FPathDiv stays empty here, so AddPath("rows") on "Invalid array" gives "rowsInvalid array" with
// nothing between the two.
EParceException::EParceException(TParsingError AErr, const TFmtArgs& AArgs)
    : FMessage(FormatMsg(ParsingErrorText(AErr), AArgs)) {}

}  // namespace tavrix
