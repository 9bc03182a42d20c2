// Global settings: the key/value rows of table setup.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavrix {

class TDBS;

// A stored value that does not convert to the type asked for.
class ESetupException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSetup {
 public:
  explicit TSetup(TDBS& DBS) : mDBS(DBS) {}

  // The stored text, empty when the key is absent. e205ReadSett on a database error.
  std::string GetStr(const std::string& Key);
  // Def only when reading raises ESetupException, which plain text never does.
  std::string GetStr(const std::string& Key, const std::string& Def);
  // ESetupException "Error getting key %s: %s" when the text is no decimal integer.
  std::int64_t GetInt(const std::string& Key);
  std::int64_t GetInt(const std::string& Key, std::int64_t Def);
  // Read with the regional decimal separator.
  double GetFloat(const std::string& Key);
  double GetFloat(const std::string& Key, double Def);

  // Each write runs alone in its own transaction; e203SQL on failure.
  void SetStr(const std::string& Key, const std::string& Val);
  void SetInt(const std::string& Key, std::int64_t Val);
  void SetFloat(const std::string& Key, double Val);

 private:
  TDBS& mDBS;
};

}  // namespace tavrix
