// The decisions of the update and the upload, without windows or servers:
// versions, the question, the install kinds, the password chain, the
// signature check, the file swap, remote names and the scrubbing rules.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "maintenance/AutoUpdate.h"
#include "maintenance/FTPUtils.h"
#include "maintenance/UpdateSignature.h"
#include "maintenance/VersionInfo.h"
#include "storage/DBSettings.h"
#include "storage/SecretScrub.h"
#include "tasks/Utils.h"
#include "tools/sim/UpdateSim.h"

namespace tavrix::test {

namespace {

std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& APath, const std::string& ABytes) {
  std::ofstream(APath, std::ios::binary) << ABytes;
}

std::string TestPrivateKey() { return ReadFile(UPDATE_TEST_KEY_DIR "/TEST-ONLY-update-signing-key.pem"); }
std::string TestPublicKey() { return ReadFile(UPDATE_TEST_KEY_DIR "/TEST-ONLY-update-signing-key.pub.pem"); }

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrix-maint-XXXXXX";
    FRoot = mkdtemp(tmpl);
    setenv("TMPDIR", FRoot.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }
  std::string FRoot;
};

}  // namespace

// ---------------------------------------------------------------- versions

TEST(VersionInfoTest, TextConversions) {
  struct TCase {
    const char* Text;
    const char* Back;   // the text again, or null when it is refused
    const char* Error;  // part of the message when refused
  };
  const TCase cases[] = {
      {"1.4.0.0", "1.4.0.0", nullptr},
      {"65535.0.12.7", "65535.0.12.7", nullptr},
      {"01.02.03.04", "1.2.3.4", nullptr},
      {"1.5", nullptr, "Wrong version: 1.5"},
      {"1.5.0.0.0", nullptr, "Wrong version: 1.5.0.0.0"},
      {"", nullptr, "Wrong version: "},
      {"1.x.0.0", nullptr, "'x' is not a valid integer value"},
      {"1..0.0", nullptr, "'' is not a valid integer value"},
      {"1.-5.0.0", nullptr, "'-5' is not a valid integer value"},
      {"65536.0.0.0", nullptr, "'65536' is not a valid integer value"},
      {"<html>.1.2.3", nullptr, "'<html>' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Back) {
      EXPECT_EQ(TVersionInfo::FromString(c.Text).ToString(), c.Back);
      continue;
    }
    try {
      TVersionInfo::FromString(c.Text);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
  }
}

TEST(VersionInfoTest, OrderComparesTheFourNumbersInTurn) {
  struct TCase {
    const char *A, *B;
    bool Less, Equal;
  };
  const TCase cases[] = {
      {"1.4.0.0", "2.0.0.0", true, false},  {"1.4.0.0", "1.5.0.0", true, false},
      {"1.4.0.0", "1.4.0.0", false, true},  {"1.9.0.0", "1.10.0.0", true, false},  // numbers, not texts
      {"1.4.2.9", "1.4.3.0", true, false},  {"1.4.3.1", "1.4.3.0", false, false},
      {"2.0.0.0", "1.99.99.99", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.A) + " vs " + c.B);
    const auto a = TVersionInfo::FromString(c.A), b = TVersionInfo::FromString(c.B);
    EXPECT_EQ(a < b, c.Less);
    EXPECT_EQ(a == b, c.Equal);
  }
}

TEST_F(TempFolder, VersionOfAProgramFile) {
  TVersionInfo running;
  running.Fill();
  EXPECT_NE(running, TVersionInfo{}) << "the build gives every program its version";

  const std::string marked = FRoot + "/marked", plain = FRoot + "/plain";
  // The searched-for text alone (as in the reader's own data) comes first.
  WriteFile(marked, std::string("\x7f" "ELF...TAVRIX-FILE-VERSION=\0...TAVRIX-FILE-VERSION=3.2.1.7\0rest", 60));
  WriteFile(plain, "#!/bin/sh\necho hello\n");
  TVersionInfo v;
  v.Fill(marked);
  EXPECT_EQ(v.ToString(), "3.2.1.7");
  v.Fill(plain);
  EXPECT_EQ(v, TVersionInfo{});
  v.Fill(FRoot + "/missing");
  EXPECT_EQ(v, TVersionInfo{});
}

TEST(UpdateApiTest, DownloadedProgramMustBeTheOfferedNewerVersion) {
  const auto file = [](const char* AVersion) {
    return std::string("\x7f" "ELF...TAVRIX-FILE-VERSION=") + AVersion + std::string(1, '\0') + "rest";
  };
  const TVersionInfo running = TVersionInfo::FromString("1.4.0.0");
  struct TCase {
    std::string File;
    const char* Offered;
    const char* Error;  // null: accepted
  };
  const TCase cases[] = {
      {file("1.5.0.0"), "1.5.0.0", nullptr},
      {file("1.3.9.9"), "1.5.0.0", "the downloaded program is version 1.3.9.9, not the offered 1.5.0.0"},
      {file("1.4.0.0"), "1.4.0.0", "the downloaded program (version 1.4.0.0) is not newer than the running one (1.4.0.0)"},
      {file("1.3.0.0"), "1.3.0.0", "the downloaded program (version 1.3.0.0) is not newer than the running one (1.4.0.0)"},
      {"#!/bin/sh\nexit 0\n", "1.5.0.0", "the downloaded program carries no version marker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Offered);
    try {
      TAutoUpdateApi::CheckDownloadedVersion(c.File, TVersionInfo::FromString(c.Offered), running);
      EXPECT_EQ(c.Error, nullptr);
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.Error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.Error);
    }
  }
}

// ---------------------------------------------------------------- the question

TEST(UpdateRulesTest, QuestionAndItsButtons) {
  const auto v = [](const char* t) { return TVersionInfo::FromString(t); };
  EXPECT_EQ(TUpdateRules::QuestionButtons(v("1.4.0.0"), v("2.0.0.0")), TUpdateButtons::YesOnly);
  EXPECT_EQ(TUpdateRules::QuestionButtons(v("1.4.0.0"), v("1.5.0.0")), TUpdateButtons::YesNo);
  EXPECT_EQ(TUpdateRules::QuestionButtons(v("1.4.0.0"), v("1.4.0.1")), TUpdateButtons::YesNo);
  EXPECT_EQ(TUpdateRules::QuestionText(v("1.4.0.0"), v("1.5.0.0")),
            "New version available! \n\nDownload and update to new version?\nNew: 1.5.0.0; Current: 1.4.0.0");
}

TEST(UpdateRulesTest, WhatMayBeSwapped) {
  struct TCase {
    const char* Path;
    bool FolderMine, FileMine, Dpkg;
    TInstallKind Kind;
  };
  const TCase cases[] = {
      {"/home/ann/tavrix/tavrix", true, true, false, TInstallKind::UserFolder},
      {"/home/ann/tavrix/tavrix", true, true, true, TInstallKind::PackageManager},
      {"/usr/bin/tavrix", true, true, false, TInstallKind::PackageManager},  // even when root runs it
      {"/usr/local/bin/tavrix", false, false, false, TInstallKind::PackageManager},
      {"/opt/tavrix/tavrix", false, false, false, TInstallKind::OtherOwner},
      {"/home/ann/tavrix/tavrix", true, false, false, TInstallKind::OtherOwner},   // a file planted by another
      {"/srv/shared/tavrix", false, true, false, TInstallKind::OtherOwner},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(TUpdateRules::Classify(c.Path, c.FolderMine, c.FileMine, c.Dpkg), c.Kind);
  }
}

TEST(UpdateRulesTest, AdminRestartSwitchIsExact) {
  const std::vector<std::string> with{"-x", "ARU"}, lower{"aru"}, dashed{"-ARU"}, none{};
  EXPECT_TRUE(TAutoUpdateExecutor::isReStartWithAdminRigthForUpdate(&with));
  EXPECT_FALSE(TAutoUpdateExecutor::isReStartWithAdminRigthForUpdate(&lower));
  EXPECT_FALSE(TAutoUpdateExecutor::isReStartWithAdminRigthForUpdate(&dashed));
  EXPECT_FALSE(TAutoUpdateExecutor::isReStartWithAdminRigthForUpdate(&none));
}

// ---------------------------------------------------------------- credentials

TEST(UpdateApiTest, PasswordChainAgreesWithTheService) {
  const std::int64_t t = 1709384709;  // 2024-03-02 13:05:09 UTC
  const std::string login = TAutoUpdateApi::Login();
  ASSERT_EQ(login.size(), 16u);
  EXPECT_EQ(login.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(TAutoUpdateApi::Login(), login) << "every request has a fresh login";

  const std::string secret = TAutoUpdateApi::Secret(t, "RELEASE", login);
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The service's own computation (written separately, with libcrypto's MD5).
  EXPECT_EQ(secret, sim::TUpdateServiceSim::Secret(t, "RELEASE", login));
  // Same UTC day, same password; each input changes it.
  EXPECT_EQ(TAutoUpdateApi::Secret(t + 3600, "RELEASE", login), secret);
  EXPECT_NE(TAutoUpdateApi::Secret(t + 86400, "RELEASE", login), secret);
  EXPECT_NE(TAutoUpdateApi::Secret(t, "RELEASF", login), secret);
  EXPECT_NE(TAutoUpdateApi::Secret(t, "RELEASE", login + "0"), secret);
}

// ---------------------------------------------------------------- signature

TEST(UpdateSignatureTest, OnlyTheMakersSignatureOfTheExactBytesPasses) {
  sim::TUpdateServiceSim signer(TestPrivateKey());
  signer.SetApp("the program");
  sim::THttpRequest req;
  req.Target = "/tavrix/GetAppSig";
  // The service wants its credentials.
  const std::string login = TAutoUpdateApi::Login();
  req.Headers = {{"Build", "RELEASE"},
                 {"Authorization", "Basic " + TUtils::Base64Encode(login + ":" + TAutoUpdateApi::Secret(std::time(nullptr), "RELEASE", login))}};
  const auto sigText = signer.Handle(req);
  ASSERT_EQ(sigText.Status, 200);
  const std::string sig = *TUtils::Base64Decode(sigText.Body);
  ASSERT_EQ(signer.PublicKeyPem(), TestPublicKey());

  EXPECT_NO_THROW(TUpdateSignature::Verify("the program", sig, TestPublicKey()));
  struct TCase {
    std::string Data, Sig, Key, Error;
  };
  std::string flipped = sig;
  flipped[10] ^= 1;
  sim::TUpdateServiceSim other("");
  const TCase cases[] = {
      {"the program!", sig, TestPublicKey(), "does not match"},
      {"the progra", sig, TestPublicKey(), "does not match"},
      {"the program", flipped, TestPublicKey(), "does not match"},
      {"the program", sig.substr(0, 63), TestPublicKey(), "64 bytes"},
      {"the program", "", TestPublicKey(), "64 bytes"},
      {"the program", sig, other.PublicKeyPem(), "does not match"},
      {"the program", sig, "", "no PEM public key"},
      {"the program", sig, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "no PEM public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    try {
      TUpdateSignature::Verify(c.Data, c.Sig, c.Key);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
    }
  }
}

TEST(UpdateSignatureTest, BuiltInMakerKeyIsAnEd25519KeyThatRefusesTheTestKey) {
  sim::TUpdateServiceSim signer(TestPrivateKey());
  const std::string maker = FindGlobalSetting(setkey::UpdKey)->Default;
  EXPECT_NE(maker, TestPublicKey());
  // A signature by the test key: the maker's key reads as a key, and refuses it.
  try {
    TUpdateSignature::Verify("x", std::string(64, '\1'), maker);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("does not match"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------- the swap

TEST_F(TempFolder, SwapPutsTheNewFileInPlaceAndKeepsTheOldAside) {
  const std::string dir = FRoot + "/app";
  std::filesystem::create_directories(dir);
  const std::string program = dir + "/tavrix", fresh = FRoot + "/tmpNEW";
  WriteFile(program, "old program");
  chmod(program.c_str(), 0755);
  WriteFile(fresh, "new program");
  chmod(fresh.c_str(), 0600);

  std::string old;
  ASSERT_TRUE(TAutoUpdateExecutor::Update(fresh, old, program));
  EXPECT_EQ(ReadFile(program), "new program");
  EXPECT_EQ(access(program.c_str(), X_OK), 0) << "the new program must be executable";
  EXPECT_EQ(std::filesystem::path(old).parent_path(), FRoot) << "the old file goes to the temporary folder";
  EXPECT_EQ(ReadFile(old), "old program");
  EXPECT_FALSE(std::filesystem::exists(fresh)) << "the download is used up";
  // Nothing else is left beside the program (no staging copy).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// A folder the program may not write: by its mode for a user, by a
// read-only mount for the superuser (whom no mode stops).
TEST_F(TempFolder, SwapInAFolderWeMayNotWriteChangesNothing) {
  const std::string dir = FRoot + "/app";
  std::filesystem::create_directories(dir);
  const std::string program = dir + "/tavrix", fresh = FRoot + "/tmpNEW";
  WriteFile(program, "old program");
  WriteFile(fresh, "new program");
  const bool root = geteuid() == 0;
  if (root) {
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "the superuser writes every folder, and no read-only mount can be made here: "
                   << std::strerror(errno);
    if (mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      const int err = errno;
      umount2(dir.c_str(), MNT_DETACH);
      GTEST_SKIP() << "the superuser writes every folder, and no read-only mount can be made here: "
                   << std::strerror(err);
    }
  } else {
    chmod(dir.c_str(), 0555);
  }
  struct TRestore {
    std::string Dir;
    bool Root;
    ~TRestore() {
      if (Root) umount2(Dir.c_str(), MNT_DETACH);
      else chmod(Dir.c_str(), 0755);
    }
  } restore{dir, root};
  std::string old;
  try {
    TAutoUpdateExecutor::Update(fresh, old, program);
    ADD_FAILURE() << "swapped in a read-only folder";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), root ? std::errc::read_only_file_system : std::errc::permission_denied) << e.what();
  }
  EXPECT_EQ(ReadFile(program), "old program");
}

// ---------------------------------------------------------------- the upload's names

TEST(FTPUtilsTest, RemoteNames) {
  const std::time_t t = 1709384709;  // 2024-03-02 13:05:09 UTC
  EXPECT_EQ(TFTPUtils::FilePostfixUTC(t), "2024.03.02_13.05.09_UTC");
  struct TCase {
    std::string Source, Name;
  };
  const TCase cases[] = {
      {"POS1", "tav_POS1_2024.03.02_13.05.09_UTC.zip"},
      {"", "tav__2024.03.02_13.05.09_UTC.zip"},
      {"../../etc/passwd", "tav_.._.._etc_passwd_2024.03.02_13.05.09_UTC.zip"},
      {"..", "tav____2024.03.02_13.05.09_UTC.zip"},
      {"a b\r\nDELE x", "tav_a_b__DELE_x_2024.03.02_13.05.09_UTC.zip"},
      {"Каса 1", "tav__________1_2024.03.02_13.05.09_UTC.zip"},  // bytes of the UTF-8 letters
      {std::string(100, 'p'), "tav_" + std::string(64, 'p') + "_2024.03.02_13.05.09_UTC.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    EXPECT_EQ(TFTPUtils::RemoteName(c.Source, t), c.Name);
    EXPECT_EQ(TFTPUtils::RemoteName(c.Source, t).find('/'), std::string::npos);
  }
}

// ---------------------------------------------------------------- scrubbing rules

TEST(SecretScrubTest, SecretNames) {
  for (const char* name : {"cpwd", "reportpwd", "ftppwd", "Private key password", "SecurityToken", "token",
                           "password", "dpwd", "api_key", "MerchantKey", "PIN", "client_secret", "Authorization"})
    EXPECT_TRUE(TSecretScrub::IsSecretName(name)) << name;
  for (const char* name : {"Private key file name", "Object guid", "Fiscal num", "timeout", "logdays", "source",
                           "ftpuser", "updkey-not", "Spinner", "keyboard", "TaskDOC_LogoTopFileName"})
    EXPECT_FALSE(TSecretScrub::IsSecretName(name)) << name;
}

TEST(SecretScrubTest, JsonAndAddresses) {
  EXPECT_EQ(TSecretScrub::ScrubJson(
                R"({"Object guid":"5A3F","Private key file name":"Key-6.dat","Private key password":"mivar",)"
                R"("nested":[{"SecurityToken":"abc","n":1}],"reportpwd":123})"),
            R"({"Object guid":"5A3F","Private key file name":"Key-6.dat","Private key password":"****",)"
            R"("nested":[{"SecurityToken":"****","n":1}],"reportpwd":"****"})");
  EXPECT_EQ(TSecretScrub::ScrubJson(""), "");
  EXPECT_EQ(TSecretScrub::ScrubJson(R"({"pwd":"x")"), "****") << "a broken text is masked whole";
  // nested past the reader's depth limit: no JSON, so masked whole
  EXPECT_EQ(TSecretScrub::ScrubJson(std::string(300, '[')), "****");
  EXPECT_EQ(TSecretScrub::ScrubJson(R"({"pwd":"x","a":)" + std::string(300, '[') + std::string(300, ']') + "}"), "****");
  struct TCase {
    const char *In, *Out;
  };
  const TCase urls[] = {
      {"https://ann:s3cret@cloud.example:8443/api", "https://ann:****@cloud.example:8443/api"},
      {"http://ann@host/", "http://ann@host/"},
      {"http://host:8080/a@b", "http://host:8080/a@b"},
      {"192.168.1.10:9100", "192.168.1.10:9100"},
      {"ws://u:p:q@h", "ws://u:****@h"},
  };
  for (const auto& c : urls) EXPECT_EQ(TSecretScrub::ScrubUrl(c.In), c.Out) << c.In;
}

}  // namespace tavrix::test
