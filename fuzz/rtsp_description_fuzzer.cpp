// RTSP answers from outside bytes: "$" frames are skipped, an answer is read, and its
// body is read as a Windows Media description; the choice of a track control stays
// within the lines. The client's own readers take a response or a server request
// only within the bytes and the message bound.
#include <cstdint>
#include <cstdlib>

#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "transceiver/protocols/ZnRtspDescription.h"
#include "transceiver/protocols/ZnSdpLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    ZnByteBuffer in;
    in.WriteBytes(data, static_cast<int32_t>(size));
    SkipRtspInterleavedFrames(in);
    CZnHttpResponse response;
    const int32_t taken = response.Parse(in);
    if (taken > in.GetUnreadCount())
        std::abort();
    const ZnByteBuffer& body = taken > 0 ? response.body : in;
    ZnRtspDescription description;
    ReadRtspDescription(response.headers, body, description);
    if (description.asfHeader.GetUnreadCount() > ZnRtspDescription::kMaxHeaderBytes)
        std::abort();
    ZnSdpLines lines;
    if (lines.Parse(body) > body.GetUnreadCount())
        std::abort();
    std::string control;
    SelectSdpMediaControl(lines, control, "audio");
    if (control.size() > static_cast<size_t>(body.GetUnreadCount()))
        std::abort();
    ZnByteBuffer again;
    again.WriteBytes(data, static_cast<int32_t>(size));
    CZnHttpResponse taken2;
    const int32_t before = again.GetUnreadCount();
    if (TakeRtspResponse(again, taken2) == 1 && (again.GetUnreadCount() >= before || taken2.body.GetUnreadCount() > kMaxRtspMessageBytes))
        std::abort();
    CZnHttpRequest request;
    const int32_t requestBytes = ReadRtspRequest(again, request);
    if (requestBytes > again.GetUnreadCount())
        std::abort();
    std::string id;
    int32_t timeout = 60;
    ParseRtspSession(std::string_view(reinterpret_cast<const char*>(data), size), id, timeout);
    return 0;
}
