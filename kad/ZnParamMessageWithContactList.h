#pragma once
// A parameter message with contact records that travel beside its values, in list order.
#include "core/ZnParamMessage.h"
#include "kad/ZnKadContactInfoList.h"

class CZnParamMessageWithContactList : public CZnParamMessage {
public:
    ZnKadContactInfoList& GetContacts() { return m_contacts; }
    const ZnKadContactInfoList& GetContacts() const { return m_contacts; }

private:
    ZnKadContactInfoList m_contacts;
};
