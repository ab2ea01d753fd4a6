#pragma once
// A slide pane: a window of the player (a curtain or the control bar) that moves
// in from one edge of the player's picture area by one step per 100-ms tick
// until it is fully extended (covering) or fully withdrawn (gone). The stepping
// loop chains state changes within one call and makes at most one movement step;
// where the pane is goes to the owner through the `place` callback.
#include "core/ZnCustomContainerObject.h"
#include "ui/ZnDisplayCommand.h"

#include <cstdint>
#include <functional>

class CZnSlidePane : public CZnCustomContainerObject {
public:
    enum Request : uint32_t { kRequestNone = 0, kRequestIdle = 1, kRequestExtend = 2, kRequestWithdraw = 3 };
    enum State : uint32_t {
        kStateNone = 0,
        kStateExtending = 2,
        kStateFullyExtended = 3,
        kStateExtended = 5,
        kStateWithdrawing = 7,
        kStateFullyWithdrawn = 8,
        kStateWithdrawn = 10,
    };
    enum Placement : uint32_t { kBottom = 1, kLeft = 3, kRight = 4 };

    uint32_t GetRequest() const { return m_request; }
    uint32_t GetState() const { return m_state; }
    // Store and mark the pane changed, only when the value differs.
    void SetRequest(uint32_t request);
    void SetState(uint32_t state);

    uint32_t GetPlacement() const { return m_placement; }
    void SetPlacement(uint32_t placement) { m_placement = placement; }
    double GetExtent() const { return m_extent; }
    void SetExtent(double extent) { m_extent = extent; }
    double GetStep() const { return m_step; }
    // The step from the full extent: 5 pixels for panes of 10 pixels or less, 100
    // for 1000 or more, linear in between.
    void ComputeStep(double fullExtent);

    // Where the pane's window goes for an extent, inside `client` (the owner's
    // picture area): it keeps its full size and slides in from its edge.
    ZnRect RectFor(const ZnRect& client, double fullExtent, double extent) const;

    // One tick of the stepping loop. `place(extent, visible)` moves the pane's
    // window to that extent and shows or hides it.
    void Run(double fullExtent, const std::function<void(double extent, bool visible)>& place);

private:
    // False: no progress (the loop stops).
    bool ExtendStep(double fullExtent, const std::function<void(double, bool)>& place);
    bool WithdrawStep(double fullExtent, const std::function<void(double, bool)>& place);

    uint32_t m_request = kRequestNone;
    uint32_t m_state = kStateNone;
    uint32_t m_placement = kBottom;
    double m_extent = 0;
    double m_step = 5;
};
