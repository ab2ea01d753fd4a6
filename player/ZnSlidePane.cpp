/*
 * Moves a pane in or out as a small state machine. Run picks the step function by request; each
 * state or request change marks the object changed, which sends the loop round again, while a
 * movement returns false and ends the call. The owner's callback does the actual placing, so only
 * the extent is kept here.
 */
#include "player/ZnSlidePane.h"

#include "core/ZnDebugFlags.h"

#include <algorithm>
#include <cmath>

namespace {
// The extent is a sum of fractional steps, so the ends are compared with a tolerance.
constexpr double kEpsilon = 1e-10;

int32_t Rounded(double value) { return int32_t(value + 0.5); }
} // namespace

void CZnSlidePane::SetRequest(uint32_t request) {
    if (request == m_request)
        return;
    m_request = request;
    OnChanged();
}

void CZnSlidePane::SetState(uint32_t state) {
    if (state == m_state)
        return;
    m_state = state;
    OnChanged();
}

// A full extent of 40 gives b = 960 / 990, about 0.97, and a step of about 7.9 pixels.
void CZnSlidePane::ComputeStep(double fullExtent) {
    const double a = std::clamp(fullExtent, 10.0, 1000.0);
    const double b = (1000.0 - a) / 990.0;
    m_step = (1.0 - b) * 100.0 + b * 5.0;
}

// For kLeft with client.x 0, full 200 and extent 50, x is -150, so the pane's right 50 pixels
// show.
ZnRect CZnSlidePane::RectFor(const ZnRect& client, double fullExtent, double extent) const {
    const int32_t a = Rounded(extent);
    const int32_t full = Rounded(fullExtent);
    switch (m_placement) {
    case kBottom: return ZnRect{client.x, client.y + client.height - a, client.width, full};
    case kLeft: return ZnRect{client.x + a - full, client.y, full, client.height};
    case kRight: return ZnRect{client.x + client.width - a, client.y, full, client.height};
    default: return ZnRect{};
    }
}

void CZnSlidePane::Run(double fullExtent, const std::function<void(double, bool)>& place) {
    do {
        // Cleared before the step, so that the loop condition sees only changes made by this pass.
        ClearChanged();
        bool progress = true;
        switch (m_request) {
        case kRequestNone: SetRequest(kRequestIdle); break;
        case kRequestIdle: return;
        case kRequestExtend: progress = ExtendStep(fullExtent, place); break;
        case kRequestWithdraw: progress = WithdrawStep(fullExtent, place); break;
        default: ZN_DEBUG_FLAG("slide pane with an unknown request"); return;
        }
        if (!progress)
            return;
    } while (IsChanged());
}

bool CZnSlidePane::ExtendStep(double fullExtent, const std::function<void(double, bool)>& place) {
    switch (m_state) {
    case kStateExtending:
        if (m_extent - fullExtent >= -kEpsilon) {
            SetState(kStateFullyExtended);
            return true;
        }
        // The last step is cut to the distance left, so the pane never overshoots; the next tick
        // finds it fully extended.
        m_extent += std::min(m_step, fullExtent - m_extent);
        place(m_extent, true);
        return false;
    case kStateFullyExtended:
        SetState(kStateExtended);
        SetRequest(kRequestIdle);
        return true;
    case kStateExtended: SetRequest(kRequestIdle); return true;
    case kStateWithdrawn:
        m_extent = 0;
        place(0, true);
        SetState(kStateExtending);
        return true;
    // Turning round keeps m_extent, so the pane goes on from where it is without a jump.
    case kStateWithdrawing: SetState(kStateExtending); return true;
    // kStateNone ends here too: the owner sets a starting state before asking for a movement.
    default: ZN_DEBUG_FLAG("slide pane extends from an unknown state"); return false;
    }
}

bool CZnSlidePane::WithdrawStep(double fullExtent, const std::function<void(double, bool)>& place) {
    switch (m_state) {
    case kStateExtended:
        // Starts from the full extent passed now, which may differ from the one it was extended
        // to.
        m_extent = fullExtent;
        SetState(kStateWithdrawing);
        return true;
    case kStateExtending: SetState(kStateWithdrawing); return true;
    case kStateWithdrawing:
        if (m_extent <= kEpsilon) {
            place(0, false);
            SetState(kStateFullyWithdrawn);
            return true;
        }
        m_extent -= std::min(m_step, m_extent);
        place(m_extent, true);
        return false;
    case kStateFullyWithdrawn:
        SetState(kStateWithdrawn);
        SetRequest(kRequestIdle);
        return true;
    case kStateWithdrawn: SetRequest(kRequestIdle); return true;
    default: ZN_DEBUG_FLAG("slide pane withdraws from an unknown state"); return false;
    }
}
