#pragma once
// The program's "DATA" resources (built-in settings text, the shipped node file, ...)
// by integer id. The build compiles the files of resources/ into the binary and
// registers each at start-up; ZnByteBuffer::LoadResource reads them.
#include <cstdint>
#include <string_view>

// Registers (or replaces) the bytes of resource `id`; the bytes must outlive the
// process's use of them (static data). Ids outside 1 to 65535 are ignored.
void RegisterDataResource(int32_t id, std::string_view bytes);
// The bytes of resource `id`; false when there is none.
bool FindDataResource(int32_t id, std::string_view& bytes);
