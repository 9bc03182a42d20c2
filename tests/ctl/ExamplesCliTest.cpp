// The sample packets of examples/ get the answers written beside them when
// run by the real tavrix against the simulated devices the demo attaches;
// the demo itself runs them all; and tavrix-ctl's tables fit a terminal of
// 80 columns.
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "CtlFixture.h"
#include "tools/sim/EscPosSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/PaymentSim.h"
#include "tools/sim/ScaleSim.h"

namespace tavrix::test {
namespace {

constexpr const char* CSamples[] = {"receipt", "return", "xreport", "document", "purchase", "weighing"};

std::string Trimmed(std::string AText) {
  while (!AText.empty() && (AText.back() == '\n' || AText.back() == '\r')) AText.pop_back();
  return AText;
}

class ExamplesCliTest : public CtlTest {
 protected:
  void Attach(const std::vector<std::string>& AArgs) {
    const TRun r = Ctl(AArgs);
    ASSERT_EQ(r.Exit, 0) << r.Err;
  }
};

TEST_F(ExamplesCliTest, EverySampleGetsTheAnswerBesideIt) {
  sim::TMariaRegisterSim reg;
  sim::TRecorder regRec;
  sim::TPtyServer regPty(reg, regRec);
  sim::TEscPosPrinterSim printer;
  sim::TRecorder prnRec;
  sim::TTcpServer prnTcp(printer, prnRec);
  sim::TMove2xxxTerminalSim term;
  sim::TRecorder termRec;
  sim::TTcpServer termTcp(term, termRec);
  sim::TScaleOnPty scale(sim::TScaleSim::TKind::CasSw2, 1.235);

  Attach({"add", "FP1", "--model", "Maria-304x", "--interface", "COM", "--details", regPty.PeerPath()});
  Attach({"add", "PRN1", "--model", "Epson ESC/POS", "--interface", "Ethernet", "--details",
          "127.0.0.1:" + std::to_string(prnTcp.Port())});
  Attach({"add", "PAY1", "--model", "Move/2500", "--interface", "Ethernet", "--details",
          "127.0.0.1:" + std::to_string(termTcp.Port())});
  Attach({"add", "SCALE1", "--model", "SW-2", "--interface", "COM", "--details", scale.Pty.PeerPath()});

  // TAVRIX_WRITE_EXAMPLE_ANSWERS=1 writes the answers instead (after a
  // deliberate change of a sample or a simulator), for review in the diff.
  const bool write = std::getenv("TAVRIX_WRITE_EXAMPLE_ANSWERS") != nullptr;
  for (const char* name : CSamples) {
    SCOPED_TRACE(name);
    const std::string packet = std::string(TAVRIX_EXAMPLES_DIR) + "/" + name + ".json";
    const std::string expected = std::string(TAVRIX_EXAMPLES_DIR) + "/" + name + ".answer.json";
    const std::string out = FRoot + "/" + name + ".answer";
    const TRun r = Finish(Start({packet, out}, name, "", TAVRIX_BIN), name);
    EXPECT_EQ(r.Exit, 0) << ReadFile(out);
    std::string answer = ReadFile(out);
    ASSERT_EQ(answer.rfind("\xEF\xBB\xBF", 0), 0u) << answer;
    answer = answer.substr(3);
    if (write) std::ofstream(expected, std::ios::binary) << answer << "\n";
    EXPECT_EQ(answer, Trimmed(ReadFile(expected)));
  }
  // What the devices did with them.
  EXPECT_EQ(reg.Commands().empty(), false);
  ASSERT_TRUE(prnTcp.WaitForClosed(1, 10000));
  const std::string paper = sim::TEscPosPrinterSim::Decode(prnRec.All());
  EXPECT_NE(paper.find("Order 17"), std::string::npos) << paper;
  EXPECT_NE(paper.find("128.50"), std::string::npos) << paper;
}

TEST_F(ExamplesCliTest, DemoRunsEverySampleOnTheSimulators) {
  const TRun r = Finish(Start({"demo"}, "demo"), "demo", 120);
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  for (const char* name : CSamples)
    EXPECT_NE(r.Out.find(std::string("/") + name + ".json answer.json"), std::string::npos) << name;
  int answers = 0;
  for (size_t at = r.Out.find("\"res\": "); at != std::string::npos; at = r.Out.find("\"res\": ", at + 1), ++answers)
    EXPECT_TRUE(r.Out.compare(at, 8, "\"res\": 0") == 0 && !std::isdigit(static_cast<unsigned char>(r.Out[at + 8])))
        << "an answer was an error:\n" << r.Out;
  EXPECT_EQ(answers, 6);
  for (const char* code : {"FP1 (", "PRN1 (", "PAY1 (", "SCALE1 ("})
    EXPECT_NE(r.Out.find(std::string("  ") + code), std::string::npos) << code << "\n" << r.Out;
  EXPECT_NE(r.Out.find("Order 17"), std::string::npos) << r.Out;  // as the printer's paper shows it
  EXPECT_NE(r.Out.find("With a real device"), std::string::npos);
  // Its throwaway folder is gone; this test's own data folder was never touched.
  const size_t at = r.Out.find("A throwaway data folder: ");
  ASSERT_NE(at, std::string::npos);
  const std::string folder = r.Out.substr(at + 25, r.Out.find(' ', at + 25) - at - 25);
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  EXPECT_FALSE(std::filesystem::exists(FRoot + "/data/ORVANE/Tavrix/main.s3db"));
}

// A real terminal of 80 columns (tmux), the tables typed for there.
TEST_F(ExamplesCliTest, TablesFitEightyColumnsInATerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed (scripts/setup adds it)";
  Attach({"add", "PRINTER-KITCHEN", "--model", "Epson ESC/POS", "--interface", "Ethernet", "--details",
          "printer-kitchen.shop.example:9100"});
  Attach({"add", "FP1", "--model", "Maria-304x", "--interface", "COM", "--details", "/dev/ttyUSB0"});
  const std::string sock = "tavrix-test-" + std::to_string(getpid());
  const std::string tmux = "tmux -L " + sock + " ";
  const std::string ctl = TAVRIX_CTL_BIN;
  const std::string script = FRoot + "/session.sh";
  // The tables, then a marker that tells the session is done.
  std::ofstream(script) << ctl << " devices; " << ctl << " catalog; " << ctl << " settings; " << ctl
                        << " status; echo SESSION-DONE\n";
  ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 50 -s t 'bash --norc'").c_str()), 0);
  // Wide enough history for everything the tables print.
  std::system((tmux + "set-option -g history-limit 5000").c_str());
  std::system((tmux + "send-keys -t t 'bash " + script + "' Enter").c_str());
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string capture = tmux + "capture-pane -p -J -S - -t t > " + FRoot + "/screen.txt";
  while (std::chrono::steady_clock::now() < deadline) {
    std::system(capture.c_str());
    screen = ReadFile(FRoot + "/screen.txt");
    if (screen.find("\nSESSION-DONE") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::system((tmux + "kill-server").c_str());
  ASSERT_NE(screen.find("\nSESSION-DONE"), std::string::npos) << screen;
  EXPECT_NE(screen.find("CODE             KIND"), std::string::npos) << screen;
  EXPECT_NE(screen.find("printer-kitchen.shop.example:9100"), std::string::npos) << screen;  // never cut
  // -J joins the lines the terminal wrapped: a joined line longer than 80
  // is a table row that did not fit.
  std::istringstream lines(screen);
  std::string line;
  while (std::getline(lines, line)) {
    size_t chars = 0;
    for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
    if (line.find(ctl) != std::string::npos) continue;  // the typed command itself
    EXPECT_LE(chars, 80u) << line;
  }
}

}  // namespace
}  // namespace tavrix::test
