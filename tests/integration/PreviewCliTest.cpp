// The screen printer through the program without a display: the page is
// saved beside the answer file and named in the answer, which is an error
// (a preview is never a print); and tasks handed over by x-callback-url,
// whose answer comes back as a URL on standard output.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "core/XCallBackUrl.h"
#include "storage/Box.h"
#include "tasks/Utils.h"
#include "tools/sim/EscPosSim.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

// Width and height from a PNG file's header; 0 x 0 when it is no PNG.
std::pair<int, int> PngSize(const std::string& AFile) {
  std::ifstream f(AFile, std::ios::binary);
  unsigned char h[24] = {};
  f.read(reinterpret_cast<char*>(h), sizeof h);
  if (!f || std::string(reinterpret_cast<char*>(h + 1), 3) != "PNG") return {0, 0};
  auto be = [&](int i) { return h[i] << 24 | h[i + 1] << 16 | h[i + 2] << 8 | h[i + 3]; };
  return {be(16), be(20)};
}

class PreviewCliTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CScreen, catalog::IntfInternal, "SCR", "",
                            [](TADevInfo& d) { d.SetAFontNw(32); });
  }

  // Runs tavrix with one x-callback-url; its standard output.
  std::string RunUrl(const std::string& AUrl, int& AExit) {
    const std::string out = FRoot + "/stdout.txt";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    AExit = ExitCode(WaitStatus(Start({AUrl}, -1, fd)));
    close(fd);
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

constexpr const char* CReceipt =
    R"({"ver":4,"source":"POS","device":"SCR","tag":5,"dt":"1","sign":"","type":1,"fiscal":{"casher":"Ann","cpwd":"",)"
    R"("task":1,"receipt":{"sum":2.5,"hdtxt":"Shop","rows":[{"code":1,"name":"Bread","cnt":2,"price":1.25,"taxgrp":1}],)"
    R"("pays":[{"type":99,"sum":2.5}]}}})";

TEST_F(PreviewCliTest, ThePageIsSavedBesideTheAnswerAndTheAnswerIsAnError) {
  const struct {
    std::string Packet;
    int MinHeight;
  } cases[] = {
      {TTavTasks::CreateJSON_TestDoc("SCR"), 8 * 20},  // eight lines of the self-test
      {CReceipt, 5 * 20},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(OutFile() + ".png");
    const TOutcome o = Task(TUtils::SignCommand(c.Packet));
    EXPECT_EQ(o.Exit, 12) << o.Raw;
    EXPECT_EQ(o.Answer.Res, 430) << o.Raw;
    EXPECT_NE(o.Answer.ErrorTxt.find("For testing only; the picture is " + OutFile() + ".png"), std::string::npos)
        << o.Answer.ErrorTxt;
    const auto [w, h] = PngSize(OutFile() + ".png");
    EXPECT_GT(w, 10 * 10) << c.Packet;
    EXPECT_GE(h, c.MinHeight) << c.Packet;
  }

  // Only the sale receipt is a fiscal task of the screen printer.
  std::filesystem::remove(OutFile() + ".png");
  const TOutcome z = Task(TUtils::SignCommand(TTavTasks::CreateJSON_TestFIS("SCR", "Ann", "", "", 11)));
  EXPECT_EQ(z.Answer.Res, 308) << z.Raw;
  EXPECT_FALSE(std::filesystem::exists(OutFile() + ".png"));
}

TEST_F(PreviewCliTest, TasksHandedOverByUrlAnswerByUrl) {
  sim::TEscPosPrinterSim printer;
  sim::TRecorder rec;
  sim::TTcpServer srv(printer, rec);
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CEpson, catalog::IntfEthernet, "EPS",
                            "127.0.0.1:" + std::to_string(srv.Port()), [](TADevInfo& d) {
                              d.SetAFontNw(32);
                              d.SetCPageFromPB({{"cp866 (Cyrillic #2)", "cp866 (Cyrillic #2)"}}, 0);
                            });
  }
  auto url = [](const std::string& APacket, const char* AAction = "execute") {
    return std::string("tavrix://x-callback-url/") + AAction +
           "?x-source=pos&x-success=pos://x-callback-url/ok&x-error=pos://x-callback-url/fail&json=" +
           TUtils::Base64Encode(TUtils::SignCommand(APacket));
  };

  // A printed document: the success URL carries the whole answer.
  int exit = -1;
  std::string out = RunUrl(url(TTavTasks::CreateJSON_TestDoc("EPS")), exit);
  EXPECT_EQ(exit, 0) << out;
  const std::string ok = "pos://x-callback-url/ok?x-source=tavrix&json=";
  ASSERT_EQ(out.rfind(ok, 0), 0u) << out;
  const auto answer = TUtils::Base64Decode(out.substr(ok.size(), out.find('\n') - ok.size()));
  ASSERT_TRUE(answer) << out;
  EXPECT_EQ(*answer, R"({"ver":4,"device":"EPS","tag":0,"sign":"","res":0})");
  EXPECT_TRUE(srv.WaitForClosed(1, 10000));

  // The preview through a URL: the error URL, the page in the cache folder.
  out = RunUrl(url(TTavTasks::CreateJSON_TestDoc("SCR")), exit);
  EXPECT_EQ(exit, 12) << out;
  EXPECT_EQ(out.rfind("pos://x-callback-url/fail?x-source=tavrix&errorCode=430&errorMessage=", 0), 0u) << out;
  const std::string page = FRoot + "/cache/ORVANE/Tavrix/preview.png";
  EXPECT_NE(out.find("For%20testing%20only"), std::string::npos) << out;
  // the message is one value: its "/" are encoded too
  EXPECT_NE(out.find(TXCallBackUrl::UrlEncodeValue(page)), std::string::npos) << out;
  EXPECT_GT(PngSize(page).first, 100);

  // A packet that does not decode: the packet error, by URL.
  out = RunUrl("tavrix://x-callback-url/execute?x-error=pos://x-callback-url/fail&json=%%%", exit);
  EXPECT_EQ(exit, 12);
  EXPECT_EQ(out.rfind("pos://x-callback-url/fail?x-source=tavrix&errorCode=101&errorMessage=", 0), 0u) << out;
}

}  // namespace
}  // namespace tavrix
