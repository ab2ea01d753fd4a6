/*
 * Names the outcomes an answer can report as fixed 32-bit numbers with gaps between them, 0 being
 * the one for success.
 */
#pragma once
#include <cstdint>

// Result codes of the transceiver's answers (PARAM_RESULT_CODE).
enum ZnFtResultCode : uint32_t {
    FT_RESULT_OK = 0,
    FT_RESULT_NOT_FOUND = 15,
    FT_RESULT_NOT_ALLOWED = 32,
    FT_RESULT_UNCHANGED = 33,
    FT_RESULT_NOT_HANDLED = 34,
    FT_RESULT_ALREADY_EXISTS = 35,
    FT_RESULT_OTHER_NAME_OR_OWNER = 38,
    FT_RESULT_NO_OBJECT = 20022,
    FT_RESULT_NOT_LIVE_STREAM = 20026,
};

