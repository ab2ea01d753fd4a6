#pragma once
// One outer IP address that peers reported, with the ports they saw it under. The
// address keeps the port of its first report.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ZnStringList.h"
#include "net/ZnOuterPort.h"

class CZnOuterHost {
public:
    // "Address" and "LastModified" lines.
    void DumpDetails(ZnStringList& lines) const;

    std::vector<uint8_t> address;
    int64_t lastModified = 0; // seconds since 1970
    std::vector<std::unique_ptr<CZnOuterPort>> ports;
};
