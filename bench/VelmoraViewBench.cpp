// The channel manager view merging the transceiver's file list: 10,000 open
// channels, of which a share changed since the last list (their buffer maps
// moved), as the view takes them once a second. The display is the test display,
// which only records: the figure is the owner thread's work per refresh.
#include <benchmark/benchmark.h>

#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithList.h"
#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnVelmoraView.h"

#include <string>

namespace {

// Only the first `changed` files differ from one round to the next. The rest are rebuilt with
// identical fields, so the view receives a full list each time, whatever the share that moved.
std::unique_ptr<CZnParamMessageWithList> FileList(int64_t files, int64_t changed, uint32_t round) {
    auto list = std::make_unique<CZnParamMessageWithList>();
    const std::u16string genres[] = {u"Jazz", u"News", u"Sports", u"Talk", u"Rock"};
    for (int64_t i = 0; i < files; ++i) {
        CZnParamMessage& file = list->GetList().AddTail();
        file.SetParamUInt(PARAM_FILE_NUMBER, uint32_t(i + 1));
        // The name repeats every 130 files, so it is no key: i = 27 and i = 157 both give "Channel
        // B7". The file number, i + 1, is what stays unique.
        file.SetParamString(PARAM_DISPLAY_NAME, u"Channel " + std::u16string(1, char16_t(u'A' + i % 26)) +
                                                    std::u16string(1, char16_t(u'0' + i % 10)));
        file.SetParamString(PARAM_GENRE, genres[i % 5]);
        file.SetParamUInt(PARAM_FILE_STATE, 20);
        file.SetParamUInt(PARAM_QUALITY, uint32_t(i % 1000));
        file.SetParamUInt(PARAM_QUALITY_AGE, 10);
        std::string map(120, 'G');
        // The single 'N' walks through the map: round 1 marks index 1, round 2 index 2, round 120
        // index 0 again. Consecutive rounds therefore never produce the same map for a changed
        // file.
        if (i < changed)
            map[round % 120] = 'N';
        file.SetParamBinary(PARAM_BUFFER_MAP, map.data(), int32_t(map.size()));
        file.SetParamUInt(PARAM_BUFFER_FILL_PERCENT, 100);
    }
    return list;
}

// The message carries an integer, so the list travels as a handle from the object table, and
// release() gives up ownership here. Sending rather than posting keeps the merge inside the call,
// where the timer sees it.
void Deliver(platform::HWND view, std::unique_ptr<CZnParamMessageWithList> list) {
    const int32_t handle = GetMessageObjectTable().Store(list.release());
    platform::SendMessageW(view, MSG_LIST_FILE_RESPONSE, platform::WPARAM(handle), 0);
}

void BM_ViewMergesFileList(benchmark::State& state) {
    LoadBuiltInStringTable(GetAppProfile());
    CZnFakeDisplayBackend display;
    // The display lives on this stack frame, so it is set before the view is created and reset
    // only after the inner block has destroyed the view.
    SetDisplayBackend(&display);
    {
        CZnVelmoraView view;
        view.Create(0, ZnRect{0, 0, 800, 600});
        // The first list fills the empty view outside the loop, so the timed deliveries merge into
        // existing rows.
        Deliver(view.GetWindow(), FileList(state.range(0), 0, 0));
        uint32_t round = 1;
        for (auto _ : state) {
            // Building thousands of parameter messages is kept out of the figure; only the
            // delivery is timed.
            state.PauseTiming();
            auto list = FileList(state.range(0), state.range(1), round++);
            state.ResumeTiming();
            Deliver(view.GetWindow(), std::move(list));
        }
        benchmark::DoNotOptimize(view.GetRows().size());
        view.Destroy();
    }
    SetDisplayBackend(nullptr);
    state.SetLabel(std::to_string(state.range(1)) + " of " + std::to_string(state.range(0)) + " changed");
}
BENCHMARK(BM_ViewMergesFileList)->Args({10000, 0})->Args({10000, 100})->Args({10000, 10000})
    ->Unit(benchmark::kMillisecond);

} // namespace
