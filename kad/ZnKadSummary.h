#pragma once
// The rows the Kad thread adds to the statistics summary, built from plain inputs so
// that they can be checked without a running thread, and the routing-table counts the
// summary and the health estimate share.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class CZnKadBucket;
class CZnKadFileGroup;
class CZnKadKeywordGroup;
class CZnKadSessionManager;
struct ZnKadContactInfo;

// Over a bucket and every bucket below it.
struct ZnKadBucketStatis {
    int32_t buckets = 0;
    int32_t leaves = 0;
    int32_t contacts = 0;
    int32_t indexZero = 0; // buckets whose index is 0
};
void StatisBucket(const CZnKadBucket& bucket, ZnKadBucketStatis& statis);

// "%1(add up: %2)" with both numbers grouped by ",".
std::u16string FormatAddUp(int64_t current, uint64_t total);

// Where the rows go: a text row is left out for an empty text, a value row for 0
// (the module base's two summary operations).
struct ZnKadSummaryRows {
    std::function<void(std::u16string_view label, std::u16string_view text)> text;
    std::function<void(std::u16string_view label, int64_t value)> value;
};

struct ZnKadSummaryInputs {
    const ZnKadContactInfo* local = nullptr;
    const CZnKadBucket* root = nullptr;
    CZnKadFileGroup* fileIndex = nullptr;
    CZnKadKeywordGroup* keywordIndex = nullptr;
    CZnKadSessionManager* managers = nullptr; // `managerCount` of them
    int32_t managerCount = 0;
    const uint32_t* messageCounters = nullptr; // 18, in the protocol's counter order
};

void AppendKadSummary(const ZnKadSummaryRows& rows, const ZnKadSummaryInputs& in);
// The rows of one session manager: its sessions and connections once it has held any.
void AppendKadSessionManagerSummary(const ZnKadSummaryRows& rows, CZnKadSessionManager& manager,
                                    std::u16string_view label);
