#pragma once
// Which handshake packet carried a peer's view of our address. Only the answer to a
// connect that this node started counts: a peer that connects to us chooses freely what
// it claims to see, so its report proves nothing about how others reach us.
#include <cstdint>

enum ZnOuterAddressReportKind : int32_t {
    ZN_OUTER_REPORT_CONNECT_REQUEST = 1,  // a peer's connect to us
    ZN_OUTER_REPORT_CONNECT_RESPONSE = 2, // the answer to our own connect
    ZN_OUTER_REPORT_CONNECT_NOTIFY = 3,   // a peer completing its connect to us
};
