#pragma once
// Periodic jobs of a file timed by a pass record: when the job last ran and how
// often it has run.
#include <cstdint>

#include "transceiver/ZnFtBaseFile.h"

// Whether a job of `periodSeconds` runs now. The first run comes at once and
// covers no time; each later one comes once the period has passed since the run
// before. When the job runs, `elapsed` is the time it covers (seconds) and the
// record is counted and stamped.
bool TakePeriodicPass(ZnFtPassRecord& record, int64_t periodSeconds, int64_t& elapsed);
