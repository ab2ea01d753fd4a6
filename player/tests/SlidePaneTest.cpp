// The slide pane: its step grows with its size, it moves one step per tick, the
// last step is cut to what is left, and a request against the movement reverses it
// where it is.
#include "player/ZnSlidePane.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One placement the pane asked for through the callback of Run, kept so that a test can check the
// order afterwards.
struct Placed {
    double extent;
    bool visible;
};

// Drives a real pane without a timer or window. It starts idle, so a test sets a request on `pane`
// and then ticks.
class Pane {
public:
    // Any state other than extended starts at extent 0. The step is computed here because the
    // ticks move by it.
    explicit Pane(double full, uint32_t state = CZnSlidePane::kStateExtended) : m_full(full) {
        pane.SetRequest(CZnSlidePane::kRequestIdle);
        pane.SetState(state);
        pane.SetExtent(state == CZnSlidePane::kStateExtended ? full : 0);
        pane.ComputeStep(full);
    }
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i)
            pane.Run(m_full, [&](double extent, bool visible) { placed.push_back({extent, visible}); });
    }
    // Ticks until the pane is idle again; the ticks taken (at most 100).
    int TicksUntilIdle() {
        int ticks = 0;
        // Waits on the request, not the state, so without a request it returns 0. The limit keeps
        // a pane that never settles from hanging the test.
        while (pane.GetRequest() != CZnSlidePane::kRequestIdle && ticks < 100) {
            Tick();
            ++ticks;
        }
        return ticks;
    }

    CZnSlidePane pane;
    // Never cleared, so front() is the first placement since construction, across all requests.
    std::vector<Placed> placed;

private:
    double m_full;
};

TEST(SlidePane, TheStepGrowsWithThePaneFromFiveToAHundredPixels) {
    // Between 10 and 1000 the step is 5 + 95 * (full - 10) / 990; outside that range it stays at 5
    // or 100.
    const struct {
        double full;
        double step;
    } cases[] = {{0, 5}, {10, 5}, {30, 5 + 95 * 20 / 990.0}, {500, 5 + 95 * 490 / 990.0}, {1000, 100}, {4000, 100}};
    for (const auto& c : cases) {
        CZnSlidePane pane;
        pane.ComputeStep(c.full);
        EXPECT_NEAR(pane.GetStep(), c.step, 1e-9) << c.full;
    }
    CZnSlidePane thirty;
    thirty.ComputeStep(30);
    EXPECT_NEAR(thirty.GetStep(), 6.92, 0.01);
    // Reuses the pane to show that a new size replaces the earlier step.
    thirty.ComputeStep(500);
    EXPECT_NEAR(thirty.GetStep(), 52.02, 0.01);
}

TEST(SlidePane, WithdrawsOneStepPerTickAndEndsHiddenAtZero) {
    Pane pane(30);
    pane.pane.SetRequest(CZnSlidePane::kRequestWithdraw);
    // The extent goes 30, 23.08, 16.16, 9.24, 2.32, 0; the sixth tick hides.
    EXPECT_EQ(pane.TicksUntilIdle(), 6);  // 5 steps of 6.92, the last cut to what is left, then hidden
    EXPECT_EQ(pane.pane.GetState(), uint32_t(CZnSlidePane::kStateWithdrawn));
    EXPECT_EQ(pane.pane.GetExtent(), 0.0);
    ASSERT_FALSE(pane.placed.empty());
    EXPECT_FALSE(pane.placed.back().visible);
    // Leaves out the last placement: it hides the pane and need not be smaller than the one
    // before.
    for (size_t i = 1; i + 1 < pane.placed.size(); ++i)
        EXPECT_LT(pane.placed[i].extent, pane.placed[i - 1].extent);
}

TEST(SlidePane, ExtendsFromWithdrawnToExactlyTheFullExtent) {
    Pane pane(30, CZnSlidePane::kStateWithdrawn);
    pane.pane.SetRequest(CZnSlidePane::kRequestExtend);
    pane.TicksUntilIdle();
    EXPECT_EQ(pane.pane.GetState(), uint32_t(CZnSlidePane::kStateExtended));
    // Five whole steps would reach 34.6, so exactly 30 needs the cut.
    EXPECT_EQ(pane.pane.GetExtent(), 30.0);
    EXPECT_TRUE(pane.placed.front().visible);
    EXPECT_EQ(pane.placed.front().extent, 0.0);  // shown at nothing first
}

TEST(SlidePane, ARequestAgainstTheMovementReversesItWhereItIs) {
    Pane pane(500);
    pane.pane.SetRequest(CZnSlidePane::kRequestWithdraw);
    // Three steps of 52.02 leave about 343.94, well inside both ends.
    pane.Tick(3);
    const double reached = pane.pane.GetExtent();
    ASSERT_LT(reached, 500.0);
    ASSERT_GT(reached, 0.0);
    pane.pane.SetRequest(CZnSlidePane::kRequestExtend);
    pane.Tick();
    EXPECT_EQ(pane.pane.GetState(), uint32_t(CZnSlidePane::kStateExtending));
    EXPECT_GT(pane.pane.GetExtent(), reached);
    EXPECT_LT(pane.pane.GetExtent(), 500.0);
    pane.TicksUntilIdle();
    EXPECT_EQ(pane.pane.GetExtent(), 500.0);

    pane.pane.SetRequest(CZnSlidePane::kRequestWithdraw);
    pane.Tick(2);
    pane.pane.SetRequest(CZnSlidePane::kRequestExtend);
    pane.pane.SetRequest(CZnSlidePane::kRequestWithdraw);  // changed its mind again: goes on withdrawing
    pane.TicksUntilIdle();
    EXPECT_EQ(pane.pane.GetState(), uint32_t(CZnSlidePane::kStateWithdrawn));
}

TEST(SlidePane, AWithdrawOfAnExtendedPaneStartsFromTheFullExtentEvenWhenTheExtentDrifted) {
    Pane pane(100);
    pane.pane.SetExtent(40);  // drifted
    pane.pane.SetRequest(CZnSlidePane::kRequestWithdraw);
    pane.Tick();
    ASSERT_FALSE(pane.placed.empty());
    // The step for 100 is about 13.64, so the first placement is 86.36; starting from the drifted
    // 40 would give 26.36.
    EXPECT_NEAR(pane.placed.front().extent, 100 - pane.pane.GetStep(), 1e-9);
}

} // namespace
