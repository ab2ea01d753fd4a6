// The channel manager's View menu marks the view mode and the sort order in force:
// each command chosen gets the check mark, and the others of its group lose it.
#include "app/tests/VelmoraWindows.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace velmora_windows;
using View = CZnVelmoraView;

// Each step triggers a menu command in the manager's frame, then polls the check marks of one
// whole group until they match the expected set. The steps build on each other: the sort column
// and direction left by one command decide which marks the next must show.
class VelmoraMenuMarks : public VelmoraWindows {
public:
    std::string Subnet() const override { return "127.46.1."; }

protected:
    // Chooses `command`; then exactly `checked` of `group` show the mark.
    void ChooseAndExpect(int32_t command, const std::vector<int32_t>& group, const std::vector<int32_t>& checked) {
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, command)) << command;
        // Compares both ways, so a stale mark on another member fails as much as a missing one on
        // the chosen command.
        const auto marks = [&] {
            for (int32_t member : group) {
                const bool wanted = std::find(checked.begin(), checked.end(), member) != checked.end();
                if (m_display->IsCommandChecked(m_frame, member) != wanted)
                    return false;
            }
            return true;
        };
        // Stays empty when the marks came right in time; otherwise it lists each member with + or
        // -, so the failure message shows the marks found.
        std::string shown;
        if (!PumpUntil(marks))
            for (int32_t member : group)
                shown += " " + std::to_string(member) + (m_display->IsCommandChecked(m_frame, member) ? "+" : "-");
        EXPECT_EQ(shown, "") << "after command " << command << ": the marks shown";
    }
};

TEST_F(VelmoraMenuMarks, TheViewModeAndTheSortOrderInForceAreChecked) {
    std::vector<int32_t> modes;
    for (const auto& mode : View::kViewModeCommands)
        modes.push_back(mode.command);
    for (const auto& mode : View::kViewModeCommands)
        ChooseAndExpect(mode.command, modes, {mode.command});

    std::vector<int32_t> columns;
    for (const auto& sort : View::kSortCommands)
        columns.push_back(sort.command);
    for (const auto& sort : View::kSortCommands)
        ChooseAndExpect(sort.command, columns, {sort.command});

    const std::vector<int32_t> order = {View::kCmdSortAuto, View::kCmdSortAscending, View::kCmdSortDescending};
    ChooseAndExpect(View::kCmdSortDescending, order, {View::kCmdSortDescending});
    // Choosing a column leaves an explicit direction alone, and makes Name the column that the
    // automatic order below resolves against.
    ChooseAndExpect(View::kCmdSortName, order, {View::kCmdSortDescending});
    // Automatic shows two marks: its own and the direction it yields, ascending for Name.
    ChooseAndExpect(View::kCmdSortAuto, order, {View::kCmdSortAuto, View::kCmdSortAscending});
    ChooseAndExpect(View::kCmdSortAscending, order, {View::kCmdSortAscending});
    ChooseAndExpect(View::kCmdSortAuto, order, {View::kCmdSortAuto, View::kCmdSortAscending});
    ChooseAndExpect(View::kCmdSortDescending, order, {View::kCmdSortDescending});
    ChooseAndExpect(View::kCmdSortAscending, order, {View::kCmdSortAscending});
    ChooseAndExpect(View::kCmdSortAudience, order, {View::kCmdSortAscending});
    // For Audience the automatic order yields descending, so the ascending mark from the step
    // before must go.
    ChooseAndExpect(View::kCmdSortAuto, order, {View::kCmdSortAuto, View::kCmdSortDescending});
}

} // namespace
