// The window module's one exported symbol: the table of its C entry points.
// Each entry runs its C++ counterpart with the module's own copy of the
// core, and nothing thrown leaves it: the error comes back as a code and a
// text.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "core/OneApplication.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/UIModuleApi.h"
#include "protocols/printers/DocPicture.h"
#include "ui/DocCanvas.h"
#include "ui/ModuleEntries.h"

namespace tavrix {
namespace {

void SetError(TavrixUIError* AError, int ACode, const char* AText) {
  if (!AError) return;
  AError->Code = ACode;
  std::snprintf(AError->Text, sizeof AError->Text, "%s", AText);
}

// Runs AFn as an entry: the stop signals taken over from the program as it
// had them, the screen printer drawing with this module's painter, and
// whatever is thrown turned into TAVRIX_UI_FAILED with its text.
template <class F>
int Entry(uint32_t AFlags, TavrixUIError* AError, F AFn) noexcept {
  SetError(AError, 0, "");
  try {
    if (AFlags & TAVRIX_UI_STOP_CAUGHT) {
      // The module's cancel request is its own: its handler replaces the
      // program's, and a stop that reached the program already is raised
      // again for it.
      platform::CatchStopSignals();
      if (AFlags & TAVRIX_UI_STOP_ARRIVED) std::raise(SIGINT);
    }
    SetDocCanvasFactory([](std::string& AWhyNot) { return NewQtDocCanvas(AWhyNot); });
    const int code = AFn();
    SetDocCanvasFactory(nullptr);
    return code;
  } catch (const std::exception& e) {
    SetError(AError, 1, e.what());
  } catch (...) {
    SetError(AError, 1, "an unknown error");
  }
  SetDocCanvasFactory(nullptr);
  return TAVRIX_UI_FAILED;
}

// The main window, the emulator and a picture hold the single-instance
// lock while they run; the program checked it and let it go before the call.
template <class F>
int Locked(F AFn) {
  if (!TOneApplicationMutex::Init()) {
    std::fprintf(stderr, "tavrix: another tavrix (the window, an emulator or a task) is using the data folder %s\n",
                 platform::DataDir(false).c_str());
    return 20;  // not a task: the program's own answer to a held lock
  }
  const int code = AFn();
  TOneApplicationMutex::DeInit();
  return code;
}

struct TCanvasBox {
  std::unique_ptr<TDocCanvas> Canvas;
};

TDocCanvas& C(TavrixUICanvas* ACanvas) { return *reinterpret_cast<TCanvasBox*>(ACanvas)->Canvas; }

// A painter's call: nothing thrown (memory running out) leaves the module.
template <class F>
auto Guarded(F AFn, decltype(AFn()) AOnError) noexcept -> decltype(AFn()) {
  try {
    return AFn();
  } catch (...) {
    return AOnError;
  }
}

const TavrixUIApi CApi = {
    TAVRIX_UI_API_VERSION,
    sizeof(TavrixUIApi),
    [](const char* AVersion, int argc, char** argv, uint32_t AFlags, TavrixUIError* AError) {
      return Entry(AFlags, AError, [&] { return Locked([&] { return RunMainWindow(AVersion, argc, argv); }); });
    },
    [](int argc, char** argv, uint32_t AFlags, int* AIsTask, TavrixUIError* AError) {
      bool isTask = false;
      const int code = Entry(AFlags, AError, [&] { return RunTaskWindow(argc, argv, isTask); });
      if (AIsTask) *AIsTask = isTask ? 1 : 0;
      return code;
    },
    [](const char* ASwitch, int AWithWindows, int argc, char** argv, uint32_t AFlags, TavrixUIError* AError) {
      return Entry(AFlags, AError, [&] { return RunAutomation(ASwitch, AWithWindows, argc, argv); });
    },
    [](int argc, char** argv, uint32_t AFlags, TavrixUIError* AError) {
      return Entry(AFlags, AError, [&] { return Locked([&] { return RunMariaWindow(argc, argv); }); });
    },
    [](const char* AName, const char* AFile, int argc, char** argv, uint32_t AFlags, TavrixUIError* AError) {
      return Entry(AFlags, AError, [&] { return Locked([&] { return RunScreenshot(AName, AFile, argc, argv); }); });
    },
    [](TavrixUIError* AError) -> TavrixUICanvas* {
      SetError(AError, 0, "");
      try {
        std::string whyNot;
        auto box = std::make_unique<TCanvasBox>();
        box->Canvas = NewQtDocCanvas(whyNot);
        if (!box->Canvas) {
          SetError(AError, 1, whyNot.c_str());
          return nullptr;
        }
        return reinterpret_cast<TavrixUICanvas*>(box.release());
      } catch (const std::exception& e) {
        SetError(AError, 1, e.what());
      } catch (...) {
        SetError(AError, 1, "an unknown error");
      }
      return nullptr;
    },
    [](TavrixUICanvas* ACanvas) { delete reinterpret_cast<TCanvasBox*>(ACanvas); },
    [](TavrixUICanvas* ACanvas, int APoints) {
      Guarded([&] { C(ACanvas).SetFontSize(APoints); return 0; }, 0);
    },
    [](TavrixUICanvas* ACanvas, const char* AText) {
      return Guarded([&] { return C(ACanvas).TextWidth(AText); }, 0);
    },
    [](TavrixUICanvas* ACanvas, const char* AText) {
      return Guarded([&] { return C(ACanvas).TextHeight(AText); }, 0);
    },
    [](TavrixUICanvas* ACanvas) { return C(ACanvas).Width(); },
    [](TavrixUICanvas* ACanvas, int AWidth, int AHeight) {
      Guarded([&] { C(ACanvas).Resize(AWidth, AHeight); return 0; }, 0);
    },
    [](TavrixUICanvas* ACanvas) { Guarded([&] { C(ACanvas).Clear(); return 0; }, 0); },
    [](TavrixUICanvas* ACanvas, int AX, int AY, int AWidth, int AHeight, const char* AText) {
      Guarded([&] { C(ACanvas).DrawText(AX, AY, AWidth, AHeight, AText); return 0; }, 0);
    },
    [](TavrixUICanvas* ACanvas, int* AWidth, int* AHeight, uint32_t* APixels, size_t ACapacity) -> size_t {
      return Guarded(
          [&]() -> size_t {
            const TDocPicture p = C(ACanvas).Picture();
            *AWidth = p.Width;
            *AHeight = p.Height;
            if (APixels && ACapacity >= p.Pixels.size())
              std::memcpy(APixels, p.Pixels.data(), p.Pixels.size() * sizeof(uint32_t));
            return p.Pixels.size();
          },
          size_t{0});
    },
    [] { Guarded([] { EndQtDocCanvas(); return 0; }, 0); },
};

}  // namespace
}  // namespace tavrix

extern "C" __attribute__((visibility("default"))) const TavrixUIApi* TavrixUIModule(void) { return &tavrix::CApi; }
