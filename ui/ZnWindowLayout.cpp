/*
 * Works out where a dialog's controls go after a resize and reports those that moved. Capture
 * stores the starting geometry, Refresh takes the new dialog rectangle, AnchorControl computes one
 * control's target, and Apply returns the differences and adopts them. Targets are computed from
 * the captured edges, not from the last applied ones, so rounding does not build up over repeated
 * resizes.
 */
#include "ui/ZnWindowLayout.h"

namespace {

// One edge by its rule: `near` and `far` are the dialog's two edges on this axis.
int32_t AnchorEdge(uint32_t rule, int32_t edge, int32_t capturedNear, int32_t capturedFar, int32_t nowNear,
                   int32_t nowFar) {
    switch (rule) {
    case 0:
    case 1: return edge + nowNear - capturedNear;
    case 2: return edge + nowFar - capturedFar;
    // The shift of the centre, halved once: 0..100 grown to 0..140 moves the edge by (140 - 100) /
    // 2 = 20. An odd difference loses its half towards zero.
    case 3: return edge + ((nowNear + nowFar) - (capturedNear + capturedFar)) / 2;
    case 4: return (nowNear + nowFar) / 2;
    default: return edge;
    }
}

} // namespace

ZnEdges AnchorEdges(const ZnEdges& captured, const ZnEdges& now, const ZnEdges& control, uint32_t flags,
                    const ZnEdges* offset) {
    ZnEdges target;
    target.left = AnchorEdge(flags & 0xf, control.left, captured.left, captured.right, now.left, now.right);
    target.right = AnchorEdge((flags >> 4) & 0xf, control.right, captured.left, captured.right, now.left, now.right);
    target.top = AnchorEdge((flags >> 8) & 0xf, control.top, captured.top, captured.bottom, now.top, now.bottom);
    target.bottom =
        AnchorEdge((flags >> 12) & 0xf, control.bottom, captured.top, captured.bottom, now.top, now.bottom);
    if (offset) {
        target.left += offset->left;
        target.top += offset->top;
        target.right += offset->right;
        target.bottom += offset->bottom;
    }
    return target;
}

void CZnWindowLayout::Capture(const ZnEdges& dialog, const std::vector<std::pair<int32_t, ZnEdges>>& controls) {
    m_captured = m_now = dialog;
    m_controls.clear();
    for (const auto& [id, edges] : controls)
        if (id != 0)
            m_controls[id] = Record{edges, edges, edges};
}

void CZnWindowLayout::Refresh(const ZnEdges& dialog) {
    m_now = dialog;
    // A control that is not anchored after this keeps target equal to current, so Apply leaves it
    // out.
    for (auto& [id, record] : m_controls)
        record.target = record.current;
}

bool CZnWindowLayout::AnchorControl(int32_t id, uint32_t flags, const ZnEdges* offset) {
    const auto found = m_controls.find(id);
    if (found == m_controls.end())
        return false;
    found->second.target = AnchorEdges(m_captured, m_now, found->second.captured, flags, offset);
    return true;
}

std::vector<std::pair<int32_t, ZnEdges>> CZnWindowLayout::Apply() {
    std::vector<std::pair<int32_t, ZnEdges>> moves;
    for (auto& [id, record] : m_controls)
        if (!(record.target == record.current)) {
            // Adopting the target makes a second Apply without new anchoring return nothing.
            record.current = record.target;
            moves.emplace_back(id, record.target);
        }
    return moves;
}
