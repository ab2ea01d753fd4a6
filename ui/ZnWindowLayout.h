#pragma once
// A dialog's layout snapshot and the anchor rules that keep its controls in place
// when it is resized. Rectangles are edges in screen coordinates.
//
// Anchor flags hold one 4-bit rule per edge: bits 0-3 left, 4-7 right, 8-11 top,
// 12-15 bottom. Rule 0 or 1 keeps the distance to the dialog's left (top) edge, 2 to
// its right (bottom) edge, 3 to its centre, 4 puts the edge on the centre; 5-15 leave
// the edge as captured. 0x2121 lets a control grow with the dialog both ways.
#include <cstdint>
#include <map>
#include <vector>

struct ZnEdges {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const ZnEdges&) const = default;
};

// The target of one control: P the dialog as captured, now the dialog as it is,
// control as captured, offset (when given) added to the result's edges.
ZnEdges AnchorEdges(const ZnEdges& captured, const ZnEdges& now, const ZnEdges& control, uint32_t flags,
                    const ZnEdges* offset = nullptr);

class CZnWindowLayout {
public:
    // The dialog and its controls as they are now; a later control with the same id
    // replaces an earlier one, id 0 is not kept.
    void Capture(const ZnEdges& dialog, const std::vector<std::pair<int32_t, ZnEdges>>& controls);
    // The dialog's current rectangle; the targets start from the controls' current ones.
    void Refresh(const ZnEdges& dialog);
    // False when the id was not captured.
    bool AnchorControl(int32_t id, uint32_t flags, const ZnEdges* offset = nullptr);
    // The controls whose target differs from their current rectangle, which then
    // becomes the target.
    std::vector<std::pair<int32_t, ZnEdges>> Apply();

private:
    struct Record {
        ZnEdges captured;
        ZnEdges current;
        ZnEdges target;
    };
    ZnEdges m_captured;
    ZnEdges m_now;
    std::map<int32_t, Record> m_controls;
};
