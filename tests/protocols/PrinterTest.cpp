/*
 * Checks the bytes the two receipt printer drivers send by running each one over TCP against a
 * simulated ESC/POS printer, whose recorder captures the whole job. The generic driver and the
 * XPrinter driver take the same command lists: text runs with width and height multipliers, and
 * line breaks. The expected streams are written out literally, or, for the built-in self-test
 * document, rebuilt from the translated commands. Logo tests write a BMP or PNG to disk, load it
 * and compare the column image download, and they read stored and printed logos around copies back
 * through the simulator's decoder. The last tests cover the single TEscPos command builders and
 * how the decoder reports unknown or truncated input.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "DriverFixture.h"
#include "protocols/printers/EscPos.h"
#include "protocols/printers/PictureFile.h"
#include "protocols/printers/ProtDefaultESCPOS.h"
#include "protocols/printers/ProtXPrinter.h"
#include "tools/sim/EscPosSim.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::Hex;
using test::DriverTest;

// Joins byte sequences in order into one buffer, so expected streams can be built from named
// pieces such as kInit and kCut.
TBytes Cat(std::initializer_list<TBytes> AParts) {
  TBytes out;
  for (const auto& p : AParts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 24-bit BMP of AWidth x AHeight, pixels from APixel(x, y) -> {r, g, b}.
void WriteBmp(const std::string& APath, int AWidth, int AHeight,
              const std::function<std::array<std::uint8_t, 3>(int, int)>& APixel) {
  // Each BMP row is padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, and (15 + 3) &
  // ~3 gives 16; the widths used here, 100 and 16, need 300 and 48 bytes and so get no padding.
  const int stride = (AWidth * 3 + 3) & ~3;
  // The file is a 14-byte file header plus a 40-byte info header, 54 bytes in all, followed by the
  // padded rows.
  const std::uint32_t size = 54 + static_cast<std::uint32_t>(stride * AHeight);
  std::vector<std::uint8_t> f(size, 0);
  // Writes a 32-bit value little-endian, lowest byte first, as BMP header fields are stored.
  auto put32 = [&](size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) f[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  // Header fields: the signature, file size at 2, pixel data offset at 10, info header size at 14,
  // width at 18, height at 22 (positive, so rows run bottom up), one plane at 26 and 24 bits per
  // pixel at 28; everything else stays zero, which means no compression.
  f[0] = 'B';
  f[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(AWidth));
  put32(22, static_cast<std::uint32_t>(AHeight));
  f[26] = 1;
  f[28] = 24;
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      const auto c = APixel(x, AHeight - 1 - y);  // BMP rows go bottom up
      const size_t at = 54 + static_cast<size_t>(y * stride + x * 3);
      // Pixels are stored blue, green, red, so the {r, g, b} array is written in reverse.
      f[at] = c[2];
      f[at + 1] = c[1];
      f[at + 2] = c[0];
    }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // caller loads it.
  std::ofstream(APath, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

// Fixture for driving a printer driver end to end; Device, Box, Task and FRoot come from
// DriverTest.
class PrinterTest : public DriverTest {
 protected:
  // Prints ACmds on the given driver over TCP to the simulated printer; the bytes it got.
  template <class D>
  TBytes Print(const TPrnCmdList& ACmds, int ACopies, const std::string& ACodePage) {
    // A fresh simulated printer and TCP server per call, so each returned stream holds only this
    // print job.
    sim::TEscPosPrinterSim printer;
    sim::TRecorder rec;
    sim::TTcpServer srv(printer, rec);
    auto d = Device(catalog::IntfEthernet, "127.0.0.1:" + std::to_string(srv.Port()), "Ethernet");
    d->SetAFontNw(32);
    TADevInfo& dev = *d;
    // The code page is read from the device record, which is only reachable as const here, hence
    // the const_cast; its form differs per driver, a cp name for the generic driver and "id:name"
    // for XPrinter.
    const_cast<ADevRec&>(dev.DevRec()).CPageID = ACodePage;
    test::TRecordingFinish finish;
    D drv(*Box, Task(), dev, finish);
    // The driver reports through finish: exactly one call with no error is required before the
    // stream is compared.
    drv.TaskDOC_Start(ACmds, ACopies);
    EXPECT_EQ(finish.Calls, 1);
    EXPECT_FALSE(finish.Error) << finish.ErrorText();
    // Waits up to 10 s for the driver's single connection to close, so that rec holds everything
    // sent before it is read.
    EXPECT_TRUE(srv.WaitForClosed(1, 10000));
    srv.Stop();
    // The device is moved into LastDevice so it outlives this call, until the next Print or the
    // end of the test.
    LastDevice = std::move(d);
    return rec.All();
  }
  std::unique_ptr<TADevInfo> LastDevice;
};

// Builds a text run; the style is built as {height, width}, while this helper takes the width
// first.
TPrnCmd T(const std::string& s, int w = 1, int h = 1) { return TPrnCmd{TPrnCmd::Text, {h, w}, s}; }
// A default-built command, which these expectations treat as a line break: each Br adds one kNl to
// the generic stream.
TPrnCmd Br() { return TPrnCmd{}; }

// The generic driver's fixed pieces: kInit is the initialise command, kNl ends a printed line, and
// kCut feeds four lines and then sends the partial cut 1D 56 01 (TEscPos::PartialCut below).
const TBytes kInit = Hex("1B 40"), kNl = Hex("0A 0D"), kCut = Hex("0A 0A 0A 0A 1D 56 01");

TEST_F(PrinterTest, GenericEscPosBytes) {
  struct Case {
    const char* Name;
    TPrnCmdList Cmds;
    std::string Page;
    TBytes Expect;
  };
  // Each stream is: initialise, select the page's code table, then for each text run 1D 21 with a
  // size byte followed by the text in that page, kNl per break, one more kNl and the cut. The size
  // byte is 16 * (width - 1) + (height - 1) with both clamped to 1..8: "c" at 2x2 gives 0x11, "d"
  // at 9x9 gives 0x77, "e" (width 2, height 1) gives 0x10, and 0 gives 0x00, like 1.
  const Case cases[] = {
      {"cyrillic 866", {T("Привет"), Br()}, "cp866 (Cyrillic #2)",
       Cat({kInit, Hex("1B 74 11"), Hex("1D 21 00 8F E0 A8 A2 A5 E2"), kNl, kNl, kCut})},
      {"cyrillic 1251", {T("Привіт"), Br()}, "cp1251 (Cyrillic)",
       Cat({kInit, Hex("1B 74 1C"), Hex("1D 21 00 CF F0 E8 E2 B3 F2"), kNl, kNl, kCut})},
      {"font multipliers 0, 1, 2, 9", {T("a", 0, 0), T("b", 1, 1), T("c", 2, 2), T("d", 9, 9), T("e", 2, 1)},
       "cp437 (USA, Standard Europe)",
       Cat({kInit, Hex("1B 74 00"), Hex("1D 21 00 61 1D 21 00 62 1D 21 11 63 1D 21 77 64 1D 21 10 65"), kNl, kCut})},
      // a line of two font widths stays one printed line
      {"two widths", {T("Sum", 1), T("12", 2), Br()}, "cp1252 (Latin I)",
       Cat({kInit, Hex("1B 74 10"), Hex("1D 21 00 53 75 6D 1D 21 10 31 32"), kNl, kNl, kCut})},
  };
  for (const auto& c : cases) EXPECT_EQ(Print<TProtDefaultESCPOS>(c.Cmds, 1, c.Page), c.Expect) << c.Name;
  // copies are the generic printer's own business: one is printed
  EXPECT_EQ(Print<TProtDefaultESCPOS>({T("x"), Br()}, 3, "cp437 (USA, Standard Europe)"),
            Cat({kInit, Hex("1B 74 00 1D 21 00 78"), kNl, kNl, kCut}));
}

TEST_F(PrinterTest, XPrinterBytes) {
  // The XPrinter cut 1D 56 42 00 is TEscPos::FeedAndCut(0), sent once after all copies.
  const TBytes init = Hex("1B 40"), cut = Hex("1D 56 42 00");
  struct Case {
    const char* Name;
    TPrnCmdList Cmds;
    int Copies;
    std::string Page;
    TBytes Expect;
  };
  // After initialising, 1F 1B 1F FF is followed by the table id from the page string's prefix as
  // one byte (59 -> 3B, 73 -> 49, 0 -> 00). Each text run is 1B 21 with a mode byte, then the text
  // and 0A. The mode sets 0x10 for a height above 1 and 0x20 for a width above 1, so "b" (w2, h1)
  // -> 20, "c" (w1, h2) -> 10 and "d" (9, 9) -> 30. Breaks add nothing, and copies repeat every
  // text run before the single cut.
  const Case cases[] = {
      {"table 59, cp866", {T("Привет"), Br()}, 1, "59:PC866(Russian)",
       Cat({init, Hex("1F 1B 1F FF 3B"), Hex("1B 21 00 8F E0 A8 A2 A5 E2 0A"), cut})},
      {"table 73, cp1251", {T("Привіт"), Br()}, 1, "73:WPC1251(Cyril)",
       Cat({init, Hex("1F 1B 1F FF 49"), Hex("1B 21 00 CF F0 E8 E2 B3 F2 0A"), cut})},
      // only normal and double sizes; each text run is its own line
      {"sizes and two widths", {T("a", 0, 0), T("b", 2, 1), T("c", 1, 2), T("d", 9, 9), Br()}, 1, "0:PC437(Std.Europe)",
       Cat({init, Hex("1F 1B 1F FF 00"), Hex("1B 21 00 61 0A 1B 21 20 62 0A 1B 21 10 63 0A 1B 21 30 64 0A"), cut})},
      {"three copies", {T("x"), Br()}, 3, "0:PC437(Std.Europe)",
       Cat({init, Hex("1F 1B 1F FF 00"), Hex("1B 21 00 78 0A 1B 21 00 78 0A 1B 21 00 78 0A"), cut})},
  };
  for (const auto& c : cases) EXPECT_EQ(Print<TProtXPrinter>(c.Cmds, c.Copies, c.Page), c.Expect) << c.Name;
}

TEST_F(PrinterTest, SelfTestDocumentOnPapers32And48) {
  // The built-in test document is created as JSON, parsed, and then translated once per paper
  // width into printer commands.
  const TIncomeTavTask t = TTavTasks::ParseIncomeJSON(TTavTasks::CreateJSON_TestDoc("P"));
  for (int paper : {32, 48}) {
    const TPrnCmdList cmds = TSDoc::Translate(paper, t.DocTavTask.Coms);
    // the generic printer: size, text, and 0A 0D for each break
    TBytes expectGeneric = Cat({kInit, Hex("1B 74 00")});
    TBytes expectX = Cat({Hex("1B 40"), Hex("1F 1B 1F FF 00")});
    std::string receipt;
    for (const auto& c : cmds) {
      // A break adds kNl only to the generic stream; the XPrinter stream ends each text run with
      // its own 0A instead.
      if (c.CmdType == TPrnCmd::LineBreak) {
        expectGeneric = Cat({expectGeneric, kNl});
        receipt += "\n";
        continue;
      }
      // Generic size byte, e.g. W 2 and H 2 give 1 + 16 = 0x11.
      const std::uint8_t size = static_cast<std::uint8_t>((c.FStyle.H - 1) + 16 * (c.FStyle.W - 1));
      expectGeneric = Cat({expectGeneric, TBytes{0x1D, 0x21, size}, sim::Text(c.Txt)});
      // XPrinter mode byte, e.g. W 2 and H 2 give 0x10 | 0x20 = 0x30.
      const std::uint8_t mode = static_cast<std::uint8_t>((c.FStyle.H > 1 ? 0x10 : 0) | (c.FStyle.W > 1 ? 0x20 : 0));
      expectX = Cat({expectX, TBytes{0x1B, 0x21, mode}, sim::Text(c.Txt), Hex("0A")});
      receipt += c.Txt;
    }
    // The generic driver adds one more line end before the cut, as in every case above.
    expectGeneric = Cat({expectGeneric, kNl, kCut});
    expectX = Cat({expectX, Hex("1D 56 42 00")});
    EXPECT_EQ(Print<TProtDefaultESCPOS>(cmds, 1, "cp437 (USA, Standard Europe)"), expectGeneric) << paper;
    const TBytes x = Print<TProtXPrinter>(cmds, 1, "0:PC437(Std.Europe)");
    EXPECT_EQ(x, expectX) << paper;
    // the printer simulator reads the same lines back
    const std::string decoded = sim::TEscPosPrinterSim::Decode(x);
    // Decode shows mode changes as [MODE WnHn] tags, so these checks find the digit line and the
    // double-size "Size" run in the decoded text.
    EXPECT_NE(decoded.find("123456789012345678901234567890"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("[MODE W2H2]Size"), std::string::npos) << decoded;
  }
  // the paper widths differ in the first line
  EXPECT_EQ(TSDoc::Translate(48, t.DocTavTask.Coms)[0].Txt.size(), 48u);
}

TEST_F(PrinterTest, LogoOf100DotsIs104Columns) {
  const std::string bmp = FRoot + "/logo.bmp";
  // all black but two grey pixels either side of the 128 threshold, and two colours
  WriteBmp(bmp, 100, 10, [](int x, int y) -> std::array<std::uint8_t, 3> {
    if (y == 0 && x == 0) return {128, 128, 128};  // luminance 128: white
    if (y == 0 && x == 1) return {127, 127, 127};  // 127: black
    if (y == 0 && x == 2) return {255, 0, 0};      // 76.5 -> 77: black
    if (y == 0 && x == 3) return {0, 255, 0};      // 150.45 -> 150: white
    return {0, 0, 0};
  });
  // LoadPicture returns an optional; value() is taken directly because the file was just written.
  const TBytes img = TXPrinterUtils::ImageDownload(LoadPicture(bmp).value());
  // 7 header bytes plus 104 columns of 2 bytes each: the 100 dots are padded to 104, the next
  // multiple of 8, and 10 rows take 2 bytes (16 dots) per column.
  ASSERT_EQ(img.size(), 7u + 104 * 2);
  // After the three command bytes 1C 71 01 come the width in bytes, little-endian (0D 00 = 13 =
  // 104 / 8), and the height in bytes (02 00), the same layout as the StoreImage case below.
  EXPECT_EQ(TBytes(img.begin(), img.begin() + 7), Hex("1C 71 01 0D 00 02 00"));
  // Column c takes 2 bytes after the header, with its top dot in the high bit of the first byte.
  auto column = [&](int c) { return TBytes(img.begin() + 7 + c * 2, img.begin() + 9 + c * 2); };
  // Ten black dots set the top 10 of 16 bits, giving FF C0; a white top dot clears the highest
  // bit, giving 7F C0.
  EXPECT_EQ(column(0), Hex("7F C0"));  // the top dot white
  EXPECT_EQ(column(1), Hex("FF C0"));
  EXPECT_EQ(column(2), Hex("FF C0"));
  EXPECT_EQ(column(3), Hex("7F C0"));
  EXPECT_EQ(column(99), Hex("FF C0"));
  for (int c = 100; c < 104; ++c) EXPECT_EQ(column(c), Hex("00 00")) << c;  // beyond the picture: white

  // the same picture as PNG gives the same download
  std::vector<std::uint32_t> px(100 * 10, 0xFF000000u);
  // The same four first-row colours as the BMP, written as 32-bit pixels; every other pixel is
  // black.
  const std::uint32_t firstRow[] = {0xFF808080u, 0xFF7F7F7Fu, 0xFFFF0000u, 0xFF00FF00u};
  std::copy(std::begin(firstRow), std::end(firstRow), px.begin());
  const std::string png = FRoot + "/logo.png";
  // Saved and reloaded, the PNG must give a byte-identical download.
  ASSERT_TRUE(SavePicturePNG(png, 100, 10, px));
  EXPECT_EQ(TXPrinterUtils::ImageDownload(LoadPicture(png).value()), img);

  // as the top logo of a document, between inits, centred and printed from NV memory
  auto d = Device(catalog::IntfEthernet, "x", "Ethernet");
  // A file with a picture extension but text contents: LoadPicture gives an empty result rather
  // than throwing.
  const std::string notAPicture = FRoot + "/text.bmp";
  std::ofstream(notAPicture) << "not a picture";
  EXPECT_FALSE(LoadPicture(notAPicture));
  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception
  // type.
  EXPECT_THROW(
      {
        try {
          TXPrinterUtils::ImageDownload(TPicture{});
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "bitmap map is not available");
          throw;
        }
      },
      std::runtime_error);
  // Fixed setup commands, then the data store with a two-byte little-endian length (02 00) and the
  // bytes of "AB" (41 42), then the print command; CommandBytes shows the same shape for an empty
  // payload.
  EXPECT_EQ(TXPrinterUtils::QRCode("AB"),
            Hex("1D 28 6B 30 67 08 1D 28 6B 30 69 48 1D 28 6B 30 80 02 00 41 42 1D 28 6B 30 81"));
  // Payloads over 255 bytes throw EIntException, while 255 bytes are accepted (see CommandBytes).
  EXPECT_THROW(TXPrinterUtils::QRCode(std::string(256, 'q')), EIntException);
  // "id:name(...)" gives the table id before the colon and the code page number taken from the
  // name. A name that yields no code page throws EIntException, and a string without the id form
  // throws std::invalid_argument.
  EXPECT_EQ(TXPrinterUtils::ParseCodePage("73:WPC1251(Cyril)").Id, 73);
  EXPECT_EQ(TXPrinterUtils::ParseCodePage("73:WPC1251(Cyril)").CodePage, 1251);
  EXPECT_THROW(TXPrinterUtils::ParseCodePage("5:PC(none)"), EIntException);
  EXPECT_THROW(TXPrinterUtils::ParseCodePage("cp866"), std::invalid_argument);
  std::vector<std::string> tables;
  TProtXPrinter::FillCodePages(tables);
  // The counts pin the length of each driver's code page list; the XPrinter list ends with table
  // 89.
  EXPECT_EQ(tables.size(), 47u);
  EXPECT_EQ(tables.back(), "89:PC3041(Maltese)");
  std::vector<std::string> pages;
  TProtDefaultESCPOS::FillCodePages(pages);
  EXPECT_EQ(pages.size(), 23u);
  EXPECT_EQ(TProtDefaultESCPOS::EscTNumber(1258), 41);
}

// Both logos are switched on and point at one 16x8 all-black BMP, and three copies are requested.
TEST_F(PrinterTest, XPrinterLogosAroundCopies) {
  const std::string bmp = FRoot + "/logo.bmp";
  WriteBmp(bmp, 16, 8, [](int, int) -> std::array<std::uint8_t, 3> { return {0, 0, 0}; });
  sim::TEscPosPrinterSim printer;
  sim::TRecorder rec;
  sim::TTcpServer srv(printer, rec);
  auto d = Device(catalog::IntfEthernet, "127.0.0.1:" + std::to_string(srv.Port()), "Ethernet");
  const_cast<ADevRec&>(d->DevRec()).CPageID = "17:PC866(Cyrillic#2)";
  d->Settings().TaskDOC_LogoTopActive = d->Settings().TaskDOC_LogoBottomActive = true;
  d->Settings().TaskDOC_LogoTopFileName = d->Settings().TaskDOC_LogoBottomFileName = bmp;
  // Uses the fixture's own Finish rather than a local recorder, as Print does.
  TProtXPrinter drv(*Box, Task(), *d, Finish);
  drv.TaskDOC_Start({T("Чек"), Br()}, 3);
  ASSERT_EQ(Finish.Calls, 1);
  EXPECT_FALSE(Finish.Error) << Finish.ErrorText();
  EXPECT_TRUE(srv.WaitForClosed(1, 10000));
  srv.Stop();
  // Each logo is stored, then the printer is re-initialised, the logo centred and printed. The
  // table and text come only after the top logo, the text repeats once per copy, and the bottom
  // logo prints once before the single cut.
  EXPECT_EQ(sim::TEscPosPrinterSim::Decode(rec.All()),
            "[INIT][LOGO STORE 16x8][INIT][ALIGN 1][LOGO PRINT][INIT][TABLE 17][MODE W1H1]Чек\n"
            "[MODE W1H1]Чек\n[MODE W1H1]Чек\n"
            "[INIT][LOGO STORE 16x8][INIT][ALIGN 1][LOGO PRINT][CUT]\n");
}

TEST(EscPos, CommandBytes) {
  // A 2x9 picture, all white, with 3 bytes per pixel stored row by row from the top.
  TPicture twoDots{2, 9, std::vector<std::uint8_t>(2 * 9 * 3, 255)};
  std::fill_n(twoDots.Rgb.begin(), 3, 0);                // top left black
  // Offset (8 * 2 + 1) * 3 is row 8, column 1, which is the last pixel.
  std::fill_n(twoDots.Rgb.begin() + (8 * 2 + 1) * 3, 3, 0);  // bottom right black
  // CharacterSize takes width then height: (2, 3) gives 0x12, and (0, 9) clamps to 1 and 8, giving
  // 0x07. In StoreImage, 2 columns padded to 8 make 1 byte wide and 9 rows make 2 bytes high;
  // column 0 is 80 00 (top dot), column 1 is 00 80 (row-8 dot), and the other six columns are
  // white.
  const std::pair<TBytes, const char*> cases[] = {
      {TEscPos::Initialise(), "1B 40"},
      {TEscPos::LineFeed(), "0A"},
      {TEscPos::CodeTable(17), "1B 74 11"},
      {TEscPos::CharacterSize(1, 1), "1D 21 00"},
      {TEscPos::CharacterSize(2, 3), "1D 21 12"},
      {TEscPos::CharacterSize(0, 9), "1D 21 07"},  // clamped to 1..8
      {TEscPos::CharacterSize(8, 8), "1D 21 77"},
      {TEscPos::PrintMode(false, false), "1B 21 00"},
      {TEscPos::PrintMode(true, false), "1B 21 10"},
      {TEscPos::PrintMode(true, true), "1B 21 30"},
      {TEscPos::Align(TEscPos::TAlign::Center), "1B 61 01"},
      {TEscPos::Align(TEscPos::TAlign::Right), "1B 61 02"},
      {TEscPos::PartialCut(), "1D 56 01"},
      {TEscPos::FeedAndCut(0), "1D 56 42 00"},
      {TEscPos::PrintStoredImage(1), "1C 70 01 00"},
      // 1 byte wide (8 columns), 2 bytes high (16 rows); columns top down
      {TEscPos::StoreImage(twoDots), "1C 71 01 01 00 02 00 80 00 00 80 00 00 00 00 00 00 00 00 00 00 00 00"},
      {TEscPos::QRCode(""), "1D 28 6B 30 67 08 1D 28 6B 30 69 48 1D 28 6B 30 80 00 00 1D 28 6B 30 81"},
  };
  // The hex text labels a failing case.
  for (const auto& [bytes, hex] : cases) EXPECT_EQ(bytes, Hex(hex)) << hex;
  EXPECT_NO_THROW(TEscPos::QRCode(std::string(255, 'q')));
  EXPECT_THROW(TEscPos::QRCode(std::string(256, 'q')), EIntException);
}

// Bytes the decoder does not know show as [?XX] and decoding carries on; an image that declares 5
// x 1 bytes but carries one ends in [LOGO TRUNCATED] instead of failing.
TEST(EscPosSim, UnknownBytesAreReportedNotFatal) {
  EXPECT_EQ(sim::TEscPosPrinterSim::Decode(Hex("1B 40 41 01 42 0A 1E 1C 71 01 05 00 01 00 FF")),
            "[INIT]A[?01]B\n[?1E][LOGO TRUNCATED]\n");
  // A QR store that declares 9 data bytes (09 00) but carries only one is reported as truncated.
  EXPECT_EQ(sim::TEscPosPrinterSim::Decode(Hex("1D 28 6B 30 80 09 00 41")), "[QR TRUNCATED]\n");
}

}  // namespace
}  // namespace tavrix
