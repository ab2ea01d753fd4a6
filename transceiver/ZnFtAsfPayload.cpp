/*
 * Decides whether ASF payloads follow on from one another, stream by stream. The continuity checks
 * keep one record per stream number in a list owned by the caller, so payloads must be passed in
 * delivery order and the same list reused across packets. The two order comparisons keep no state
 * and judge a pair of packets by the first stream they share.
 */
#include "transceiver/ZnFtAsfPayload.h"

#include "transceiver/ZnFtSequenceRing.h"

namespace {

// Media object numbers of one stream count round a byte.
constexpr uint32_t kObjectNumberRing = 255;
// Object numbers this far apart or more count as lying the other way round.
constexpr uint32_t kObjectOrderWindow = 295;

} // namespace

std::string GetContinuityStateName(int32_t state)
{
    switch (state) {
    case CONTINUITY_STATE_INIT: return "STATE_INIT";
    case CONTINUITY_STATE_DISORDERING: return "STATE_DISORDERING";
    case CONTINUITY_STATE_CONTINUOUS: return "STATE_CONTINUOUS";
    case CONTINUITY_STATE_DISCONTINUOUS: return "STATE_DISCONTINUOUS";
    default: return "Unknown " + std::to_string(state);
    }
}

int32_t CheckPayloadContinuity(ZnFtAsfPayloadList& records, ZnFtAsfPayload& payload)
{
    ZnFtAsfPayload* record = nullptr;
    for (auto& candidate : records) {
        if (candidate.streamNumber == payload.streamNumber) {
            record = &candidate;
            break;
        }
    }
    // With nothing to compare against, the first payload of a stream counts as continuous even
    // when it starts in the middle of an object.
    if (!record) {
        payload.continuityState = CONTINUITY_STATE_CONTINUOUS;
        records.Add(payload);
        return CONTINUITY_STATE_CONTINUOUS;
    }

    uint32_t expectedObject = record->mediaObjectNumber;
    uint32_t expectedOffset = record->offsetIntoMediaObject + record->payloadSize;
    // A finished object moves the expectation to the start of the next: offset 1000 plus size 400
    // in an object of 1400 bytes expects the next number at offset 0. A compressed payload has
    // object size 0, so it always ends its object here.
    if (expectedOffset >= record->mediaObjectSize) {
        expectedObject = expectedObject == kObjectNumberRing ? 0 : expectedObject + 1;
        expectedOffset = 0;
    }

    int32_t state;
    const int order = CompareSequenceOnRing(payload.mediaObjectNumber, expectedObject, kObjectNumberRing);
    if (order < 0)
        state = CONTINUITY_STATE_DISORDERING;
    else if (order > 0)
        state = CONTINUITY_STATE_DISCONTINUOUS;
    else if (payload.offsetIntoMediaObject == expectedOffset)
        state = CONTINUITY_STATE_CONTINUOUS;
    else if (payload.offsetIntoMediaObject > expectedOffset)
        state = CONTINUITY_STATE_DISCONTINUOUS;
    else
        state = CONTINUITY_STATE_DISORDERING;

    payload.continuityState = state;
    // A late payload must not pull the record back. After a gap the record does move on, so later
    // payloads are measured from the new position and one gap is reported once.
    if (state != CONTINUITY_STATE_DISORDERING)
        *record = payload;
    return state;
}

int32_t CheckPacketContinuity(ZnFtAsfPayloadList& payloads, ZnFtAsfPayloadList& records)
{
    bool disordered = false;
    // The loop runs on after a disordered payload, because each payload needs its state written
    // and its stream's record updated.
    for (auto& payload : payloads) {
        if (CheckPayloadContinuity(records, payload) == CONTINUITY_STATE_DISORDERING)
            disordered = true;
    }
    return disordered ? CONTINUITY_STATE_DISCONTINUOUS : CONTINUITY_STATE_CONTINUOUS;
}

int32_t ComparePayloadOrder(const ZnFtAsfPayloadList& a, const ZnFtAsfPayloadList& b)
{
    for (const auto& p : a) {
        for (const auto& q : b) {
            if (q.streamNumber != p.streamNumber)
                continue;
            // Within one object the offset decides: offset 0 in a against 1400 in b gives -1.
            if (q.mediaObjectNumber == p.mediaObjectNumber) {
                if (q.offsetIntoMediaObject > p.offsetIntoMediaObject)
                    return -1;
                return q.offsetIntoMediaObject < p.offsetIntoMediaObject ? 1 : 0;
            }
            return q.mediaObjectNumber - p.mediaObjectNumber < kObjectOrderWindow ? -1 : 1;
        }
    }
    return 0;
}

bool ContinuesPast(const ZnFtAsfPayloadList& a, const ZnFtAsfPayloadList& b)
{
    for (const auto& p : a) {
        const ZnFtAsfPayload* last = nullptr;
        for (const auto& q : b)
            if (q.streamNumber == p.streamNumber)
                last = &q;
        if (!last)
            continue;
        const int order = CompareSequenceOnRing(p.mediaObjectNumber, last->mediaObjectNumber, kObjectNumberRing);
        return order > 0 || (order == 0 && p.offsetIntoMediaObject > last->offsetIntoMediaObject);
    }
    return false;
}
