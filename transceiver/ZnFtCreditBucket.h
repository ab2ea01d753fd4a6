#pragma once
// The transceiver's name for the refilling budget its bounds share with Kad's.
#include "net/ZnCreditBucket.h"

using ZnFtCreditBucket = ZnCreditBucket;
