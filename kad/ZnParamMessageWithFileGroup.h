#pragma once
// A request that carries a group of Kad files and aliases: the alias exchange
// between the transceiver and the Kad thread, and the Kad stores of a file.
#include "core/ZnParamMessage.h"
#include "kad/ZnKadFileGroup.h"

class CZnParamMessageWithFileGroup : public CZnParamMessage {
public:
    CZnKadFileGroup& GetFileGroup() { return m_files; }
    const CZnKadFileGroup& GetFileGroup() const { return m_files; }

private:
    CZnKadFileGroup m_files;
};
