#pragma once
// The comm pool's answer to MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_REQUEST: PARAM_RESULT
// = 0, then the local node's addresses and listening ports and its outer addresses.
#include "core/ZnKadContactAddresses.h"
#include "core/ZnParamMessage.h"

class CZnParamMessageWithKadContactAddresses : public CZnParamMessage {
public:
    CZnParamMessageWithKadContactAddresses() = default;
    ~CZnParamMessageWithKadContactAddresses() override;

    ZnKadContactAddresses& GetAddresses() { return m_addresses; }
    const ZnKadContactAddresses& GetAddresses() const { return m_addresses; }

private:
    ZnKadContactAddresses m_addresses;
};
