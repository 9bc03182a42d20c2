// The signing library binding against our test double of the library
// (FakeEUSignLib.cpp): which entry points are called, in which order, with
// which arguments; the library's error codes and texts; the choice between
// the library and the built-in signer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/Paths.h"
#include "platform/SharedLib.h"
#include "protocols/fiscal/EUSigner.h"

namespace tavrix {
namespace {

// The test double's control functions.
struct TFakeControl {
  void (*Reset)();
  void (*SetResult)(const char*, std::uint32_t);
  const char* (*Calls)();
  int (*Outstanding)();
};

const TFakeControl& Fake() {
  static const TFakeControl c = [] {
    // The library object is a function-local static, so it stays loaded for the whole run and the
    // four function pointers taken from it stay valid after the lambda returns.
    static const platform::TSharedLib lib(FAKE_EUSIGN_LIB, "the test signing library");
    return TFakeControl{lib.Get<void (*)()>("FakeEU_Reset"),
                        lib.Get<void (*)(const char*, std::uint32_t)>("FakeEU_SetResult"),
                        lib.Get<const char* (*)()>("FakeEU_Calls"), lib.Get<int (*)()>("FakeEU_Outstanding")};
  }();
  return c;
}

class SignerLibTest : public ::testing::Test {
 protected:
  // Each test starts with an empty call record, so every expectation sees only what that test
  // caused.
  void SetUp() override { Fake().Reset(); }
  // The double counts the buffers it handed out and that were not yet released; any left over
  // means the binding leaked one.
  void TearDown() override { EXPECT_EQ(Fake().Outstanding(), 0) << "a library buffer was never released"; }
  // The calls recorded since the last look.
  static std::string Calls() {
    // The text is copied before Reset, so the caller gets the calls made so far and the next look
    // starts empty.
    std::string c = Fake().Calls();
    Fake().Reset();
    return c;
  }
  TEUSignerLib Signer{FAKE_EUSIGN_LIB};
};

TEST_F(SignerLibTest, CallsTheLibraryInItsOrderWithItsArguments) {
  // Before any library call the description is built from code 0.
  EXPECT_EQ(Signer.LastErrorDescr(), "ErrorCode: 0");
  ASSERT_TRUE(Signer.Init());
  EXPECT_TRUE(Signer.Initialized());
  // Init calls two entry points, EUInitialize and then EUSetUIMode with 0; the second Init below
  // shows it skips both once initialised.
  EXPECT_EQ(Calls(), "EUInitialize\nEUSetUIMode 0\n");
  ASSERT_TRUE(Signer.Init());  // already: nothing called
  EXPECT_EQ(Calls(), "");

  // The password goes to the library as it is (and nowhere else).
  ASSERT_TRUE(Signer.LoadPrivateKey("/keys/Ключ.dat", "p@ss Пароль"));
  // EUIsPrivateKeyReaded answered 0, so nothing is released before the read; the password reaches
  // EUReadPrivateKeyFile unchanged.
  EXPECT_EQ(Calls(),
            "EUIsPrivateKeyReaded -> 0\n"
            "EUReadPrivateKeyFile file=/keys/Ключ.dat password=p@ss Пароль info=ptr\n");
  EXPECT_TRUE(Signer.IsPrivateKeyLoaded());
  // This drops whatever IsPrivateKeyLoaded recorded, so the next expectation starts at the second
  // load.
  Calls();

  // A second key replaces the first: the first one is released first.
  ASSERT_TRUE(Signer.LoadPrivateKey("/keys/2.dat", "x"));
  // With a key held, the release runs in this order: the owner info from the last read, then the
  // operation, then the key, and only then the new file is read.
  EXPECT_EQ(Calls(),
            "EUIsPrivateKeyReaded -> 1\n"
            "EUFreeCertOwnerInfo info=same\n"
            "EUResetOperation\n"
            "EUResetPrivateKey\n"
            "EUReadPrivateKeyFile file=/keys/2.dat password=x info=ptr\n");

  // "abc" is the three bytes 61 62 63; Cyrillic goes in code page 1251.
  TBytes container{'x'};
  // The container already holds 'x'; the signature is appended to it, and the library buffer is
  // freed right after with EUFreeMemory.
  ASSERT_TRUE(Signer.Sign(std::string("abc"), container));
  EXPECT_EQ(Calls(), "EUSignDataInternal append=1 data=616263 len=3 text=null\nEUFreeMemory own\n");
  EXPECT_EQ(std::string(container.begin(), container.end()), "xSIGNED[abc]");  // appended
  TBytes cyr;
  ASSERT_TRUE(Signer.Sign(std::string("Гі"), cyr));
  // In code page 1251 "Г" is C3 and "і" is B3, so the two letters go out as 2 bytes, not the 4 of
  // their UTF-8 form.
  EXPECT_EQ(Calls(), "EUSignDataInternal append=1 data=c3b3 len=2 text=null\nEUFreeMemory own\n");

  // Opening, verified and not; the data is appended.
  const TBytes signedAbc(container.begin() + 1, container.end());  // "SIGNED[abc]"
  TBytes data{'>'};
  // With verification, EUVerifyDataInternal fills a sign info that is freed before the data
  // buffer.
  ASSERT_TRUE(Signer.ReadDataFromSignedData(signedAbc, data, true));
  EXPECT_EQ(Calls(),
            "EUVerifyDataInternal text=null data=5349474e45445b6162635d len=11\n"
            "EUFreeSignInfo filled=1\n"
            "EUFreeMemory own\n");
  ASSERT_TRUE(Signer.ReadDataFromSignedData(signedAbc, data, false));
  EXPECT_EQ(Calls(), "EUGetDataFromSignedData text=null data=5349474e45445b6162635d len=11\nEUFreeMemory own\n");
  // Both reads append "abc" to the '>' already there.
  EXPECT_EQ(std::string(data.begin(), data.end()), ">abcabc");

  Signer.DeInit();
  EXPECT_FALSE(Signer.Initialized());
  // DeInit releases the held key with the same sequence as a replacing load, then calls
  // EUFinalize.
  EXPECT_EQ(Calls(),
            "EUIsPrivateKeyReaded -> 1\n"
            "EUFreeCertOwnerInfo info=same\n"
            "EUResetOperation\n"
            "EUResetPrivateKey\n"
            "EUFinalize\n");
  Signer.DeInit();  // not initialised: nothing
  EXPECT_EQ(Calls(), "");
}

TEST_F(SignerLibTest, ReleasesNoKeyWhenNoneIsHeld) {
  ASSERT_TRUE(Signer.Init());
  Calls();
  Signer.UnLoadPrivateKey();
  EXPECT_EQ(Calls(), "EUIsPrivateKeyReaded -> 0\n");
  Signer.DeInit();
  // With no key held, DeInit only asks and then finalises.
  EXPECT_EQ(Calls(), "EUIsPrivateKeyReaded -> 0\nEUFinalize\n");
}

// A failing call: false, its code kept, described by the library's own text,
// nothing appended, no buffer released that the library did not hand out.
TEST_F(SignerLibTest, AFailingCallKeepsTheLibrarysCodeAndText) {
  struct TCase {
    const char* EntryPoint;
    std::uint32_t Code;
    const char* Calls;  // the calls of the operation, then of LastErrorDescr
  };
  // A key is already loaded in each case, so the failing read is preceded by the full release
  // sequence.
  const TCase cases[] = {
      {"EUReadPrivateKeyFile", 24,
       "EUIsPrivateKeyReaded -> 1\nEUFreeCertOwnerInfo info=same\nEUResetOperation\nEUResetPrivateKey\n"
       "EUReadPrivateKeyFile file=/keys/bad.dat password=wrong info=ptr\nEUGetErrorLangDesc 24 0\n"},
      {"EUSignDataInternal", 34, "EUSignDataInternal append=1 data=616263 len=3 text=null\nEUGetErrorLangDesc 34 0\n"},
      {"EUVerifyDataInternal", 35,
       "EUVerifyDataInternal text=null data=5349474e45445b6162635d len=11\nEUGetErrorLangDesc 35 0\n"},
      {"EUGetDataFromSignedData", 33,
       "EUGetDataFromSignedData text=null data=5349474e45445b6162635d len=11\nEUGetErrorLangDesc 33 0\n"},
  };
  const std::string signedAbc = "SIGNED[abc]";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.EntryPoint);
    // A fresh signer per case keeps one case's error code and key out of the next.
    TEUSignerLib signer(FAKE_EUSIGN_LIB);
    ASSERT_TRUE(signer.Init());
    ASSERT_TRUE(signer.LoadPrivateKey("/keys/Key-6.dat", "pass"));
    // Reset comes after the successful setup and before SetResult, so the record holds only the
    // failing operation and the error lookup.
    Fake().Reset();
    Fake().SetResult(c.EntryPoint, c.Code);
    TBytes out{'x'};
    const std::string ep = c.EntryPoint;
    bool ok = true;
    if (ep == "EUReadPrivateKeyFile")
      ok = signer.LoadPrivateKey("/keys/bad.dat", "wrong");
    else if (ep == "EUSignDataInternal")
      ok = signer.Sign(std::string("abc"), out);
    else
      ok = signer.ReadDataFromSignedData(TBytes(signedAbc.begin(), signedAbc.end()), out, ep == "EUVerifyDataInternal");
    EXPECT_FALSE(ok);
    EXPECT_EQ(signer.LastError(), c.Code);
    // The description is the library's text for the code from EUGetErrorLangDesc (asked with 0),
    // followed by " (Code: N)".
    EXPECT_EQ(signer.LastErrorDescr(),
              "Помилка бібліотеки " + std::to_string(c.Code) + " (Code: " + std::to_string(c.Code) + ")");
    EXPECT_EQ(std::string(out.begin(), out.end()), "x");
    EXPECT_EQ(Calls(), c.Calls);
    // The next success clears the code.
    ASSERT_TRUE(signer.Sign(std::string("abc"), out));
    EXPECT_EQ(signer.LastError(), 0u);
    signer.DeInit();
    Fake().Reset();
  }
}

TEST_F(SignerLibTest, InitFailingKeepsTheCodeDescribedFromTheTable) {
  struct TCase {
    std::uint32_t Code;
    const char* Descr;
  };
  // Code 14 has no name in the table and falls back to "ErrorCode: 14"; code 4 is named
  // READ_SETTINGS.
  for (const TCase& c : {TCase{14, "ErrorCode: 14"}, TCase{4, "READ_SETTINGS (Code: 4)"}}) {
    Fake().Reset();
    Fake().SetResult("EUInitialize", c.Code);
    TEUSignerLib signer(FAKE_EUSIGN_LIB);
    EXPECT_FALSE(signer.Init());
    EXPECT_FALSE(signer.Initialized());
    EXPECT_EQ(signer.LastError(), c.Code);
    EXPECT_EQ(signer.LastErrorDescr(), c.Descr);  // not initialised: the library is not asked
    EXPECT_EQ(Calls(), "EUInitialize\n");         // no UI mode, no finalise
    TBytes out;
    EXPECT_FALSE(signer.Sign(std::string("abc"), out));
    // An uninitialised signer refuses Sign with code 1 and calls nothing in the library.
    EXPECT_EQ(signer.LastError(), 1u);
    EXPECT_EQ(Calls(), "");
  }
}

TEST(SignerLibLoad, AMissingLibraryOrEntryPointIsLibraryLoad) {
  for (const std::string& file :
       {std::string("/nonexistent/libEUSignCP.so"), std::string(FAKE_EUSIGN_INCOMPLETE_LIB)}) {
    SCOPED_TRACE(file);
    TEUSignerLib signer(file);
    EXPECT_FALSE(signer.Init());
    EXPECT_FALSE(signer.Initialized());
    // A missing file and a missing entry point both report code 3.
    EXPECT_EQ(signer.LastError(), 3u);
    EXPECT_EQ(signer.LastErrorDescr(), "LIBRARY_LOAD (Code: 3)");
    EXPECT_FALSE(signer.LoadDetail().empty());
  }
  // the incomplete one is refused for the entry point it lacks
  TEUSignerLib incomplete(FAKE_EUSIGN_INCOMPLETE_LIB);
  EXPECT_FALSE(incomplete.Init());
  // The detail names the entry point the incomplete library lacks.
  EXPECT_NE(incomplete.LoadDetail().find("EUFreeMemory"), std::string::npos) << incomplete.LoadDetail();
}

// ---------------------------------------------------------------- the choice

TEST(SignerChoice, TheLibraryWhenFoundInTheFoldersElseTheBuiltInSigner) {
  const std::filesystem::path lib(FAKE_EUSIGN_LIB);
  const std::string name = lib.filename().string();
  const std::string dir = lib.parent_path().string();
  // mkdtemp fills in the six X's and creates an empty folder in which the library is never found.
  char t[] = "/tmp/tavrix-eulib-XXXXXX";
  const std::string empty = mkdtemp(t);

  struct TCase {
    const char* What;
    std::string Name;
    std::vector<std::string> Folders;
    std::string Found;  // empty: the built-in signer
  };
  // Find looks in the folders in order and returns folder/name; a name with a folder part, an
  // absolute path, "." or an empty name is never searched for, so the built-in signer is chosen.
  const TCase cases[] = {
      {"in the second folder", name, {empty, dir}, (lib.parent_path() / name).string()},
      {"in the first folder", name, {dir, empty}, (lib.parent_path() / name).string()},
      {"in neither", "libEUSignCP.so", {empty, dir}, ""},
      {"no folders", name, {}, ""},
      {"a name with a folder in it", "../" + lib.parent_path().filename().string() + "/" + name, {dir}, ""},
      {"an absolute name", lib.string(), {dir}, ""},
      {"a folder's name", ".", {dir}, ""},
      {"an empty name", "", {dir}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(TEUSignerLib::Find(c.Name, c.Folders), c.Found);
    // CreateEUSigner follows Find: an empty result gives the built-in signer, otherwise a library
    // signer on the file found.
    const auto signer = CreateEUSigner(c.Name, c.Folders);
    if (c.Found.empty()) {
      EXPECT_NE(dynamic_cast<TEUSignerOpenSSL*>(signer.get()), nullptr);
    } else {
      const auto* l = dynamic_cast<TEUSignerLib*>(signer.get());
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->FileName(), c.Found);
    }
  }
  // remove succeeds here because the temporary folder was left empty.
  std::filesystem::remove(empty);
}

TEST(SignerChoice, TheFoldersAreTheProgramsSubfolderThenTheDataFolder) {
  const auto f = TEUSignerLib::Folders();
  // The search list has exactly two folders: EUSign32 under the program's folder first, then the
  // data folder.
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(std::filesystem::path(f[0]).filename(), "EUSign32");
  EXPECT_EQ(std::filesystem::path(f[0]).parent_path(), std::filesystem::path(platform::ExeDir()));
  EXPECT_EQ(f[1], platform::DataDir(false));
}

}  // namespace
}  // namespace tavrix
