#include "core/ZnListenConnectionHelper.h"

ZN_IMPLEMENT_DYNCREATE(CZnListenConnectionHelper, CZnObject)

int32_t CZnListenConnectionHelper::GetAddressFamily() const {
    switch (m_ipVersion) {
    case 4: return kZnAddressFamilyInet;
    case 6: return kZnAddressFamilyInet6;
    default: return 0;
    }
}
