#pragma once
// Send buffers queued in order; RemoveHead drops the one sent.
#include "core/ZnByteBuffer.h"
#include "core/ZnList.h"

using ZnByteBufferList = ZnList<ZnByteBuffer>;
