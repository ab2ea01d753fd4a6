/*
 * Keeps entries in segments that double in size, so growth leaves existing entries where they are.
 * Append makes a segment when its first index comes up and raises the size last. At turns an index
 * back into segment and offset.
 */
#include "core/ZnParkedEntryArray.h"

#include <bit>

namespace {

// Segment k starts at index 1024 * (2^k - 1).
struct Place {
    size_t segment;
    size_t offset;
};

// With first = 1024, index 5000 gives 5000 / 1024 + 1 = 5, three bits wide, so segment 2; that
// starts at 3072, leaving offset 1928.
Place PlaceOf(size_t index, size_t first) {
    const size_t segment = size_t(std::bit_width(index / first + 1)) - 1;
    return {segment, index - first * ((size_t{1} << segment) - 1)};
}

} // namespace

ZnParkedEntryArray::ZnParkedEntryArray() {
    // Using up index 0 here lets Append return 0 to mean full.
    Append(); // entry 0: never handed out
}

ZnParkedEntryArray::~ZnParkedEntryArray() {
    for (auto& segment : m_segments)
        delete[] segment.load(std::memory_order_relaxed);
}

ZnParkedEntry& ZnParkedEntryArray::At(size_t index) const {
    const Place place = PlaceOf(index, kFirstSegment);
    return m_segments[place.segment].load(std::memory_order_acquire)[place.offset];
}

size_t ZnParkedEntryArray::Append() {
    const size_t index = m_size.load(std::memory_order_relaxed);
    if (index >= kMaxEntries)
        return 0;
    const Place place = PlaceOf(index, kFirstSegment);
    if (place.offset == 0)
        m_segments[place.segment].store(new ZnParkedEntry[kFirstSegment << place.segment], std::memory_order_release);
    // Raised after the segment pointer is stored, so a reader that sees the new size also finds
    // the storage.
    m_size.store(index + 1, std::memory_order_release);
    return index;
}
