// The watcher's decision to take the stream from the source itself, and its draw.
#include "transceiver/ZnFtStartOnDemand.h"

#include <gtest/gtest.h>

namespace {

using Step = ZnFtOnDemandStep;

// A watcher that has run for a minute with a visible source and its location.
ZnFtOnDemandView Settled() {
    // Each table row changes a fresh copy of this view, so the view must connect by itself: the
    // first row changes nothing and expects Connect with an audience of 0. Another value here
    // shifts all rows that leave that field alone.
    ZnFtOnDemandView view;
    view.hideSource = 0;
    view.hasSourceLocation = true;
    view.runningOneMinute = true;
    return view;
}

// Several rows sit on both sides of a limit. Settled with an audience of 100, 19 announcements
// draw, while 20 stop; 10 announcements of a live stream draw, while 9 connect; young with two
// share starts, an audience of 21 draws, while 20 connects. The source round row expects 70,
// neither the 50 of the previous round nor the sum 120.
TEST(StartOnDemand, WhenAWatcherConnectsDrawsOrStops) {
    struct Case {
        const char* what;
        // The lambdas in the table capture nothing, which lets them convert to this plain function
        // pointer; a capturing one would not compile.
        void (*change)(ZnFtOnDemandView&);
        Step step;
        uint32_t audience;
    };
    const Case cases[] = {
        {"a small settled swarm connects", [](ZnFtOnDemandView&) {}, Step::Connect, 0},
        {"hidden source", [](ZnFtOnDemandView& v) { v.hideSource = 2; }, Step::Stop, 0},
        {"hide-source unknown", [](ZnFtOnDemandView& v) { v.hideSource.reset(); }, Step::Stop, 0},
        {"a media server already", [](ZnFtOnDemandView& v) { v.hasMediaServer = true; }, Step::Stop, 0},
        {"no source location", [](ZnFtOnDemandView& v) { v.hasSourceLocation = false; }, Step::Stop, 0},
        {"twenty announcements", [](ZnFtOnDemandView& v) { v.announcements = 20; v.streamAlive = true; }, Step::Stop, 0},
        {"nineteen of a hundred draw", [](ZnFtOnDemandView& v) { v.announcements = 19; v.freshAudience = 100; },
         Step::Draw, 100},
        {"a = 20, s = 0 after a minute: no draw",
         [](ZnFtOnDemandView& v) { v.freshAudience = 20; }, Step::Connect, 20},
        {"a = 20 while young, two share starts: no draw under 21",
         [](ZnFtOnDemandView& v) { v.freshAudience = 20; v.runningOneMinute = false; v.shareStarts = 2; },
         Step::Connect, 20},
        {"a = 21 while young, no announcements, few share starts",
         [](ZnFtOnDemandView& v) { v.freshAudience = 21; v.runningOneMinute = false; }, Step::Stop, 21},
        {"a = 21 while young with two share starts: draws",
         [](ZnFtOnDemandView& v) { v.freshAudience = 21; v.runningOneMinute = false; v.shareStarts = 2; },
         Step::Draw, 21},
        {"the source rounds raise a",
         [](ZnFtOnDemandView& v) { v.announcements = 3; v.previousRoundSources = 50; v.currentRoundSources = 70; v.runningOneMinute = false; v.detailResults = 2; },
         Step::Draw, 70},
        {"young without audience or details waits",
         [](ZnFtOnDemandView& v) { v.runningOneMinute = false; }, Step::Stop, 0},
        {"young with two details and a = 0 connects",
         [](ZnFtOnDemandView& v) { v.runningOneMinute = false; v.detailResults = 2; }, Step::Connect, 0},
        {"ten announcements of a live stream draw even when settled",
         [](ZnFtOnDemandView& v) { v.announcements = 10; v.streamAlive = true; v.freshAudience = 500; }, Step::Draw, 500},
        {"nine announcements when settled connect",
         [](ZnFtOnDemandView& v) { v.announcements = 9; v.freshAudience = 500; }, Step::Connect, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZnFtOnDemandView view = Settled();
        c.change(view);
        const ZnFtOnDemandDecision decision = DecideOnDemandShare(view);
        EXPECT_EQ(decision.step, c.step);
        // The audience is compared only when the step uses it, so the 21 in the young Stop row is
        // not checked.
        if (c.step != Step::Stop) {
            EXPECT_EQ(decision.audience, c.audience);
        }
    }
}

TEST(StartOnDemand, TheDrawWeighsTheMissingSourcesAgainstTheAudience) {
    struct Case {
        uint32_t r;
        int32_t s;
        uint32_t a;
        bool connects;
    };
    // The rows fit the limit r <= (20 - s) * (4294967295 / a) in whole numbers. With s = 19 and a
    // = 100 that is 1 * 42949672, so 42949672 passes and 42949673 fails. With a = 21 it is 20 *
    // 204522252 = 4090445040, which still fits 32 bits. At s = 20 nothing is missing and even r =
    // 0 must fail.
    for (const Case& c : {Case{42949672, 19, 100, true}, Case{42949673, 19, 100, false}, Case{0, 19, 100, true},
                          Case{0, 20, 100, false}, Case{4294967295u, 0, 21, false},
                          Case{20 * (4294967295u / 21), 0, 21, true}, Case{4294967295u, 0, 4294967295u, false},
                          Case{20, 0, 4294967295u, true}}) {
        SCOPED_TRACE(testing::Message() << c.r << " " << c.s << " " << c.a);
        EXPECT_EQ(PassesOnDemandDraw(c.r, c.s, c.a), c.connects);
    }
}

} // namespace
