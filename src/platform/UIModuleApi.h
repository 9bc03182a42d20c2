/* The window module's interface: what the program calls in libtavrix-ui.so.
 *
 * The module carries its own copy of the hub's core and Qt's shared C++
 * runtime, while the program links its C++ runtime statically; two C++
 * runtimes in one process may only meet through C. So nothing but C types
 * crosses here: C strings, integers, pixel buffers and opaque handles. No
 * exception leaves the module: an entry that fails returns
 * TAVRIX_UI_FAILED with the reason in its TavrixUIError.
 *
 * The module exports one symbol, TavrixUIModule, which returns its table of
 * functions. The table starts with its version and size; the program refuses
 * a module whose version is not its own (the two come from one build). A
 * change to any function's meaning or signature raises the version. */
#ifndef TAVRIX_UI_MODULE_API_H
#define TAVRIX_UI_MODULE_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVRIX_UI_API_VERSION 1u
#define TAVRIX_UI_ENTRY "TavrixUIModule"

/* An entry's result when it failed inside (its error says why). */
#define TAVRIX_UI_FAILED (-1000)

/* What the program did with the stop signals before the call (AFlags). */
#define TAVRIX_UI_STOP_CAUGHT 1u  /* it catches them: the module takes them over */
#define TAVRIX_UI_STOP_ARRIVED 2u /* one arrived already: the module starts cancelled */

typedef struct TavrixUIError {
  int Code;        /* 0: none */
  char Text[1024]; /* UTF-8, terminated */
} TavrixUIError;

typedef struct TavrixUICanvas TavrixUICanvas; /* the module's painter */

typedef struct TavrixUIApi {
  uint32_t Version; /* TAVRIX_UI_API_VERSION of the module's build */
  uint32_t Size;    /* sizeof(TavrixUIApi) of the module's build */

  /* The main window until the user closes it; returns the exit code. It
   * takes the single-instance lock itself (the program holds none then). */
  int (*RunMainWindow)(const char* AVersion, int argc, char** argv, uint32_t AFlags, TavrixUIError* AError);
  /* One command-line task (argv as the program got it: packet and result
   * file, or one x-callback-url) under the wait dialog; returns the task's
   * exit code; *AIsTask 0 when argv named no task. */
  int (*RunTask)(int argc, char** argv, uint32_t AFlags, int* AIsTask, TavrixUIError* AError);
  /* ASwitch without its "-" in upper case: AUTOMATION and EMBEDDING serve,
   * (UN)REGSERVER(PERUSER) (un)register and end. */
  int (*RunAutomation)(const char* ASwitch, int AWithWindows, int argc, char** argv, uint32_t AFlags,
                       TavrixUIError* AError);
  /* The register emulator's window (it takes the single-instance lock). */
  int (*RunMariaWindow)(int argc, char** argv, uint32_t AFlags, TavrixUIError* AError);
  /* A picture of one window into AFile (it takes the single-instance lock). */
  int (*Screenshot)(const char* AName, const char* AFile, int argc, char** argv, uint32_t AFlags,
                    TavrixUIError* AError);

  /* The screen printer's painter for a task without a window, on the
   * program's main thread. Null, with the reason, when none can be made. */
  TavrixUICanvas* (*CanvasNew)(TavrixUIError* AError);
  void (*CanvasFree)(TavrixUICanvas* ACanvas);
  void (*CanvasSetFontSize)(TavrixUICanvas* ACanvas, int APoints);
  int (*CanvasTextWidth)(TavrixUICanvas* ACanvas, const char* AText);
  int (*CanvasTextHeight)(TavrixUICanvas* ACanvas, const char* AText);
  int (*CanvasWidth)(TavrixUICanvas* ACanvas);
  void (*CanvasResize)(TavrixUICanvas* ACanvas, int AWidth, int AHeight);
  void (*CanvasClear)(TavrixUICanvas* ACanvas);
  void (*CanvasDrawText)(TavrixUICanvas* ACanvas, int AX, int AY, int AWidth, int AHeight, const char* AText);
  /* The page's size; its pixels (0xAARRGGBB, row after row) are copied into
   * APixels when ACapacity holds them all. Returns the number of pixels. */
  size_t (*CanvasPicture)(TavrixUICanvas* ACanvas, int* AWidth, int* AHeight, uint32_t* APixels, size_t ACapacity);
  /* Ends what CanvasNew started (its fonts and platform), before the
   * program ends. */
  void (*CanvasEnd)(void);
} TavrixUIApi;

typedef const TavrixUIApi* (*TavrixUIModuleFn)(void);

#ifdef __cplusplus
}
#endif

#endif
