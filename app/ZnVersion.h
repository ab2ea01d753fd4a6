#pragma once
#include <string>

inline constexpr const char* kProgramName = "Velmora";

// "1.0 Build 0075": the version as the Statistics window and the About box give it.
std::string ProgramVersionText();
