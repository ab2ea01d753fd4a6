#pragma once

inline constexpr const char* kProgramName = "Velmora";
inline constexpr const char* kProgramVersion = "1.0.0028";
