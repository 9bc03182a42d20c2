#include "tasks/Utils.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <stdexcept>

#include "platform/Random.h"
#include "tasks/JSONTools.h"
#include "tasks/TavTasks.h"

namespace tavrix {

std::string TUtils::MD5Hex(std::string_view AData) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(AData.data(), AData.size(), md, &len, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 digest failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xF];
  }
  return out;
}

std::optional<std::string> TUtils::Base64Decode(std::string_view AText) {
  std::string t;
  for (char c : AText)
    if (c != '\r' && c != '\n' && c != ' ') t += c;
  if (t.size() % 4 != 0) return std::nullopt;
  std::string out(t.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  if (n < 0) return std::nullopt;
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (!t.empty() && t.back() == '=') --len;
  if (t.size() > 1 && t[t.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

std::string TUtils::Base64Encode(std::string_view AData) {
  std::string out(4 * ((AData.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(AData.data()), static_cast<int>(AData.size()));
  out.resize(static_cast<size_t>(n));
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
  obj->erase("dt");
  obj->erase("sign");
  (*obj)["dt"] = dt;
  (*obj)["sign"] = "";
  const std::string unsigned_text = TJSONTools::ToJSON(*obj);
  (*obj)["sign"] = MD5Hex(MD5Hex(unsigned_text) + dt);
  return TJSONTools::ToJSON(*obj);
}

}  // namespace tavrix
