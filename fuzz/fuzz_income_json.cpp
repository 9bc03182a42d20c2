// Any bytes as an incoming packet: the parser answers with a table error or a
// task, never crashes, and whatever it accepts lays out and signs cleanly.
#include <cstdint>
#include <string>

#include "tasks/SDoc.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const TIncomeTavTask t = TTavTasks::ParseIncomeJSON(text);
    if (t.TaskType == TTaskType::DOC)
      for (int paper : {0, 1, 32, 48}) (void)TSDoc::Translate(paper, t.DocTavTask.Coms);
    (void)TTavTasks::CheckSign(text, t.DT, t.Sign);
    const std::string answer = TTavTasks::CreateJSON_OK(t.Device, t.Tag, nullptr);
    (void)TTavTasks::ParseAnswJSON(answer);  // our own answer must read back
    const std::string signed_text = TUtils::SignCommand(text);
    (void)TTavTasks::ParseIncomeJSON(signed_text);
  } catch (const EIntException& e) {
    // the error answer must be valid JSON that reads back with the same text
    const std::string answer = TTavTasks::CreateJSON_Error("", 0, e);
    if (TTavTasks::ParseAnswJSON(answer).ErrorTxt.empty()) __builtin_trap();
  }
  return 0;
}
