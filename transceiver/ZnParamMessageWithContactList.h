#pragma once
// A request that carries Kad contact records (peers found for a file).
#include <vector>

#include "core/ZnKadContactInfo.h"
#include "core/ZnParamMessage.h"

class CZnParamMessageWithContactList : public CZnParamMessage {
public:
    std::vector<ZnKadContactInfo>& GetContacts() { return m_contacts; }
    const std::vector<ZnKadContactInfo>& GetContacts() const { return m_contacts; }

private:
    std::vector<ZnKadContactInfo> m_contacts;
};
