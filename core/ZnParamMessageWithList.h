#pragma once
// A parameter message carrying a list of sub-messages (one per item of a request); a
// receiver that answers fills the list in and sends the message back.
#include "core/ZnParamMessageList.h"

class CZnParamMessageWithList : public CZnParamMessage {
public:
    CZnParamMessageWithList() = default;
    ~CZnParamMessageWithList() override;

    ZnParamMessageList& GetList() { return m_list; }
    const ZnParamMessageList& GetList() const { return m_list; }

private:
    ZnParamMessageList m_list;
};
