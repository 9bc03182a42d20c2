/*
 * Drives a generic ESC/POS printer. A document is sent as initialise and code table, then each
 * command as a font size plus text or as a newline, and it ends with a newline and a cut. The
 * table number comes from a fixed list mapping the device editor's code page entries to ESC t
 * numbers. Each sequence comes from a virtual Cmd method, so a descendant can replace one without
 * copying the print loop.
 */
#include "protocols/printers/ProtDefaultESCPOS.h"

#include <algorithm>

#include "protocols/base/ProtUtils.h"
#include "protocols/printers/EscPos.h"
#include "storage/ADevInfo.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtDefaultESCPOS> CReg{catalog::ProtEpsonEscPos};

struct TPage {
  const char* Entry;
  std::uint8_t EscT;
};
// The entries the device editor offers (stored as the device's code page)
// and the ESC t number of each.
constexpr TPage CPages[] = {
    {"cp437 (USA, Standard Europe)", 0}, {"cp850 (Multilingual)", 2},  {"cp860 (Portuguese)", 3},
    {"cp863 (Canadian-French)", 4},      {"cp865 (Nordic)", 5},        {"cp1252 (Latin I)", 16},
    {"cp866 (Cyrillic #2)", 17},         {"cp852 (Latin 2)", 18},      {"cp858 (Euro)", 19},
    {"cp862 (Hebrew DOS code)", 21},     {"cp864 (Arabic)", 22},       {"cp1253 (Greek)", 24},
    {"cp1254 (Turkish)", 25},            {"cp1257 (Baltic)", 26},      {"cp1251 (Cyrillic)", 28},
    {"cp737 (Greek)", 29},               {"cp775 (Baltic)", 30},       {"cp1255 (Hebrew New code)", 33},
    {"cp855 (Cyrillic)", 36},            {"cp857 (Turkish)", 37},      {"cp928 (Greek)", 38},
    {"cp1256 (Arabic)", 40},             {"cp1258 (Vietnam)", 41},
};

}  // namespace

void TProtDefaultESCPOS::FillCodePages(std::vector<std::string>& AList) {
  AList.clear();
  for (const auto& p : CPages) AList.emplace_back(p.Entry);
}

// Linear search: the first entry whose parsed page equals ACodePage gives its ESC t number.
std::uint8_t TProtDefaultESCPOS::EscTNumber(int ACodePage) {
  for (const auto& p : CPages)
    if (ParseCodePage(p.Entry) == ACodePage) return p.EscT;
  return 0;
}

TDriverTraits TProtDefaultESCPOS::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  t.DebugTag = "DefESC/POS";
  return t;
}

TProtDefaultESCPOS::TProtDefaultESCPOS(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                                       TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {}

TBytes TProtDefaultESCPOS::CmdInit() { return TEscPos::Initialise(); }
TBytes TProtDefaultESCPOS::CmdCodePage(int ACodePage) { return TEscPos::CodeTable(EscTNumber(ACodePage)); }
// LF is sent before CR.
TBytes TProtDefaultESCPOS::CmdNewLine() { return {0x0A, 0x0D}; }

TBytes TProtDefaultESCPOS::CmdCut() {
  // four empty lines carry the last text past the cutter
  TBytes out(4, 0x0A);
  const TBytes cut = TEscPos::PartialCut();
  out.insert(out.end(), cut.begin(), cut.end());
  return out;
}

// The width and height multiples come from the style, and CharacterSize clamps them to 1..8.
TBytes TProtDefaultESCPOS::CmdFontSize(const TPrnFontStyle& AStyle) { return TEscPos::CharacterSize(AStyle.W, AStyle.H); }

// The copy count is ignored, so the document is sent once.
void TProtDefaultESCPOS::TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t) {
  SendBytes(CmdInit());
  // The device's code page ID is parsed and mapped to ESC t; a page missing from the list selects
  // table 0.
  SendBytes(CmdCodePage(ParseCodePage(mADevInfo.CPageID())));
  // Only LineBreak and Text commands produce bytes. A text run does not end its line, so it
  // resends its size each time.
  for (const TPrnCmd& c : Cmds) {
    if (c.CmdType == TPrnCmd::LineBreak) {
      SendBytes(CmdNewLine());
    } else if (c.CmdType == TPrnCmd::Text) {
      SendBytes(CmdFontSize(c.FStyle));
      SendText(c.Txt);
    }
  }
  // The final newline ends a last text run that had no LineBreak, before the cut's four line
  // feeds.
  SendBytes(CmdNewLine());
  SendBytes(CmdCut());
}

}  // namespace tavrix
