#pragma once
// A parameter message with one Kad file alias and its attributes (a detail search result).
#include "core/ZnParamMessage.h"
#include "kad/ZnKadFileAlias.h"

class CZnParamMessageWithFileAlias : public CZnParamMessage {
public:
    CZnKadFileAlias& GetFileAlias() { return m_fileAlias; }
    const CZnKadFileAlias& GetFileAlias() const { return m_fileAlias; }

private:
    CZnKadFileAlias m_fileAlias;
};
