/*
 * Holds the object's lock during the dump; being recursive, it lets a thread that already owns it
 * dump too.
 */
#include "core/ZnListedContainerObjectWithLock.h"

ZN_IMPLEMENT_DYNCREATE(CZnListedContainerObjectWithLock, CZnListedContainerObject)

void CZnListedContainerObjectWithLock::Dump(ZnStringList& lines, uint32_t flags) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CZnListedContainerObject::Dump(lines, flags);
}
