/*
 * Manages an object's life around three links: its parent container, its pin count and its slot in
 * the global index table. The destructor checks the pins, leaves the parent and gives the index
 * back, in that order. Pin changes and reads share one mutex across all objects, while parent
 * links are walked here without a lock. The dump functions append text lines and build on
 * DumpNameValue.
 */
#include "core/ZnObject.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/ZnContainerObject.h"
#include "core/ZnObjectAssert.h"
#include "core/ZnObjectIndexTable.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

ZN_IMPLEMENT_ROOT_DYNCREATE(CZnObject)
ZN_IMPLEMENT_DYNCREATE(CZnCustomObject, CZnObject)

namespace {
// One lock for the pin count of every object: pins are rare and short.
std::mutex& ReferenceLock() {
    // Index table lookups take this mutex while holding the table's lock, so code that holds this
    // one must not enter the table.
    static std::mutex lock;
    return lock;
}
} // namespace

CZnObject::~CZnObject() {
    ZN_OBJECT_ASSERT(GetReferenceCount() == 0);
    // By now the derived parts are gone and the virtual call resolves to
    // CZnObject::DetachFromParent, so a subclass override does not run from here.
    if (m_parent)
        DetachFromParent();
    ReleaseObjectIndex();
}

void CZnObject::DetachFromParent() {
    if (m_parent)
        m_parent->RemoveChild(this);
}

void CZnObject::CopyTo(CZnObject* target) const {
    if (target)
        target->OnChanged();
}

int32_t CZnObject::AddRef() {
    std::lock_guard<std::mutex> guard(ReferenceLock());
    return ++m_referenceCount;
}

int32_t CZnObject::Release() {
    std::lock_guard<std::mutex> guard(ReferenceLock());
    return --m_referenceCount;
}

int32_t CZnObject::GetReferenceCount() const {
    std::lock_guard<std::mutex> guard(ReferenceLock());
    return m_referenceCount;
}

void CZnObject::ReleaseObjectIndex() {
    // Index 0 means none; resetting the field keeps a second call, such as the destructor's after
    // an explicit release, from freeing the number twice.
    if (m_objectIndex != 0) {
        CZnObjectIndexTable::Global().Release(m_objectIndex);
        m_objectIndex = 0;
    }
}

uint32_t CZnObject::AllocateObjectIndex() {
    if (m_objectIndex == 0)
        m_objectIndex = CZnObjectIndexTable::Global().Allocate(this);
    return m_objectIndex;
}

CZnObject* CZnObject::GetAncestor(CZnObject* object, int n) {
    // n counts steps up: 0 or less returns the object itself, and running past the root returns
    // null.
    for (; object && n > 0; --n)
        object = object->m_parent;
    return object;
}

CZnObject* CZnObject::FindAncestor(CZnObject* object, int n, const ZnRuntimeClass* cls) {
    // The object n levels up is tested too, so n = 0 can return the start object and n = 1 begins
    // at its parent.
    for (object = GetAncestor(object, n); object; object = object->m_parent)
        if (object->IsKindOf(cls))
            return object;
    return nullptr;
}

void CZnObject::Dump(ZnStringList& lines, uint32_t flags) const {
    DumpDetails(lines, flags);
    lines.AddTail();
}

void CZnObject::DumpDetails(ZnStringList& lines, uint32_t /*flags*/) const {
    DumpNameValue(lines, u"Type", GetRuntimeClass()->GetClassName());
    if (m_parent) {
        std::u16string path = GetRuntimeClass()->GetClassName();
        // Each ancestor's name goes in front, so the path reads from the root down to this
        // object's class.
        for (const CZnObject* up = m_parent; up; up = up->m_parent)
            path = up->GetRuntimeClass()->GetClassName() + u"\\" + path;
        DumpNameValue(lines, u"Class Path", path);
    }
    char text[64];
    if (m_objectIndex != 0) {
        std::snprintf(text, sizeof text, "%d(0x%08x)", static_cast<int32_t>(m_objectIndex), m_objectIndex);
        DumpNameValue(lines, "Index", text);
    }
    if (const int32_t count = GetReferenceCount(); count != 0) {
        std::snprintf(text, sizeof text, "%d", count);
        DumpNameValue(lines, "Reference", text);
    }
}

void DumpNameValue(ZnStringList& lines, const std::u16string& name, const std::u16string& value) {
    lines.AddTail(name + u":\t" + value);
}

void DumpNameValue(ZnStringList& lines, const std::string& name, const std::string& value) {
    DumpNameValue(lines, platform::Utf8ToUtf16(name), platform::Utf8ToUtf16(value));
}

void DumpNameValueIfSet(ZnStringList& lines, const std::string& name, int32_t value) {
    if (value != 0)
        DumpNameValue(lines, name, std::to_string(value));
}

void DumpTimeValue(int64_t time, ZnStringList& lines, const std::string& name) {
    if (time == 0)
        return;
    const std::time_t when = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local);
    const int64_t span = platform::Time64() - time;
    // The sign is split off so that the parts print as positive: a span of 90061 seconds gives "1
    // 01:01:01", and -90061, a time ahead of the clock, gives "-1 01:01:01".
    const int64_t magnitude = span < 0 ? -span : span;
    char text[128];
    std::snprintf(text, sizeof text, "%s [%s%" PRId64 " %02d:%02d:%02d (=%" PRId64 " seconds) ago]", stamp,
                  span < 0 ? "-" : "", magnitude / 86400, static_cast<int>(magnitude / 3600 % 24),
                  static_cast<int>(magnitude / 60 % 60), static_cast<int>(magnitude % 60), span);
    DumpNameValue(lines, name, text);
}
