#pragma once
// A parameter message with a group of Kad files and their aliases; the group goes with the message.
#include "core/ZnParamMessage.h"
#include "kad/ZnKadFileGroup.h"

class CZnParamMessageWithFileGroup : public CZnParamMessage {
public:
    CZnKadFileGroup& GetFileGroup() { return m_fileGroup; }
    const CZnKadFileGroup& GetFileGroup() const { return m_fileGroup; }

private:
    CZnKadFileGroup m_fileGroup;
};
