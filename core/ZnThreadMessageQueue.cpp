/*
 * Packs four loose message fields into one record, puts it on the bound queue and passes on that
 * queue's result.
 */
#include "core/ZnThreadMessageQueue.h"

bool ZnThreadMessageQueue::Put(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                               platform::LPARAM lParam) {
    platform::MSG record;
    record.hwnd = hwnd;
    record.message = message;
    record.wParam = wParam;
    record.lParam = lParam;
    return m_queue.Put(record);
}
