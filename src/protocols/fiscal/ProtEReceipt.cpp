/*
 * Drives a fiscal server that takes signed XML documents over HTTP. TEReceipt builds the documents
 * as TXmlNode trees, signs each through its TEUSigner and posts it with the injected post
 * function. Commands are answered with JSON, and documents with signed XML read back through the
 * pugixml-based TXMLTools. TProtEReceipt picks the signer, web client and configuration in its
 * constructor. Before each task it loads the key, sets up trust and reads the register's state
 * through FillData. Post journals each document before sending it and accepts only an answer
 * naming the same UID and ORDERNUM; AskCutOff settles a cut-off document from that note.
 */
#include "protocols/fiscal/ProtEReceipt.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <pugixml.hpp>

#include "platform/Paths.h"
#include "platform/Random.h"
#include "protocols/base/CutOffAnswers.h"
#include "protocols/base/ProtUtils.h"
#include "protocols/transport/CodePages.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/Catalog.h"
#include "storage/DBS.h"
#include "storage/Setup.h"
#include "tasks/JSONTools.h"
#include "tasks/Money.h"
#include "tasks/Unicode.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtEReceipt> CRegEReceipt{catalog::ProtDemo};

// Texts of the documents (UTF-8; the letter А is the Cyrillic one).
constexpr const char* CCash = "Готівка";
constexpr const char* CCard = "Картка";
constexpr const char* CLetterA = "А";
constexpr const char* CTurnover = "Обіг А";
constexpr const char* CTaxA = "ПДВ А=20%";
// The code page that the content of signed answers is decoded from.
constexpr int CCodePage = 1251;
// NAME keeps at most this many characters, counted as code points, not bytes.
constexpr size_t CMaxNameChars = 128;

std::string Str(std::int64_t V) { return std::to_string(V); }

// ---- the XML reader (pugixml)
// The tree of a parsed element: its attributes, its text (the character
// data and CDATA directly inside it) and its child elements, at most
// TXMLTools::CMaxDepth deep.
TXmlNode ToNode(const pugi::xml_node& AElement, size_t ADepth) {
  // Depth counts from 0 at the root, so at most CMaxDepth levels are read before the error.
  if (ADepth >= TXMLTools::CMaxDepth) throw std::runtime_error("elements nested too deep");
  TXmlNode n;
  n.Name = AElement.name();
  for (const pugi::xml_attribute& a : AElement.attributes()) {
    // Attributes are compared by name in a linear scan; a name given twice is an error, not a
    // silent overwrite.
    for (const auto& have : n.Attrs)
      if (have.first == a.name()) throw std::runtime_error(std::string("attribute ") + a.name() + " given twice");
    n.Attrs.emplace_back(a.name(), a.value());
  }
  for (const pugi::xml_node& c : AElement.children()) {
    switch (c.type()) {
      case pugi::node_element: n.Children.push_back(ToNode(c, ADepth + 1)); break;
      case pugi::node_pcdata:
      // Text and CDATA pieces are joined in order, so text split around a child element becomes
      // one string.
      case pugi::node_cdata: n.Text += c.value(); break;
      default: break;  // comments, processing instructions
    }
  }
  return n;
}

TXmlDoc ReadXml(const std::string& AText) {
  // The size is checked before parsing, so an oversized text is never handed to pugixml.
  if (AText.size() > TXMLTools::CMaxText)
    throw std::runtime_error("the document is larger than " + std::to_string(TXMLTools::CMaxText) + " bytes");
  pugi::xml_document d;
  // The text is UTF-8 whatever its declaration says (the caller decoded it).
  // A document type declaration is kept in the tree only to be refused:
  // pugixml expands no entity of one, and none is wanted.
  const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype;
  // parse_declaration keeps the XML declaration in the tree so that its encoding and version can
  // be copied into the TXmlDoc.
  const pugi::xml_parse_result r = d.load_buffer(AText.data(), AText.size(), options, pugi::encoding_utf8);
  TXmlDoc doc;
  // A text with no element is not an error here. It comes back with no Root, and TXMLTools::Load
  // reports that case on its own.
  if (!r && r.status != pugi::status_no_document_element) {
    const std::string what = r.status == pugi::status_end_element_mismatch
                                 ? "an element is not closed, or closed by another name"
                                 : r.description();
    throw std::runtime_error(what + " at offset " + std::to_string(r.offset));
  }
  for (const pugi::xml_node& c : d.children()) {
    switch (c.type()) {
      case pugi::node_doctype: throw std::runtime_error("document type declarations are not accepted");
      case pugi::node_declaration:
        doc.Encoding = c.attribute("encoding").value();
        // The version is kept only when the declaration gives a non-empty one; otherwise TXmlDoc's
        // own value stays.
        if (const char* v = c.attribute("version").value(); *v) doc.Version = v;
        break;
      case pugi::node_element:
        // A second top-level element, like text at top level below, means content beyond the
        // single root.
        if (doc.Root) throw std::runtime_error("content after the root element");
        doc.Root = ToNode(c, 0);
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata: throw std::runtime_error("content after the root element");
      default: break;
    }
  }
  return doc;
}

void Escape(std::string& AOut, const std::string& AText, bool AAttr) {
  // The text first passes through XmlText, so characters XML 1.0 cannot carry are already spaces.
  // The double quote is escaped only inside attributes, which are written in double quotes.
  for (char c : TEReceipt::XmlText(AText)) {
    switch (c) {
      case '<': AOut += "&lt;"; break;
      case '>': AOut += "&gt;"; break;
      case '&': AOut += "&amp;"; break;
      case '"': AOut += AAttr ? "&quot;" : "\""; break;
      default: AOut += c;
    }
  }
}

void Write(std::string& AOut, const TXmlNode& N) {
  AOut += '<' + N.Name;
  for (const auto& [k, v] : N.Attrs) {
    AOut += ' ' + k + "=\"";
    Escape(AOut, v, true);
    AOut += '"';
  }
  // An element with neither text nor children is written self-closed. Otherwise all text is
  // written before any child, so mixed content does not keep its parsed order.
  if (N.Children.empty() && N.Text.empty()) {
    AOut += "/>";
    return;
  }
  AOut += '>';
  Escape(AOut, N.Text, false);
  for (const auto& c : N.Children) Write(AOut, c);
  AOut += "</" + N.Name + '>';
}

std::string NewGuid() {
  unsigned char b[16];
  platform::RandomBytes(b, sizeof b);
  // These are the version and variant bits of a random (version 4) UUID: the high nibble of byte 6
  // becomes 4, and the top two bits of byte 8 become 10.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char s[37];
  // Upper-case hex in 8-4-4-4-12 groups; the 36 characters plus the terminator fill s exactly.
  std::snprintf(s, sizeof s, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}

// A ROW numbered within its parent.
TXmlNode& Row(TXmlNode& AParent) {
  // The number is one more than the ROW children already there, so a parent with two ROWs gets
  // ROWNUM 3; other children do not count.
  int n = 1;
  for (const auto& c : AParent.Children) n += c.Name == "ROW" ? 1 : 0;
  // The reference points into the parent's Children, so every caller here uses it before the
  // parent gains another child.
  TXmlNode& r = AParent.Add("ROW");
  r.Attrs.emplace_back("ROWNUM", std::to_string(n));
  return r;
}

// Packet values as exact decimals: money in hundredths, quantities in thousandths.
std::int64_t Penny(const std::string& AField, double AValue) {
  // NaN, infinities and magnitudes over 1e13 are refused before scaling, which keeps hundredths at
  // or below 1e15, well inside std::int64_t.
  if (!std::isfinite(AValue) || std::fabs(AValue) > 1e13)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {AField, FormatMsg("%s", {AValue}), "finite"});
  return TMoney::ToPenny(AValue, AField);
}
std::int64_t Milli(const std::string& AField, double AValue) {
  // The same guard for quantities: at most 1e12, or 1e15 thousandths.
  if (!std::isfinite(AValue) || std::fabs(AValue) > 1e12)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {AField, FormatMsg("%s", {AValue}), "finite"});
  return TMoney::ToThousandths(AValue, AField);
}

int Digits(const std::string& AText, size_t AFrom, size_t ACount) {
  int v = 0;
  // No digit check is made here: the caller runs AllDigits on the text first.
  for (size_t i = AFrom; i < AFrom + ACount; ++i) v = v * 10 + (AText[i] - '0');
  return v;
}
// True only for exactly ALen ASCII digits. The unsigned char cast keeps std::isdigit defined for
// bytes above 0x7F.
bool AllDigits(const std::string& AText, size_t ALen) {
  if (AText.size() != ALen) return false;
  for (char c : AText)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- TXmlNode, TXMLTools

TXmlNode& TXmlNode::Add(const std::string& AName, const std::string& AText) {
  Children.push_back(TXmlNode{AName, {}, AText, {}});
  return Children.back();
}

std::string TXmlDoc::ToText() const {
  // The version is written as held, and the encoding attribute only when one is set.
  std::string s = "<?xml version=\"" + Version + "\"";
  if (!Encoding.empty()) s += " encoding=\"" + Encoding + "\"";
  s += "?>\n";
  // A document with no root is only the declaration line.
  if (Root) Write(s, *Root);
  return s;
}

TXmlDoc TXMLTools::XMLDocCreate(const std::string& AEncoding) {
  TXmlDoc d;
  d.Encoding = AEncoding;
  return d;
}

bool TXMLTools::Load(TXmlDoc& ADoc, const std::string& AXMLStr, bool ARaise) {
  // With ARaise false every failure becomes a false return. With true, a parser failure raises
  // eStruct with its message, and a missing root element raises eObject.
  try {
    ADoc = ReadXml(AXMLStr);
  } catch (const std::runtime_error& e) {
    if (!ARaise) return false;
    throw EParceException("", TParsingError::eStruct, {e.what(), BoundedText(AXMLStr)});
  }
  if (!ADoc.Root) {
    if (!ARaise) return false;
    throw EParceException(BoundedText(AXMLStr), TParsingError::eObject);
  }
  return true;
}

const TXmlNode* TXMLTools::FindNode(const TXmlNode& ANodeFrom, const std::string& ANodeName, bool ARaise) {
  // Only direct children are searched, and the first with the name wins.
  for (const auto& c : ANodeFrom.Children)
    if (c.Name == ANodeName) return &c;
  if (ARaise) throw EParceException("", TParsingError::eNode, {ANodeName});
  return nullptr;
}

std::string TXMLTools::ParseString(const TXmlNode& ANode, const std::string& ANodeName, bool ARaise,
                                   const std::string& ADefault) {
  const TXmlNode* n = FindNode(ANode, ANodeName, ARaise);
  // A missing element yields ADefault only when ARaise is false; otherwise FindNode has already
  // thrown.
  return n ? n->Text : ADefault;
}

std::int64_t TXMLTools::ParseInt64(const TXmlNode& ANode, const std::string& ANodeName, bool ARaise,
                                   std::int64_t ADefault) {
  const TXmlNode* n = FindNode(ANode, ANodeName, ARaise);
  if (!n) return ADefault;
  const auto v = TJSONTools::StrToInt64(n->Text);
  // A present element whose text is not an integer raises eInt even when ARaise is false; ARaise
  // covers only absence.
  if (!v) throw EParceException(ANodeName, TParsingError::eInt, {n->Text});
  return *v;
}

const std::string* TXMLTools::FindAttrNode(const TXmlNode& ANodeFrom, const std::string& AAttrName, bool ARaise) {
  // The first attribute with the name wins; parsed trees hold no duplicates, because ToNode
  // refuses them.
  for (const auto& [k, v] : ANodeFrom.Attrs)
    if (k == AAttrName) return &v;
  if (ARaise) throw EParceException("", TParsingError::eNode, {AAttrName});
  return nullptr;
}

std::string TXMLTools::ParseAttrString(const TXmlNode& ANode, const std::string& AAttrName, bool ARaise,
                                       const std::string& ADefault) {
  const std::string* v = FindAttrNode(ANode, AAttrName, ARaise);
  return v ? *v : ADefault;
}

std::int64_t TXMLTools::ParseAttrInt(const TXmlNode& ANode, const std::string& AAttrName, bool ARaise,
                                     std::int64_t ADefault) {
  const std::string* v = FindAttrNode(ANode, AAttrName, ARaise);
  if (!v) return ADefault;
  const auto i = TJSONTools::StrToInt64(*v);
  // As in ParseInt64, a present but non-integer value raises whatever ARaise is.
  if (!i) throw EParceException(AAttrName, TParsingError::eInt, {*v});
  return *i;
}

// ---------------------------------------------------------------- TEReceipt

TEReceipt::TEReceipt(std::unique_ptr<TEUSigner> ASigner, std::string ABaseUrl, TPost APost, TNow ANow)
    : FSigner(std::move(ASigner)), FBaseUrl(std::move(ABaseUrl)), FPost(std::move(APost)), FNow(std::move(ANow)) {
  // An empty clock falls back to the current time, so a fixed clock can be injected instead.
  if (!FNow) FNow = [] { return TDateTime::Now(); };
}

void TEReceipt::Log(const std::string& AText) const {
  // Without LogMethod nothing is logged; TProtEReceipt sets it before each task.
  if (LogMethod) LogMethod("[EReceipt] " + AText);
}

void TEReceipt::Init() {
  // Init is tried only when the signer is not yet initialized, and a failure carries the signer's
  // own description.
  if (!FSigner->Initialized() && !FSigner->Init()) throw std::runtime_error(FSigner->LastErrorDescr());
}

bool TEReceipt::IsPrivateKeyLoaded() { return FSigner->IsPrivateKeyLoaded(); }

void TEReceipt::LoadPrivateKey(const std::string& AFileName, const std::string& APassword) {
  if (!FSigner->LoadPrivateKey(AFileName, APassword)) throw std::runtime_error(FSigner->LastErrorDescr());
}

std::string TEReceipt::DoRequest(bool ACommand, const std::string& AContent, bool ASignResponse) {
  // ACommand selects the route appended to FBaseUrl: "cmd" for JSON commands and "doc" for
  // documents.
  const std::string route = ACommand ? "cmd" : "doc";
  TBytes signedData;
  // The signed bytes, not the plain content, are the body posted; the log shows the plain content.
  if (!FSigner->Sign(AContent, signedData)) throw std::runtime_error(FSigner->LastErrorDescr());
  Log(FormatMsg("HTTPPost(%s): %s", {route, AContent}));
  const THttpReply reply = FPost(FBaseUrl + route, std::string(signedData.begin(), signedData.end()));
  // Any status other than 200 is a device error showing the status and its bounded text.
  if (reply.Status != 200)
    throw EIntException::CreateArg(TIntErr::e430DevError, {Str(reply.Status) + " - " + BoundedText(reply.StatusText)});
  std::string result;
  if (ASignResponse) {
    TBytes data;
    // VerifyResponse decides whether the signature is checked or the data is only unwrapped.
    // Either failure is logged and then thrown with the signer's description.
    if (!FSigner->ReadDataFromSignedData(TBytes(reply.Body.begin(), reply.Body.end()), data, VerifyResponse)) {
      Log(VerifyResponse ? "The answer's signature does not verify: " + FSigner->LastErrorDescr()
                         : "The answer cannot be opened: " + FSigner->LastErrorDescr());
      throw std::runtime_error(FSigner->LastErrorDescr());
    }
    Log(VerifyResponse ? "The answer's signature verified" : "The answer's signature not verified");
    // Unwrapped content is decoded from code page 1251; the body of an unsigned answer is used as
    // it came.
    result = TCodePages::Decode(data, CCodePage);
  } else {
    result = reply.Body;
  }
  Log(FormatMsg("HTTPResponse(%s): %s", {route, BoundedText(result)}));
  return result;
}

void TEReceipt::FillData(const std::string& ATaxObjectGuid, std::int64_t AFiscalNum, bool ADebugFindFirst) {
  // Both are reset first, so a failed lookup never leaves an earlier object or register in place.
  FObject = {};
  FFiscal = {};
  const auto command = [](const std::string& AName, std::int64_t ANum) {
    TJson c = TJson::object();
    c["Command"] = AName;
    // NumFiscal is left out when it is 0, as it is for the Objects command.
    if (ANum != 0) c["NumFiscal"] = ANum;
    return TJSONTools::ToJSON(c);
  };
  const TJson objects = *TJSONTools::GetObject(DoRequest(true, command("Objects", 0), false), true);
  const TJson* taxObjects = TJSONTools::ParseArray(objects, "TaxObjects", true);
  if (taxObjects->empty()) throw std::runtime_error(FormatMsg("Array %s is empty", {"TaxObjects"}));
  for (const TJson& o : *taxObjects) {
    // With ADebugFindFirst the first tax object is taken whatever its Guid; otherwise only the
    // object with ATaxObjectGuid is taken.
    if (TJSONTools::ParseString(o, "Guid", true) != ATaxObjectGuid && !ADebugFindFirst) continue;
    FObject.Guid = TJSONTools::ParseString(o, "Guid", true);
    FObject.Address = TJSONTools::ParseString(o, "Address", true);
    FObject.Name = TJSONTools::ParseString(o, "Name", true);
    FObject.Tin = TJSONTools::ParseInt64(o, "Tin", true);
    const TJson* registers = TJSONTools::ParseArray(o, "CashRegisters", true);
    if (registers->empty()) throw std::runtime_error(FormatMsg("Array %s is empty", {"CashRegisters"}));
    // Inside the chosen object, the register with AFiscalNum is taken, or the first one under
    // ADebugFindFirst.
    for (const TJson& r : *registers) {
      const std::int64_t num = TJSONTools::ParseInt64(r, "NumFiscal", true);
      if (num != AFiscalNum && !ADebugFindFirst) continue;
      FFiscal.NumFiscal = num;
      FFiscal.NumLocal = TJSONTools::ParseInt(r, "NumLocal", true);
      break;
    }
    // Only the first matching tax object is searched, so a register missing from it is not sought
    // in the others.
    break;
  }
  // A NumFiscal still at 0 means no matching register; a configured number absent from the chosen
  // object also ends here.
  if (FFiscal.NumFiscal == 0) throw std::runtime_error(FormatMsg("Fiscal not found %d", {AFiscalNum}));
  // The register's state holds the next local number, used as ORDERNUM, and the last fiscal number
  // that AskCutOff relies on.
  const TJson st = *TJSONTools::GetObject(DoRequest(true, command("CashRegisterState", FFiscal.NumFiscal), false), true);
  TState& s = FFiscal.LastState;
  s.State = TJSONTools::ParseInt(st, "State", true);
  s.ShiftId = TJSONTools::ParseInt64(st, "ShiftId", true);
  s.Name = TJSONTools::ParseString(st, "Name", true);
  s.IssuerId = TJSONTools::ParseString(st, "IssuerId", true);
  s.Serial = TJSONTools::ParseString(st, "Serial", true);
  s.NextLocalNum = TJSONTools::ParseInt64(st, "NextLocalNum", true);
  s.LastFiscalNum = TJSONTools::ParseString(st, "LastFiscalNum", true);
}

TXmlNode& TEReceipt::Header(TXmlNode& H) const {
  std::tm tm{};
  const TDateTime now = FNow();
  tm.tm_year = now.Year - 1900;
  tm.tm_mon = now.Month - 1;
  tm.tm_mday = now.Day;
  // The configured offsets are added to the hour and minute fields as they are, and timegm
  // normalises any overflow. For example, 23:50 plus 20 minutes gives 00:10 of the next day.
  tm.tm_hour = now.Hour + PacketAddHours;
  tm.tm_min = now.Minute + PacketAddMinutes;
  tm.tm_sec = now.Second;
  tm.tm_isdst = -1;
  // Calendar arithmetic without the zone's daylight-saving jumps.
  const std::time_t t = timegm(&tm);
  std::tm d{};
  gmtime_r(&t, &d);
  char date[48], time[48];
  // ORDERDATE is DDMMYYYY and ORDERTIME is HHMMSS, both zero-padded.
  std::snprintf(date, sizeof date, "%02d%02d%04d", d.tm_mday, d.tm_mon + 1, d.tm_year + 1900);
  std::snprintf(time, sizeof time, "%02d%02d%02d", d.tm_hour, d.tm_min, d.tm_sec);
  H.Add("VER", "1");
  // Each document gets a fresh UID, which the answer must echo; ParseERAnswer checks it.
  H.Add("UID", NewGuid());
  H.Add("TIN", Str(FObject.Tin));
  H.Add("ORGNAME", OrgName);
  H.Add("POINTNAME", FObject.Name);
  H.Add("POINTADDR", FObject.Address);
  H.Add("ORDERDATE", date);
  H.Add("ORDERTIME", time);
  // ORDERNUM is the next local number read by FillData, so FillData must run before any document
  // is built.
  H.Add("ORDERNUM", Str(FFiscal.LastState.NextLocalNum));
  H.Add("CASHDESKNUM", Str(FFiscal.NumLocal));
  H.Add("CASHREGISTERNUM", Str(FFiscal.NumFiscal));
  H.Add("CASHIER", Cashier);
  return H;
}

std::string TEReceipt::Serialise(const TXmlNode& ARoot) {
  // The declaration names windows-1251, the same code page that DoRequest decodes signed answers
  // from.
  TXmlDoc d = TXMLTools::XMLDocCreate("windows-1251");
  d.Root = ARoot;
  return d.ToText();
}

std::string TEReceipt::Money(std::int64_t APenny) { return TMoney::PennyText(APenny); }

std::string TEReceipt::Quantity(std::int64_t AMilli) { return TMoney::FixedText(AMilli, TMoney::CQuantityDigits); }

std::string TEReceipt::XMLShift(bool AOpen) const {
  TXmlNode root{"CHECK", {}, {}, {}};
  TXmlNode& head = root.Add("CHECKHEAD");
  // DOCTYPE 1 opens the shift and 2 closes it; no totals or rows follow the header.
  head.Add("DOCTYPE", AOpen ? "1" : "2");
  head.Add("DOCSUBTYPE", "0");
  Header(head);
  return Serialise(root);
}

std::string TEReceipt::XMLCash(bool AInput, double ASum) const {
  TXmlNode root{"CHECK", {}, {}, {}};
  TXmlNode& head = root.Add("CHECKHEAD");
  head.Add("DOCTYPE", "0");
  // A cash movement is DOCTYPE 0, with subtype 2 for money in and 3 for money out.
  head.Add("DOCSUBTYPE", AInput ? "2" : "3");
  Header(head);
  root.Add("CHECKTOTAL").Add("TOTALSUM", Money(Penny("sum", ASum)));
  return Serialise(root);
}

std::string TEReceipt::XMLCheck(const TFisReceipt& R, bool AIsBack) const {
  TXmlNode root{"CHECK", {}, {}, {}};
  TXmlNode& head = root.Add("CHECKHEAD");
  head.Add("DOCTYPE", "0");
  // Subtype 1 marks a return, and 0 a sale.
  head.Add("DOCSUBTYPE", AIsBack ? "1" : "0");
  Header(head);
  std::int64_t total = 0;
  TXmlNode pay{"CHECKPAY", {}, {}, {}};
  for (const auto& p : R.Pays) {
    // Only the cash and card pay codes map to a payment form; any other code is refused with
    // e323UnknownPayType.
    const char* form = p.PType == paycode::Cash ? CCash : p.PType == paycode::Card ? CCard : nullptr;
    if (!form)
      throw EIntException::CreateArg(TIntErr::e323UnknownPayType, {std::to_string(p.PType), "not in [98,99]"});
    const std::int64_t sum = Penny("sum", p.Sum);
    // TOTALSUM is the sum of the pays in hundredths: cash 5.50 and card 4.50 give 1000.
    total += sum;
    TXmlNode& row = Row(pay);
    row.Add("PAYMENTFORM", form);
    row.Add("SUM", Money(sum));
  }
  root.Add("CHECKTOTAL").Add("TOTALSUM", Money(total));
  // CHECKPAY is built on its own and moved in after CHECKTOTAL, because the total is known only
  // once the pays are summed.
  root.Children.push_back(std::move(pay));
  TXmlNode& body = root.Add("CHECKBODY");
  for (const auto& r : R.Rows) {
    const std::int64_t price = Penny("price", r.Price), cnt = Milli("cnt", r.Cnt);
    // The row is worth the price as written times the quantity, rounded
    // once (0.333 x 3 costs 1.00, not 0.33 x 3); PRICE is only the price shown.
    const std::int64_t cost = TMoney::RowPenny(r.Price, r.Cnt);
    TXmlNode& row = Row(body);
    row.Add("CODE", std::to_string(r.Code));
    const std::u32string name = Utf8ToU32(r.Name);
    // The name is cut by code points after conversion, so a multibyte character is never split; a
    // name of 200 Cyrillic letters keeps 128.
    row.Add("NAME", U32ToUtf8(name.substr(0, CMaxNameChars)));
    row.Add("AMOUNT", Quantity(cnt));
    row.Add("PRICE", Money(price));
    // Every row carries tax letter A.
    row.Add("LETTER", CLetterA);
    row.Add("COST", Money(cost));
  }
  return Serialise(root);
}

std::string TEReceipt::XMLZReport() const {
  // Every sum of the Z report is zero and REPORTZERO is 1, so the document reports no turnover.
  const std::string zero = Money(0);
  TXmlNode root{"ZFORM", {}, {}, {}};
  Header(root.Add("ZFORMHEAD"));
  TXmlNode& pay = root.Add("ZFORMPAY");
  pay.Add("SUMREAL", zero);
  {
    // Each section is built in its own block, so r and t go out of scope before the next Add on
    // the same parent.
    TXmlNode& r = Row(pay.Add("ZFORMREALIZ"));
    r.Add("FORMPAYREAL", CCash);
    r.Add("SUMPAYREAL", zero);
  }
  pay.Add("SUMRET", zero);
  {
    TXmlNode& r = Row(pay.Add("ZFORMRETURN"));
    r.Add("FORMPAYRET", CCash);
    r.Add("SUMPAYRET", zero);
  }
  TXmlNode& real = root.Add("ZFORMSUMREAL");
  {
    TXmlNode& r = Row(real.Add("ZFORMTURNOVER"));
    r.Add("TURNOVERNAME", CTurnover);
    r.Add("TURNOVERTOTAL", zero);
    TXmlNode& t = Row(real.Add("ZFORMTAX"));
    t.Add("TAXNAME", CTaxA);
    t.Add("TAXTOTAL", zero);
  }
  real.Add("TOTALSUMREAL", zero);
  real.Add("TAXSUMREAL", zero);
  real.Add("FEESUMREAL", zero);
  TXmlNode& ret = root.Add("ZFORMSUMRETUNRN");  // the server's spelling
  {
    TXmlNode& r = Row(ret.Add("ZFORMTURNOVERRET"));
    r.Add("TURNOVERNAMERET", CTurnover);
    r.Add("TURNOVERTOTALRET", zero);
    TXmlNode& t = Row(ret.Add("ZFORMTAXRET"));
    t.Add("TAXNAMERET", CTaxA);
    t.Add("TAXTOTALRET", zero);
  }
  ret.Add("TOTALSUMRET", zero);
  ret.Add("TAXSUMRET", zero);
  ret.Add("FEESUMRET", zero);
  TXmlNode& body = root.Add("ZFORMBODY");
  body.Add("SERVICEINPUT", zero);
  body.Add("SERVICEOUTPUT", zero);
  body.Add("ORDERCOUNT", "0");
  body.Add("ORDEREXPCOUNT", "0");
  body.Add("ORDERLAST", "0");
  body.Add("REPORTZERO", "1");
  return Serialise(root);
}

std::string TEReceipt::XmlText(const std::string& AText) {
  std::string out;
  out.reserve(AText.size());
  const auto* t = reinterpret_cast<const unsigned char*>(AText.data());
  const size_t n = AText.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = t[i];
    // The sequence length comes from the lead byte: 1 for ASCII, 2, 3 or 4 for the UTF-8 lead
    // patterns, and 0 for a stray continuation byte or a byte from 0xF8 up.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    char32_t code = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence that runs past the end of the text is invalid.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (t[i + k] & 0xC0) == 0x80;
      code = (code << 6) | (t[i + k] & 0x3F);
    }
    // the shortest form only, no surrogates, and what XML 1.0 allows
    static constexpr char32_t CMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, C0 80, an overlong NUL, decodes to 0, which is below CMin[2] = 0x80, so it
    // becomes one space. A control byte 0x01 also becomes a space, while tab, LF and CR pass.
    ok = ok && code >= CMin[len] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
         (code == 0x9 || code == 0xA || code == 0xD || code >= 0x20) && code != 0xFFFE && code != 0xFFFF;
    if (ok) {
      out.append(AText, i, len);
      i += len;
    } else {
      out += ' ';
      // A complete but unfit sequence is skipped whole; a bad lead byte or a truncated tail moves
      // on one byte. Each skipped unit leaves one space.
      i += len > 0 && i + len <= n ? len : 1;
    }
  }
  return out;
}

TEReceipt::TDocId TEReceipt::DocumentId(const std::string& ADocumentXML) {
  TXmlDoc doc;
  TDocId id;
  // Text that cannot be parsed, or a root without children, gives an empty UID and OrderNum.
  if (!TXMLTools::Load(doc, ADocumentXML, false) || doc.Root->Children.empty()) return id;
  // The head is taken as the root's first child, which is how every document built here starts.
  const TXmlNode& head = doc.Root->Children.front();  // CHECKHEAD, ZFORMHEAD
  id.UID = TXMLTools::ParseString(head, "UID", false);
  id.OrderNum = TXMLTools::ParseString(head, "ORDERNUM", false);
  return id;
}

TEReceipt::TAnswer TEReceipt::ParseAnswer(const std::string& AAnswerXMLStr) {
  TXmlDoc doc;
  // Parse errors raise here, because ARaise is true, unlike in DocumentId.
  TXMLTools::Load(doc, AAnswerXMLStr, true);
  const TXmlNode& r = *doc.Root;
  TAnswer a;
  a.UID = TXMLTools::ParseString(r, "UID", true);
  a.OrderDate = TXMLTools::ParseString(r, "ORDERDATE", true);
  a.OrderTime = TXMLTools::ParseString(r, "ORDERTIME", true);
  a.OrderNum = TXMLTools::ParseInt64(r, "ORDERNUM", true);
  // An absent ORDERTAXNUM reads as -1, and HasOrderTaxNum tells that apart from a value actually
  // given.
  a.OrderTaxNum = TXMLTools::ParseInt64(r, "ORDERTAXNUM", false, -1);
  a.HasOrderTaxNum = TXMLTools::FindNode(r, "ORDERTAXNUM", false) != nullptr;
  const std::int64_t code = TXMLTools::ParseInt64(r, "ERRORCODE", true);
  // ERRORCODE is read as 64 bits and refused outside the 32-bit range rather than truncated.
  if (code < INT32_MIN || code > INT32_MAX) throw EParceException("ERRORCODE", TParsingError::eInt, {Str(code)});
  a.ErrorCode = static_cast<std::int32_t>(code);
  a.ErrorText = TXMLTools::ParseString(r, "ERRORTEXT", false);
  return a;
}

// ---------------------------------------------------------------- TProtEReceipt

std::string TProtEReceipt::GetSpecConfigJsonTemplate() {
  return R"({"Object guid":"5A3F0C2E9B8D4E61A7C3F2B19D0E4C58","Fiscal num":4000123456,)"
         R"("Look for any first":false,"Verify response signature":false,"Add hours to packet time":0,)"
         R"("Add minutes to packet time":0,"Private key file name":"Key-6.dat","Private key password":"mivar"})";
}

void TProtEReceipt::TProtSpecConfig::Load(const std::string& AJsonStr) {
  const auto obj = TJSONTools::GetObject(AJsonStr, false);
  // Non-object text is reported only after TJSONTools::MaskSecrets, because the configuration
  // holds the key password.
  if (!obj) throw EIntException::CreateArg(TIntErr::e205ReadSett, {TJSONTools::MaskSecrets(AJsonStr)});
  try {
    TaxObjectGuid = TJSONTools::ParseString(*obj, "Object guid", true);
    FiscalNum = TJSONTools::ParseInt64(*obj, "Fiscal num", true);
    FindFirst = TJSONTools::ParseBool(*obj, "Look for any first", true);
    VerifyResponse = TJSONTools::ParseBool(*obj, "Verify response signature", true);
    PrivateKeyFile = TJSONTools::ParseString(*obj, "Private key file name", true);
    PrivateKeyPass = TJSONTools::ParseString(*obj, "Private key password", true);
    // The two time offsets are optional and default to 0; every other member is required.
    AddHours = TJSONTools::ParseInt(*obj, "Add hours to packet time", false, 0);
    AddMinutes = TJSONTools::ParseInt(*obj, "Add minutes to packet time", false, 0);
  } catch (const std::exception& e) {
    // Any parse error, including a missing required member, becomes e205ReadSett with its message.
    throw EIntException::CreateArg(TIntErr::e205ReadSett, {e.what()});
  }
}

std::string TProtEReceipt::BaseUrl(const std::string& ASetting, const std::string& AIfDet) {
  // The address always ends with a slash, with the setting as the default and http as the scheme.
  return TWebClient::Address(AIfDet, ASetting, "http", true) + "/";
}

TDriverTraits TProtEReceipt::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  // Spec22 and Spec23 open and close the shift in TaskFIS_SpecCommand.
  t.FisTasks = {fistask::Zero,    fistask::Receipt, fistask::BackReceipt, fistask::CashIn,
                fistask::CashOut, fistask::ReportZ, fistask::Spec22,      fistask::Spec23};
  return t;
}

TProtEReceipt::TProtEReceipt(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                             TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  // Each setting is read in its own try, so a failed read leaves only that value at its default
  // and the driver is still built.
  std::string url = CDefaultUrl;
  try {
    const std::string set = ABox.Setup().GetStr(CUrlSetting, CDefaultUrl);
    if (!set.empty()) url = set;  // an absent setting reads as empty
  } catch (const std::exception&) {
    // the default holds when the setting cannot be read
  }
  // The signing library when its file is found beside the program (in its
  // subfolder) or in the data folder, else the built-in signer.
  std::string libName = CDefaultSignLib;
  try {
    const std::string set = ABox.Setup().GetStr(CSignLibSetting, CDefaultSignLib);
    if (!set.empty()) libName = set;
  } catch (const std::exception&) {
    // the default holds when the setting cannot be read
  }
  try {
    // An empty certificate name is accepted until answers are to be verified; TrustServer refuses
    // it then.
    FServerCert = ABox.Setup().GetStr(CCertSetting, "");
  } catch (const std::exception&) {
    // no certificate named: verified answers are refused with the setting's name
  }
  std::unique_ptr<TEUSigner> signer = CreateEUSigner(libName, TEUSignerLib::Folders());
  // The log name tells which signer was picked: the library's file when CreateEUSigner loaded one,
  // otherwise the built-in signer.
  if (const auto* lib = dynamic_cast<const TEUSignerLib*>(signer.get()))
    FSignerName = "signing library " + lib->FileName();
  else
    FSignerName = "built-in OpenSSL signer (no " + libName + ")";
  TWebClient::TConfig web;
  web.Setting = CUrlSetting;
  web.Options.ContentType = "application/octet-stream";
  web.Options.ConnectTimeOutMs = CConnectTimeOutMs;
  // TimeOutMs is the sum of CConnectTimeOutMs and CResponseTimeOutMs, so the response allowance
  // remains even when the connect takes its full time.
  web.Options.TimeOutMs = CConnectTimeOutMs + CResponseTimeOutMs;
  // the documents log themselves: the signed bytes say nothing to a reader
  FWeb = MakeWebClient(std::move(web));
  FWeb->SetBaseUrl(TWebClient::Address(ADevInfo.IfDet(), url, "http", true));
  // TEReceipt's requests go to "/cmd" and "/doc" of the web client's base
  FEReceipt = std::make_unique<TEReceipt>(std::move(signer), "/",
                                          [this](const std::string& APath, const std::string& ABody) {
                                            // The lambda captures this; FEReceipt is a member, so
                                            // it never outlives the object the lambda points to.
                                            return FWeb->Request("POST", APath, ABody);
                                          });
  // A device with no special configuration runs with the template's values.
  FConfig.Load(ADevInfo.SpcConf().empty() ? GetSpecConfigJsonTemplate() : ADevInfo.SpcConf());
  // The packet time offsets are copied once here, and Header adds them to each document's time.
  FEReceipt->PacketAddHours = FConfig.AddHours;
  FEReceipt->PacketAddMinutes = FConfig.AddMinutes;
}

TProtEReceipt::~TProtEReceipt() = default;

void TProtEReceipt::TaskFIS_DoOnBeforeExecute(const TFisTavTask& ATask) {
  // Logging is hooked to ProtLog and the cashier is set for each task before anything is sent.
  FEReceipt->LogMethod = [this](const std::string& AText) { ProtLog(AText); };
  FEReceipt->Cashier = ATask.Casher;
  // OrgName is emptied for each task, so ORGNAME never carries a value from an earlier task.
  FEReceipt->OrgName.clear();
  try {
    ProtLog("Signer: " + FSignerName);
    FEReceipt->Init();
    ProtLog("Library successfully initialized");
    // A relative name is looked up in the hub's data folder: the program's
    // own folder is not the user's to write.
    std::filesystem::path key(FConfig.PrivateKeyFile);
    if (key.is_relative()) key = std::filesystem::path(platform::DataDir(false)) / key;
    std::error_code ec;
    // An empty name, or a path that is not a regular file, stops here. The error_code overload
    // keeps a filesystem error from throwing.
    if (FConfig.PrivateKeyFile.empty() || !std::filesystem::is_regular_file(key, ec))
      throw std::runtime_error(FormatMsg("File not exists: %s", {FConfig.PrivateKeyFile}));
    FEReceipt->LoadPrivateKey(key.string(), FConfig.PrivateKeyPass);
    ProtLog("PrivateKey successfully loaded");
  } catch (const std::exception& e) {
    // Every failure in signer set-up or key loading reaches the caller as e436InitLibrary.
    throw EIntException::CreateArg(TIntErr::e436InitLibrary, {e.what()});
  }
  // Trust is settled before any request, and a cancel is checked before FillData's two round trips
  // to the server.
  TrustServer();
  CheckCancel();
  FEReceipt->FillData(FConfig.TaxObjectGuid, FConfig.FiscalNum, FConfig.FindFirst);
  // This is set after FillData, because its command answers are read without signature handling;
  // verification applies only to document answers.
  FEReceipt->VerifyResponse = FConfig.VerifyResponse;
}

void TProtEReceipt::TrustServer() {
  TEUSigner& signer = FEReceipt->Signer();
  // There are three cases: no verification, the signer's own trust, or a PEM trust anchor named by
  // the certificate setting.
  if (!FConfig.VerifyResponse) {
    ProtLog("Answers of the fiscal server are not verified (\"Verify response signature\" is off)");
    return;
  }
  if (signer.OwnTrust()) {
    ProtLog("Answers of the fiscal server are verified by the signing library against its certificates");
    return;
  }
  // A signature proves nothing without knowing whose it must be: anyone on
  // the way could sign a forged answer with a key of their own.
  if (FServerCert.empty())
    throw EIntException::CreateArg(
        TIntErr::e324IncorrectValue,
        {CCertSetting, "",
         "\"Verify response signature\" is on: the setting must name the fiscal server's certificate or its CA's "
         "(a PEM file) to verify its answers against"});
  std::filesystem::path file(FServerCert);
  // A relative certificate path is resolved in the data folder, like the key file.
  if (file.is_relative()) file = std::filesystem::path(platform::DataDir(false)) / file;
  if (!signer.LoadTrustAnchor(file.string())) {
    // The OpenSSL signer adds its detail to the error; any other signer gives its description
    // only.
    const auto* openssl = dynamic_cast<const TEUSignerOpenSSL*>(&signer);
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue,
                                   {CCertSetting, FServerCert,
                                    signer.LastErrorDescr() + (openssl ? ": " + openssl->LastDetail() : "")});
  }
  ProtLog("Answers of the fiscal server are verified against " + file.string());
}

TJson TProtEReceipt::ParseERAnswer(const std::string& AAnswerXML, const std::string& ASentXML) {
  const TEReceipt::TAnswer a = TEReceipt::ParseAnswer(AAnswerXML);
  // Only an answer about the document sent tells its fate: another's (a
  // replay, a mix-up of a proxy) says nothing about this one.
  const TEReceipt::TDocId sent = TEReceipt::DocumentId(ASentXML);
  // ORDERNUM is compared as text: the answer's number printed in decimal must equal the text sent,
  // so 42 matches "42" but not "042".
  if (a.UID != sent.UID || Str(a.OrderNum) != sent.OrderNum)
    throw EIntException::CreateArg(
        TIntErr::e503IncorrectAnswXML,
        {FormatMsg("the answer is for another document (UID %s, ORDERNUM %s) than the one sent (UID %s, ORDERNUM %s)",
                   {BoundedText(a.UID), Str(a.OrderNum), sent.UID, sent.OrderNum})});
  // Only 0 is success: any other code, also a negative one, is the server's refusal.
  if (a.ErrorCode != 0) {
    // The server's text is used when given; otherwise the bare code.
    const std::string text = a.ErrorText.empty() ? "ERRORCODE " + Str(a.ErrorCode) : BoundedText(a.ErrorText);
    throw EIntException::CreateArg(TIntErr::e430DevError, {text});
  }
  // A fiscal number is positive; none given is answered as -1.
  if (a.HasOrderTaxNum && a.OrderTaxNum <= 0)
    throw EIntException::CreateArg(TIntErr::e503IncorrectAnswXML,
                                   {"ORDERTAXNUM " + Str(a.OrderTaxNum) + " is not a fiscal number"});
  // Only a positive fiscal number is logged; -1 means the answer had none.
  if (a.OrderTaxNum > 0) ProtLog("OrderTaxNum: " + Str(a.OrderTaxNum));
  if (!AllDigits(a.OrderDate, 8) || !AllDigits(a.OrderTime, 6))
    throw std::runtime_error(FormatMsg("'%s %s' is not a valid date and time", {a.OrderDate, a.OrderTime}));
  TTavTasks::TAnswFisc f;
  // ORDERDATE is DDMMYYYY, so the year comes from offset 4, the month from 2 and the day from 0;
  // the time is HHMMSS.
  f.DateTime = {Digits(a.OrderDate, 4, 4), Digits(a.OrderDate, 2, 2), Digits(a.OrderDate, 0, 2),
                Digits(a.OrderTime, 0, 2), Digits(a.OrderTime, 2, 2), Digits(a.OrderTime, 4, 2), 0};
  const TDateTime& d = f.DateTime;
  static constexpr int CDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (d.Year % 4 == 0 && d.Year % 100 != 0) || d.Year % 400 == 0;
  // The table allows February 29, and the leap test refuses it in other years. The month range is
  // checked before CDays is indexed.
  if (d.Year < 1 || d.Month < 1 || d.Month > 12 || d.Day < 1 || d.Day > CDays[d.Month - 1] ||
      (d.Month == 2 && d.Day == 29 && !leap) || d.Hour > 23 || d.Minute > 59 || d.Second > 59)
    throw std::runtime_error(FormatMsg("'%s %s' is not a valid date and time", {a.OrderDate, a.OrderTime}));
  f.FisID = Str(FEReceipt->Fiscal().NumFiscal);
  // DocNo is the fiscal number, or -1 when the answer gave none. The UID is the document code, and
  // the local number is the cancel identifier.
  f.DocNo = Str(a.OrderTaxNum);
  f.DocCode = a.UID;
  f.CancelID = Str(a.OrderNum);
  f.IsPrint = false;
  return TTavTasks::CreateJSON_Answ_Fisc(f);
}

TJson TProtEReceipt::Post(const std::string& ADocument) {
  // A cancel is still honoured before anything is noted or sent.
  CheckCancel();
  // Noted before it leaves: a task cut off from here on is looked up by it.
  const TEReceipt::TDocId id = TEReceipt::DocumentId(ADocument);
  // The note is CNoteOrderNum, the ORDERNUM, " UID " and the UID; AskCutOff parses exactly this
  // shape.
  JournalNote(std::string(CNoteOrderNum) + id.OrderNum + " UID " + id.UID);
  // From here the server may take the document: no cancel cuts the
  // exchange, and a failure is never reported as success.
  const TCancelShield finishTheExchange(*this);
  // The answer is checked against the same document text that was sent.
  return ParseERAnswer(FEReceipt->DoRequest(false, ADocument, true), ADocument);
}

namespace {
bool ParseDecimal(const std::string& AText, std::int64_t& AValue) {
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
  // True only when the whole non-empty text is one decimal integer: "17" passes, while "17a" and
  // "" do not.
  return ec == std::errc() && end == AText.data() + AText.size() && !AText.empty();
}
}  // namespace

TDevProt::TCutOffOutcome TProtEReceipt::AskCutOff(const TCutOffTask& ATask) {
  // When UnnotedCutOff gives an outcome it is returned as it is; otherwise the note is read below.
  if (auto unnoted = UnnotedCutOff(ATask, "the fiscal server")) return *unnoted;
  std::int64_t sent = 0;
  std::string uid;
  {
    const std::string& n = *ATask.Note;
    const size_t space = n.find(" UID ");
    // The note must start with CNoteOrderNum and contain " UID ", and the number between them must
    // parse whole; otherwise the outcome is unknown.
    if (n.rfind(CNoteOrderNum, 0) != 0 || space == std::string::npos ||
        !ParseDecimal(n.substr(std::strlen(CNoteOrderNum), space - std::strlen(CNoteOrderNum)), sent))
      return CutOffError(ATask, TIntErr::e437OutcomeUnknown, "its journal note cannot be read: " + BoundedText(n));
    // The UID is everything after " UID ".
    uid = n.substr(space + 5);
  }
  // This is the register's state as FillData last read it.
  const TEReceipt::TState& st = FEReceipt->Fiscal().LastState;
  ProtLog(FormatMsg("The cut-off document carried local number %s; the server's next local number is %s",
                    {Str(sent), Str(st.NextLocalNum)}));
  // For a note with number 17: a next number of 17 means the server never took the document, 18
  // means it took it as its last document, and anything else leaves it unknown.
  if (st.NextLocalNum == sent)
    return CutOffError(ATask, TIntErr::e430DevError,
                       FormatMsg("the fiscal server holds no document numbered %s: nothing was registered", {Str(sent)}));
  if (st.NextLocalNum != sent + 1)
    return CutOffError(ATask, TIntErr::e437OutcomeUnknown,
                       FormatMsg("the fiscal server's next local number is %s, the document's was %s: its fate "
                                 "cannot be told from the register's state",
                                 {Str(st.NextLocalNum), Str(sent)}));
  // The server took it, and it is the last document: its fiscal number is
  // the register's last. The time is the task's start: the server's own
  // stamp cannot be asked again.
  TTavTasks::TAnswFisc f;
  f.DateTime = TDBS::GetDtFromStr(ATask.Started);
  f.FisID = Str(FEReceipt->Fiscal().NumFiscal);
  // The fiscal number is the register's last one, taken as text from the state.
  f.DocNo = st.LastFiscalNum;
  f.DocCode = uid;
  f.CancelID = Str(sent);
  f.IsPrint = false;
  ProtLog("The fiscal server took the cut-off document: fiscal number " + st.LastFiscalNum);
  return {TTavTasks::CreateJSON_Answ_Fisc(f), std::nullopt};
}

std::optional<TJson> TProtEReceipt::TaskFIS_0receipt(const std::string& Casher, const std::string& Pwd,
                                                     const std::string& FisID) {
  TFisReceipt r;
  // A zero receipt is a sale with one cash pay of 0 and no rows, so its TOTALSUM is 0.
  r.Pays.push_back(TFisPayRow{paycode::Cash, 0});
  return TaskFIS_Receipt(Casher, Pwd, FisID, r, false);
}

std::optional<TJson> TProtEReceipt::TaskFIS_Receipt(const std::string&, const std::string&, const std::string&,
                                                    const TFisReceipt& Receipt, bool isBack) {
  // The cashier comes from the task in TaskFIS_DoOnBeforeExecute and the register from FillData,
  // so these parameters are not read here.
  return Post(FEReceipt->XMLCheck(Receipt, isBack));
}

std::optional<TJson> TProtEReceipt::TaskFIS_Cash(const std::string&, const std::string&, const std::string&,
                                                 const TFisPayRow& PAY, bool isCashOut) {
  // XMLCash takes true for money in, so isCashOut is inverted.
  return Post(FEReceipt->XMLCash(!isCashOut, PAY.Sum));
}

std::optional<TJson> TProtEReceipt::TaskFIS_DayReport(const std::string&, const std::string&, const std::string&,
                                                      bool isZ) {
  // Only the Z report is posted; an X report returns no answer.
  if (!isZ) return std::nullopt;
  return Post(FEReceipt->XMLZReport());
}

std::optional<TJson> TProtEReceipt::TaskFIS_SpecCommand(const std::string&, const std::string&, const std::string&,
                                                        std::int32_t ACommand) {
  if (ACommand == fistask::Spec22) return Post(FEReceipt->XMLShift(true));
  if (ACommand == fistask::Spec23) return Post(FEReceipt->XMLShift(false));
  // Any other special command returns no answer.
  return std::nullopt;
}

std::optional<TReceiptLimits> TProtEReceipt::ReceiptLimits() const {
  // Each row's COST is its amount and the document's total is its pays: no
  // change is carried, so the pays are the rows' total exactly.
  TReceiptLimits l;
  l.Line = TReceiptLimits::TLine::RowAmount;
  l.CashChange = false;
  l.Discounts = false;  // a row carries its cost only
  return l;
}

}  // namespace tavrix
