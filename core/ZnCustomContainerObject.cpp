/*
 * Gives each object its index at construction and stamps changes for SetStateValue, whose mark
 * keeps RunSteps looping.
 */
#include "core/ZnCustomContainerObject.h"

#include "platform/Clock.h"

ZN_IMPLEMENT_DYNCREATE(CZnCustomContainerObject, CZnListedContainerObject)

CZnCustomContainerObject::CZnCustomContainerObject() { AllocateObjectIndex(); }

void CZnCustomContainerObject::StampChange(int64_t* changeTime) {
    if (changeTime)
        *changeTime = platform::Time64();
    MarkChanged();
}
