// The e-receipt register ("E-Receipt"): a software cash register. Every
// fiscal task becomes one XML document, signed with the user's key and
// posted over HTTP to the tax service's fiscal server, whose signed answer
// carries the document's fiscal number.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocols/base/DevProt.h"
#include "protocols/fiscal/EUSigner.h"
#include "tasks/CT.h"

namespace tavrix {

// ---------------------------------------------------------------- XML
// A small element tree: what the documents need and what the server answers
// (elements, attributes, text; no namespaces). Read with pugixml (no entity
// of a document type declaration is expanded, and such a declaration is
// refused); written by hand, byte for byte as the server expects. Readers
// raise EParceException.
struct TXmlNode {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Attrs;
  std::string Text;
  std::vector<TXmlNode> Children;
  TXmlNode& Add(const std::string& AName, const std::string& AText = {});
};

struct TXmlDoc {
  std::string Version = "1.0";
  std::string Encoding;
  std::optional<TXmlNode> Root;
  // The declaration and the tree, UTF-8, no indentation.
  std::string ToText() const;
};

class TXMLTools {
 public:
  static TXmlDoc XMLDocCreate(const std::string& AEncoding);
  // True when the text (UTF-8) holds a root element. A parse failure is
  // eStruct (the parser's message, the text) with ARaise, else false; no
  // root element is eObject with the text.
  static bool Load(TXmlDoc& ADoc, const std::string& AXMLStr, bool ARaise);
  static const TXmlNode* FindNode(const TXmlNode& ANodeFrom, const std::string& ANodeName, bool ARaise);
  static std::string ParseString(const TXmlNode& ANode, const std::string& ANodeName, bool ARaise,
                                 const std::string& ADefault = {});
  static std::int64_t ParseInt64(const TXmlNode& ANode, const std::string& ANodeName, bool ARaise,
                                 std::int64_t ADefault = 0);
  static const std::string* FindAttrNode(const TXmlNode& ANodeFrom, const std::string& AAttrName, bool ARaise);
  static std::string ParseAttrString(const TXmlNode& ANode, const std::string& AAttrName, bool ARaise,
                                     const std::string& ADefault = {});
  static std::int64_t ParseAttrInt(const TXmlNode& ANode, const std::string& AAttrName, bool ARaise,
                                   std::int64_t ADefault = 0);

  static constexpr size_t CMaxDepth = 64;
  // The longest text read: a fiscal server's answer is a few kilobytes.
  static constexpr size_t CMaxText = 8u << 20;
};

// ---------------------------------------------------------------- documents and exchange
// Builds the documents and speaks to the fiscal server through APost (the
// driver's HTTP request); reads the clock only through ANow.
class TEReceipt {
 public:
  struct TObject {
    std::string Address, Guid, Name;
    std::int64_t Tin = 0;
  };
  struct TState {
    std::int32_t State = 0;
    std::int64_t ShiftId = 0;
    std::string Name, IssuerId, Serial;
    std::int64_t NextLocalNum = 0;
    std::string LastFiscalNum;
  };
  struct TFiscal {
    std::int64_t NumFiscal = 0;
    std::int32_t NumLocal = 0;
    TState LastState;
  };
  struct TAnswer {
    std::string UID, OrderDate, OrderTime;
    std::int64_t OrderNum = 0, OrderTaxNum = -1;
    bool HasOrderTaxNum = false;
    std::int32_t ErrorCode = 0;
    std::string ErrorText;
  };
  using TLogMethod = std::function<void(const std::string&)>;
  // POST of ABody to AUrl; the status and body.
  using TPost = std::function<THttpReply(const std::string& AUrl, const std::string& ABody)>;
  using TNow = std::function<TDateTime()>;

  // The fiscal server's base address (requests go to it + "cmd" or "doc").
  TEReceipt(std::unique_ptr<TEUSigner> ASigner, std::string ABaseUrl, TPost APost, TNow ANow = nullptr);

  void Init();
  bool IsPrivateKeyLoaded();
  void LoadPrivateKey(const std::string& AFileName, const std::string& APassword);
  void FillData(const std::string& ATaxObjectGuid, std::int64_t AFiscalNum, bool ADebugFindFirst);
  std::string DoRequest(bool ACommand, const std::string& AContent, bool ASignResponse);
  static TAnswer ParseAnswer(const std::string& AAnswerXMLStr);
  // Which document a document text is: its UID and ORDERNUM (empty when
  // the text names none).
  struct TDocId {
    std::string UID, OrderNum;
  };
  static TDocId DocumentId(const std::string& ADocumentXML);
  // A text as XML 1.0 can carry it: characters it cannot (control
  // characters other than tab and line ends, U+FFFE, U+FFFF, broken UTF-8)
  // become blanks.
  static std::string XmlText(const std::string& AText);

  std::string XMLShift(bool AOpen) const;
  std::string XMLZReport() const;
  std::string XMLCheck(const TFisReceipt& AReceipt, bool AIsBack) const;
  std::string XMLCash(bool AInput, double ASum) const;

  // Exact decimal text: hundredths (money) and thousandths (quantities).
  static std::string Money(std::int64_t APenny);
  static std::string Quantity(std::int64_t AMilli);

  const TObject& Object() const { return FObject; }
  const TFiscal& Fiscal() const { return FFiscal; }
  void SetFiscal(const TObject& AObject, const TFiscal& AFiscal) {
    FObject = AObject;
    FFiscal = AFiscal;
  }
  TEUSigner& Signer() { return *FSigner; }

  std::string Cashier, OrgName;
  bool VerifyResponse = true;
  TLogMethod LogMethod;
  std::int32_t PacketAddHours = 0, PacketAddMinutes = 0;

 private:
  void Log(const std::string& AText) const;
  TXmlNode& Header(TXmlNode& AHead) const;
  static std::string Serialise(const TXmlNode& ARoot);
  TObject FObject;
  TFiscal FFiscal;
  std::unique_ptr<TEUSigner> FSigner;
  std::string FBaseUrl;
  TPost FPost;
  TNow FNow;
};

// ---------------------------------------------------------------- the driver
class TProtEReceipt : public TDevProtOf<TProtEReceipt> {
 public:
  static constexpr const char* CClassName = "TProtEReceipt";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  // The key file's password in the device's configuration.
  static constexpr const char* CSecretKeys[] = {"Private key password"};
  static TSpecStates SpecStates() { return {TSpecState::IsAutoGenCodes, TSpecState::IsContainsExtraTools}; }
  static std::string GetSpecConfigJsonTemplate();

  // Settings (addresses of the tax service and the signing library).
  static constexpr const char* CUrlSetting = "ereceipturl";
  static constexpr const char* CDefaultUrl = "http://fs.tax.gov.ua:8609/er/";
  static constexpr const char* CSignLibSetting = "eusignlib";
  static constexpr const char* CDefaultSignLib = "libEUSignCP.so";
  // The fiscal server's certificate, or its CA's (PEM), that a verified
  // answer's signer must chain to (the built-in signer; the signing library
  // keeps its own trust). A relative name is looked up in the data folder.
  static constexpr const char* CCertSetting = "ereceiptcert";
  static constexpr int CConnectTimeOutMs = 3000;
  static constexpr int CResponseTimeOutMs = 10000;
  // How the task journal's note of a document sent begins.
  static constexpr const char* CNoteOrderNum = "ORDERNUM ";

  struct TProtSpecConfig {
    std::string TaxObjectGuid;
    std::int64_t FiscalNum = 0;
    bool FindFirst = false;
    bool VerifyResponse = false;
    std::string PrivateKeyFile;
    std::string PrivateKeyPass;
    std::int32_t AddHours = 0, AddMinutes = 0;
    void Load(const std::string& AJsonStr);
  };

  TProtEReceipt(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                TAsyncExecutorFinish& AExecutorFinish);
  ~TProtEReceipt() override;

  // The base address with the device's scheme://host:port when given.
  static std::string BaseUrl(const std::string& ASetting, const std::string& AIfDet);
  // The fiscal answer body of the server's answer text, which must answer
  // the document ASentXML.
  TJson ParseERAnswer(const std::string& AAnswerXML, const std::string& ASentXML);

  std::optional<TReceiptLimits> ReceiptLimits() const override;

 protected:
  void TaskFIS_DoOnBeforeExecute(const TFisTavTask& ATask) override;
  std::optional<TJson> TaskFIS_0receipt(const std::string& Casher, const std::string& Pwd,
                                        const std::string& FisID) override;
  std::optional<TJson> TaskFIS_Receipt(const std::string& Casher, const std::string& Pwd, const std::string& FisID,
                                       const TFisReceipt& Receipt, bool isBack) override;
  std::optional<TJson> TaskFIS_Cash(const std::string& Casher, const std::string& Pwd, const std::string& FisID,
                                    const TFisPayRow& PAY, bool isCashOut) override;
  std::optional<TJson> TaskFIS_DayReport(const std::string& Casher, const std::string& Pwd, const std::string& FisID,
                                         bool isZ) override;
  std::optional<TJson> TaskFIS_SpecCommand(const std::string& ACasher, const std::string& APwd,
                                           const std::string& AFisID, std::int32_t ACommand) override;
  // A document cut off on its way is looked up by the local number it
  // carried (noted before it left) against the register's state on the
  // server: the next local number past it means the server took it.
  bool CanAskCutOff() override { return true; }
  TCutOffOutcome AskCutOff(const TCutOffTask& ATask) override;

 private:
  TJson Post(const std::string& ADocument);
  // Verified answers: the signer learns whom to trust, or the task is refused.
  void TrustServer();
  std::unique_ptr<TEReceipt> FEReceipt;
  TProtSpecConfig FConfig;
  std::string FSignerName;  // which signer runs, for the log
  std::string FServerCert;  // the setting's file name
  std::unique_ptr<TWebClient> FWeb;
};

}  // namespace tavrix
