/*
 * Registers the Kad connection classes for creation at run time, finds the contact a connection
 * keeps as its child, and steps through candidate addresses.
 */
#include "kad/ZnKadBaseConnection.h"

#include "kad/ZnKadContact.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadBaseConnection, CZnMasterConnection)
ZN_IMPLEMENT_DYNCREATE(CZnKadConnection_Boot, CZnKadBaseConnection)
ZN_IMPLEMENT_DYNCREATE(CZnKadConnection_Boot_OnContact, CZnKadConnection_Boot)
ZN_IMPLEMENT_DYNCREATE(CZnKadConnection_Boot_OnHost, CZnKadConnection_Boot)
ZN_IMPLEMENT_DYNCREATE(CZnKadConnection_Search, CZnKadBaseConnection)

CZnKadContact* CZnKadBaseConnection::GetRemoteContact(bool create) {
    if (create)
        return DynamicDownCast<CZnKadContact>(CZnContainerObject::FindOrCreateChild(this, CZnKadContact::GetThisClass()));
    return DynamicDownCast<CZnKadContact>(FindFirstChild(CZnKadContact::GetThisClass(), true));
}

bool ZnKadCandidateAddresses::Next(std::vector<uint8_t>& out) {
    ++attemptIndex;
    const int32_t count = int32_t(addresses.size());
    if (attemptIndex < 0 || attemptIndex >= count)
        return false;
    // Wraps round the list: five addresses from offset 3 are tried as 3, 4, 0, 1, 2. The sum is
    // made in 64 bits so that it cannot overflow, and `startOffset` must not be negative. An empty
    // list has already returned above, so there is no division by zero.
    const int32_t at = int32_t((int64_t(startOffset) + attemptIndex) % count);
    const ZnByteBuffer& bytes = addresses[size_t(at)].GetBinary();
    out.assign(bytes.GetReadPointer(), bytes.GetReadPointer() + bytes.GetUnreadCount());
    return true;
}
