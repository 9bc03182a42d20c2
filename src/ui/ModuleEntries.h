// What the window module does for the program, in C++; ModuleEntry.cpp hands
// them over through the module's C interface (platform/UIModuleApi.h).
#pragma once

namespace tavrix {

int RunMainWindow(const char* AVersion, int argc, char** argv);
// One command-line task under the wait dialog; AIsTask false when argv named
// no task. Returns the task's exit code.
int RunTaskWindow(int argc, char** argv, bool& AIsTask);
int RunAutomation(const char* ASwitch, int AWithWindows, int argc, char** argv);
int RunMariaWindow(int argc, char** argv);
int RunScreenshot(const char* AName, const char* AFile, int argc, char** argv);

}  // namespace tavrix
