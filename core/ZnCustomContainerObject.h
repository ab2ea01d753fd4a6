#pragma once
// Listed container with a changed flag that drives the step machines built on it,
// and an object index taken at birth so other threads can find it.
#include <cstdint>

#include "core/ZnListedContainerObject.h"

class CZnCustomContainerObject : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnCustomContainerObject)

public:
    CZnCustomContainerObject();

    void OnChanged() override { MarkChanged(); }
    void MarkChanged() { m_changed = 1; }
    void ClearChanged() { m_changed = 0; }
    bool IsChanged() const { return m_changed != 0; }

    // Stores a state word only when it changes; then stamps the change time
    // (seconds, when a stamp is given) and marks the object changed.
    template <class T>
    bool SetStateValue(T& field, T value, int64_t* changeTime = nullptr) {
        if (field == value)
            return false;
        field = value;
        StampChange(changeTime);
        return true;
    }

    // Runs one step after another while the step left the object changed. A step
    // returns 1 when it did work, 0 when it waits and a negative value on failure.
    // Returns false when a step failed.
    template <class Step>
    bool RunSteps(Step&& step) {
        do {
            ClearChanged();
            if (step() < 0)
                return false;
        } while (IsChanged());
        return true;
    }

private:
    void StampChange(int64_t* changeTime);

    int32_t m_changed = 0;
};
