/*
 * Decodes a captured ESC/POS byte stream into readable receipt text and provides the "escpos"
 * tavrix-sim mode. The mode listens on TCP and records every byte it is sent without answering.
 * When Serve returns, it writes the raw bytes to --raw if asked and prints what Decode makes of
 * them. Decode walks the bytes once, holding printable bytes until a line feed or a recognised
 * sequence. It then decodes them in the code page in force and marks each sequence in brackets.
 */
#include "tools/sim/EscPosSim.h"

#include <cstdio>
#include <fstream>
#include <map>

#include "protocols/transport/CodePages.h"
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

namespace {

// ESC t n and XPrinter table numbers, as far as this simulator knows them.
const std::map<int, int> kEscT = {{0, 437},   {2, 850},   {3, 860},   {4, 863},   {5, 865},   {16, 1252},
                                  {17, 866},  {18, 852},  {19, 858},  {21, 862},  {22, 864},  {24, 1253},
                                  {25, 1254}, {26, 1257}, {28, 1251}, {29, 737},  {30, 775},  {33, 1255},
                                  {36, 855},  {37, 857},  {38, 928},  {40, 1256}, {41, 1258}};
// Table numbers of the XPrinter-style sequence handled below; a number not listed falls back to
// page 437.
const std::map<int, int> kXTables = {{0, 437},  {2, 850},  {3, 860},  {4, 863},  {5, 865},   {17, 866},
                                     {18, 852}, {59, 866}, {60, 855}, {61, 857}, {71, 1252}, {73, 1251}};

// Two upper-case hex digits, so 0x1E gives "1E".
std::string Hex2(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

}  // namespace

// Every call starts at page 437. Printable bytes are held and decoded in one go, and flushText
// runs before each mark and each line end, so text sent before a page change is decoded in the old
// page.
std::string TEscPosPrinterSim::Decode(const TBytes& B) {
  std::string out, line;
  int page = 437;
  TBytes text;
  auto flushText = [&] {
    if (text.empty()) return;
    try {
      line += TCodePages::Decode(text, page);
    } catch (...) {
      line += "[text in unknown page " + std::to_string(page) + "]";
    }
    text.clear();
  };
  auto mark = [&](const std::string& m) {
    flushText();
    line += "[" + m + "]";
  };
  // True when n bytes from i are all present. An incomplete sequence at the end matches no branch,
  // so a lone 0x1B as the last byte becomes "[?1B]".
  auto has = [&](size_t i, size_t n) { return i + n <= B.size(); };
  size_t i = 0;
  while (i < B.size()) {
    const std::uint8_t b = B[i];
    if (b == 0x0A) {
      flushText();
      out += line + "\n";
      line.clear();
      ++i;
    } else if (b == 0x0D) {
      ++i;
    } else if (b == 0x1B && has(i, 2) && B[i + 1] == 0x40) {
      mark("INIT");
      i += 2;
    } else if (b == 0x1B && has(i, 3) && B[i + 1] == 0x74) {
      // An unknown table falls back to 437, and the marker shows the page used, not the number
      // sent.
      page = kEscT.count(B[i + 2]) ? kEscT.at(B[i + 2]) : 437;
      mark("CP " + std::to_string(page));
      i += 3;
    } else if (b == 0x1B && has(i, 3) && B[i + 1] == 0x21) {
      // Bit 0x20 of the mode byte doubles the width and bit 0x10 the height, so 0x30 gives "MODE
      // W2H2".
      mark(std::string("MODE ") + ((B[i + 2] & 0x20) ? "W2" : "W1") + ((B[i + 2] & 0x10) ? "H2" : "H1"));
      i += 3;
    } else if (b == 0x1B && has(i, 3) && B[i + 1] == 0x61) {
      mark("ALIGN " + std::to_string(B[i + 2]));
      i += 3;
    } else if (b == 0x1D && has(i, 3) && B[i + 1] == 0x21) {
      // The high nibble plus one is the width and the low nibble plus one the height, so 0x11
      // gives "SIZE W2H2".
      mark("SIZE W" + std::to_string((B[i + 2] >> 4) + 1) + "H" + std::to_string((B[i + 2] & 0x0F) + 1));
      i += 3;
    } else if (b == 0x1D && has(i, 3) && B[i + 1] == 0x56 && B[i + 2] == 0x01) {
      mark("CUT");
      i += 3;
    } else if (b == 0x1D && has(i, 4) && B[i + 1] == 0x56 && B[i + 2] == 0x42) {
      mark("CUT");
      i += 4;
    } else if (b == 0x1F && has(i, 5) && B[i + 1] == 0x1B && B[i + 2] == 0x1F && B[i + 3] == 0xFF) {
      // Unlike ESC t, the marker shows the table number as sent, while an unknown one still
      // decodes as 437.
      page = kXTables.count(B[i + 4]) ? kXTables.at(B[i + 4]) : 437;
      mark("TABLE " + std::to_string(B[i + 4]));
      i += 5;
    } else if (b == 0x1C && has(i, 7) && B[i + 1] == 0x71) {
      // x and y are little-endian 16-bit values, and the image takes x*8*y bytes: x=2 and y=3 need
      // 48 bytes and give "LOGO STORE 16x24".
      const size_t x = B[i + 3] + 256u * B[i + 4], y = B[i + 5] + 256u * B[i + 6];
      if (!has(i + 7, x * 8 * y)) {
        mark("LOGO TRUNCATED");
        // Decoding stops here, so bytes after a truncated logo are not shown; the flush after the
        // loop still keeps the text before it.
        break;
      }
      mark("LOGO STORE " + std::to_string(x * 8) + "x" + std::to_string(y * 8));
      i += 7 + x * 8 * y;
    } else if (b == 0x1C && has(i, 4) && B[i + 1] == 0x70) {
      mark("LOGO PRINT");
      i += 4;
    } else if (b == 0x1D && has(i, 5) && B[i + 1] == 0x28 && B[i + 2] == 0x6B && B[i + 3] == 0x30) {
      const std::uint8_t fn = B[i + 4];
      if (fn == 0x80 && has(i, 7)) {
        // Only B[i+5] is read as the length, and the stored data starts at i+7 and is shown as
        // sent.
        const size_t n = B[i + 5];
        if (!has(i + 7, n)) {
          mark("QR TRUNCATED");
          break;
        }
        mark("QR " + std::string(B.begin() + static_cast<std::ptrdiff_t>(i + 7),
                                 B.begin() + static_cast<std::ptrdiff_t>(i + 7 + n)));
        i += 7 + n;
      } else if (fn == 0x81) {
        mark("QR PRINT");
        i += 5;
      } else {
        // Other functions of this sequence are skipped as six bytes, or up to the end if fewer
        // remain.
        i += has(i, 6) ? 6 : B.size() - i;
      }
    } else if (b >= 0x20) {
      text.push_back(b);
      ++i;
    } else {
      mark("?" + Hex2(b));
      ++i;
    }
  }
  flushText();
  // A last line without a line feed is still given one.
  if (!line.empty()) out += line + "\n";
  return out;
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

// The server is stopped before the recorder is read, so no more bytes arrive while they are
// decoded. The bytes of all connections come back as one run.
int RunEscPos(const TSimArgs& A) {
  TEscPosPrinterSim printer;
  TRecorder bytes;  // decoded as a receipt at the end, raw bytes to --raw
  TTcpServer srv(printer, bytes, A.Port("9100"));
  Serve("tcp 127.0.0.1:" + std::to_string(srv.Port()));
  srv.Stop();
  const TBytes all = bytes.All();  // what every connection sent
  if (const std::string raw = A.Get("--raw"); !raw.empty())
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  std::printf("%s", TEscPosPrinterSim::Decode(all).c_str());
  return 0;
}

}  // namespace

// Mode name, usage line and the function that runs it.
const TSimMode CEscPosMode{"escpos",
    "[--port N] [--raw FILE]  a receipt printer on TCP (port 9100 by default)",
    RunEscPos};

}  // namespace tavrix::sim
