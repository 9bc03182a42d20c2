/*
 * Digest, Base64, GUID and packet-signing helpers of the task model. SignCommand builds on MD5Hex
 * and on the date text from TTavTasks::DTtoJSON, and the two Base64 functions share one alphabet
 * table.
 */
#include "tasks/Utils.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "platform/Random.h"
#include "tasks/MD5.h"
#include "tasks/JSONTools.h"
#include "tasks/TavTasks.h"

namespace tavrix {

std::string TUtils::MD5Hex(std::string_view AData) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const std::uint8_t b : MD5(AData)) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

namespace {
constexpr char CBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

// Drops CR, LF and spaces first; the rest must be whole groups of four. Up to two trailing '='
// count as padding and their bytes are cut from the output, while a '=' anywhere else is not in
// the alphabet and fails. "TQ==" decodes to the single byte 'M'.
std::optional<std::string> TUtils::Base64Decode(std::string_view AText) {
  std::string t;
  for (char c : AText)
    if (c != '\r' && c != '\n' && c != ' ') t += c;
  if (t.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  if (!t.empty() && t.back() == '=') ++pad;
  if (t.size() > 1 && t[t.size() - 2] == '=') ++pad;
  std::string out;
  out.reserve(t.size() / 4 * 3);
  std::uint32_t acc = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    std::uint32_t v = 0;
    if (i >= t.size() - pad) {
      if (t[i] != '=') return std::nullopt;
    } else {
      const char* p = std::strchr(CBase64, t[i]);
      // strchr also matches the table's terminating NUL, so a NUL byte in the text would find the
      // end of the table; checking *p rejects it.
      if (!p || !*p) return std::nullopt;
      v = static_cast<std::uint32_t>(p - CBase64);
    }
    acc = (acc << 6) | v;
    if (i % 4 == 3) {
      out += static_cast<char>((acc >> 16) & 0xFF);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
    }
  }
  out.resize(out.size() - pad);
  return out;
}

std::string TUtils::Base64Encode(std::string_view AData) {
  std::string out;
  out.reserve(4 * ((AData.size() + 2) / 3));
  for (size_t i = 0; i < AData.size(); i += 3) {
    const size_t n = std::min<size_t>(3, AData.size() - i);
    std::uint32_t acc = 0;
    for (size_t k = 0; k < 3; ++k)
      acc = (acc << 8) | (k < n ? static_cast<std::uint8_t>(AData[i + k]) : 0u);
    // A group of n input bytes yields n+1 symbols and is padded with '=' up to four, so the one
    // byte "M" becomes "TQ==".
    for (size_t k = 0; k < 4; ++k) out += k <= n ? CBase64[(acc >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

std::string TUtils::NewGUID() {
  // From the kernel: cheaper than waking a cryptographic library's generator
  // for every log row.
  unsigned char b[16];
  platform::RandomBytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xF];
  }
  return out + "}";
}

std::string TUtils::SignCommand(const std::string& AJsonStr, const std::optional<TDateTime>& ANow) {
  std::optional<TJson> obj = TJSONTools::GetObject(AJsonStr, false);
  if (!obj) throw EIntException::CreateArg(TIntErr::e101IncomeJSON, {AJsonStr});
  const std::string dt = TTavTasks::DTtoJSON(ANow ? *ANow : TDateTime::Now());
  // Removing any incoming dt and sign first keeps the caller's values out of the signed text.
  obj->erase("dt");
  obj->erase("sign");
  (*obj)["dt"] = dt;
  (*obj)["sign"] = "";
  // The digest covers the packet with an empty sign, so a checker can blank the sign and recompute
  // the same value.
  const std::string unsigned_text = TJSONTools::ToJSON(*obj);
  (*obj)["sign"] = MD5Hex(MD5Hex(unsigned_text) + dt);
  return TJSONTools::ToJSON(*obj);
}

}  // namespace tavrix
