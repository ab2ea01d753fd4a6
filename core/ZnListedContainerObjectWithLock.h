#pragma once
// Listed container with a critical section that its owner uses as the lock of the
// tree below it; the dump takes it too.
#include <mutex>

#include "core/ZnListedContainerObject.h"

class CZnListedContainerObjectWithLock : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnListedContainerObjectWithLock)

public:
    std::recursive_mutex& GetLock() const { return m_lock; }
    void Dump(ZnStringList& lines, uint32_t flags) const override;

private:
    mutable std::recursive_mutex m_lock;
};
