#pragma once
// A parameter message with one keyword and the files found under it (keyword-search reports).
#include "core/ZnParamMessage.h"
#include "kad/ZnKadKeyword.h"

class CZnParamMessageWithKeyword : public CZnParamMessage {
public:
    CZnKadKeyword& GetKeyword() { return m_keyword; }
    const CZnKadKeyword& GetKeyword() const { return m_keyword; }

private:
    CZnKadKeyword m_keyword;
};
