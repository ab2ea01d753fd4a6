// The channel manager's filter row as the user resizes the window through the
// window manager: made larger, very small, back, maximised (a double click on the
// title bar) and restored, every control of the row that shows stays inside the
// window, in its order, without overlapping the next, and the row is back as it
// was.
#include "app/tests/VelmoraWindowsUser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace velmora_windows;
using View = CZnVelmoraView;

constexpr int32_t kGenreLabel = 1077;
constexpr int32_t kFilterLabel = 1078;
// The filter row, left to right, and the list under it.
constexpr int32_t kRow[] = {kGenreLabel, View::kGenreCombo, kFilterLabel, View::kFilterCombo, View::kSearchButton};

class VelmoraManagerLayout : public VelmoraWindowsUser {
public:
    std::string Subnet() const override { return "127.47.1."; }

protected:
    std::vector<QRect> Places() const {
        std::vector<QRect> places;
        for (int32_t id : kRow)
            places.push_back(m_display->ControlWidget(m_view, id)->geometry());
        places.push_back(m_display->ControlWidget(m_view, View::kList)->geometry());
        return places;
    }
    // The view fills the window's width and its row fits in it; empty when so,
    // else what is wrong.
    std::string RowFault() const {
        const QWidget* view = Widget(m_view);
        if (view->width() != Widget(m_frame)->width())
            return "the view is " + std::to_string(view->width()) + " wide in a window of " +
                   std::to_string(Widget(m_frame)->width());
        // The controls that show, in the row's order, then the list.
        std::vector<QRect> places;
        std::vector<int32_t> ids;
        for (int32_t id : kRow)
            if (m_display->ControlWidget(m_view, id)->isVisible())
                ids.push_back(id), places.push_back(m_display->ControlWidget(m_view, id)->geometry());
        if (ids.size() < 3)
            return "only " + std::to_string(ids.size()) + " controls of the row show";
        ids.push_back(View::kList);
        places.push_back(m_display->ControlWidget(m_view, View::kList)->geometry());
        for (size_t i = 0; i < places.size(); ++i) {
            const QRect& place = places[i];
            if (place.left() < 0 || place.right() >= view->width() || place.width() <= 0)
                return "control " + std::to_string(ids[i]) + " at " + std::to_string(place.left()) + ".." +
                       std::to_string(place.right()) + " of " + std::to_string(view->width());
            if (i + 2 < places.size() && place.right() >= places[i + 1].left())
                return "control " + std::to_string(ids[i]) + " overlaps the next";
        }
        return {};
    }
    // A double click on the window's title bar: the window manager maximises or
    // restores it.
    bool DoubleClickTitle() {
        const QRect frame = Widget(m_frame)->frameGeometry();
        const QRect client = Widget(m_frame)->geometry();
        const int titleY = (frame.top() + client.top()) / 2;
        return Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(frame.center().x()),
                    QString::number(titleY)}) &&
               Xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                    QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    }
    bool ResizeTo(const QSize& size) {
        return Xdo({QStringLiteral("windowsize"), QString::number(Widget(m_frame)->winId()),
                    QString::number(size.width()), QString::number(size.height())});
    }
};

TEST_F(VelmoraManagerLayout, TheFilterRowFitsTheWindowAtEverySize) {
    QWidget* frame = Widget(m_frame);
    ASSERT_TRUE(TurnTo(m_frame));
    std::string fault;
    ASSERT_TRUE(PumpUntil([&] { return (fault = RowFault()).empty(); })) << fault;
    const QSize start = frame->size();
    const std::vector<QRect> startPlaces = Places();

    struct Step {
        const char* name;
        std::function<bool()> act;
        std::function<bool()> done;  // the window manager has done it
        bool asAtStart;
    };
    const QSize larger(start.width() + 300, start.height() + 150);
    // As narrow as the window manager lets the window be made.
    const QSize tiny(std::max(frame->minimumSizeHint().width(), 200), start.height());
    const Step steps[] = {
        {"enlarge", [&] { return ResizeTo(larger); }, [&] { return frame->size() == larger; }, false},
        {"shrink", [&] { return ResizeTo(start); }, [&] { return frame->size() == start; }, true},
        {"very small", [&] { return ResizeTo(tiny); }, [&] { return frame->width() <= tiny.width() + 40; }, false},
        {"back", [&] { return ResizeTo(start); }, [&] { return frame->size() == start; }, true},
        {"maximise", [&] { return DoubleClickTitle(); }, [&] { return frame->isMaximized(); }, false},
        {"restore", [&] { return DoubleClickTitle(); }, [&] { return !frame->isMaximized() && frame->size() == start; },
         true},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(step.act()) << step.name;
        ASSERT_TRUE(PumpUntil(step.done)) << step.name << ": the window manager did not do it";
        EXPECT_TRUE(PumpUntil([&] {
            fault = RowFault();
            return fault.empty() && (!step.asAtStart || Places() == startPlaces);
        })) << step.name << ": " << (fault.empty() ? "the row is not back as it was" : fault);
        KeepScreenshot(m_frame, std::string("manager-") + step.name);
    }
}

} // namespace
