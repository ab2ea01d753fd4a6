#pragma once
// A parameter message with one Kad file: its hash, source count and sources (a source search result).
#include "core/ZnParamMessage.h"
#include "kad/ZnKadFile.h"

class CZnParamMessageWithFile : public CZnParamMessage {
public:
    CZnKadFile& GetFile() { return m_file; }
    const CZnKadFile& GetFile() const { return m_file; }

private:
    CZnKadFile m_file;
};
