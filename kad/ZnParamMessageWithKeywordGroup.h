#pragma once
// A parameter message with a group of keywords, each with the aliases stored under it.
#include "core/ZnParamMessage.h"
#include "kad/ZnKadKeywordGroup.h"

class CZnParamMessageWithKeywordGroup : public CZnParamMessage {
public:
    CZnKadKeywordGroup& GetKeywordGroup() { return m_keywordGroup; }
    const CZnKadKeywordGroup& GetKeywordGroup() const { return m_keywordGroup; }

private:
    CZnKadKeywordGroup m_keywordGroup;
};
