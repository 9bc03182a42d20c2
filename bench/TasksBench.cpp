// Hot paths of the task model: reading a packet, writing an answer, laying
// a document out.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "tasks/JSONTools.h"
#include "tasks/SDoc.h"
#include "tasks/TavTasks.h"

using namespace tavrix;

namespace {

// Each row is 2.5 × 5 = 12.5, so the sum and the one payment are rows × 12.5. For 100 rows,
// std::to_string gives "1250.000000".
std::string ReceiptPacket(int rows) {
  std::string s = R"({"ver":4,"source":"POS","device":"FP1","tag":17,"dt":"20261213101112123","sign":"",)"
                  R"("type":1,"fiscal":{"casher":"Іванна","cpwd":"0000","fisid":"","task":1,"receipt":{"sum":)";
  s += std::to_string(rows * 12.5) + R"(,"hdtxt":"","btmtxt":"Дякуємо!","rows":[)";
  for (int i = 0; i < rows; ++i) {
    // A comma before every row but the first keeps the array valid.
    if (i) s += ',';
    s += R"({"code":)" + std::to_string(1000 + i) + R"(,"name":"Товар номер )" + std::to_string(i) +
         R"(","cnt":2.5,"price":5,"disc":0,"taxgrp":1,"txt":""})";
  }
  // Closes the payment, pays, receipt and fiscal objects, and the packet itself.
  s += R"(],"pays":[{"type":0,"sum":)" + std::to_string(rows * 12.5) + "}]}}}";
  return s;
}

void BM_ParseReceipt100(benchmark::State& state) {
  // The packet is built once, outside the loop, so only the parse is timed. The bytes processed
  // per iteration are the packet's length.
  const std::string packet = ReceiptPacket(100);
  for (auto _ : state) {
    TIncomeTavTask t = TTavTasks::ParseIncomeJSON(packet);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_ParseReceipt100);

void BM_SuccessAnswerWithFiscalBody(benchmark::State& state) {
  // A fixed time, so every iteration formats the same answer body.
  const TDateTime now{2026, 12, 13, 10, 11, 12, 123};
  for (auto _ : state) {
    TJson body = TTavTasks::CreateJSON_Answ_Fisc(now, "3000123456", "1532", "ABCD-1234", "", true, nullptr);
    std::string answer = TTavTasks::CreateJSON_OK("FP1", 17, &body);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SuccessAnswerWithFiscalBody);

void BM_Translate200Lines(benchmark::State& state) {
  std::vector<TDocCmd> coms;
  for (int i = 0; i < 200; ++i) {
    // Every fourth command (i % 4 == 3) is kind 2 with two lines, and the rest are kind 1 with
    // one, so 50 and 150 of the 200.
    if (i % 4 == 3) {
      coms.push_back(TDocCmd{2, {}, {TDocLine{"Товар " + std::to_string(i), 1, " ", 1, 1, 0, 1},
                                     TDocLine{"12.50", 3, ".", 1, 1, 10, 1}}});
    } else {
      coms.push_back(TDocCmd{1, TDocLine{"Рядок документа номер " + std::to_string(i), static_cast<uint8_t>(1 + i % 3),
                                         "-", 1 + i % 2, 1, 0, 1},
                             {}});
    }
  }
  // The command list is built once, and each iteration translates all 200 afresh with 48 as the
  // width argument.
  for (auto _ : state) {
    TPrnCmdList out = TSDoc::Translate(48, coms);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Translate200Lines);

}  // namespace
