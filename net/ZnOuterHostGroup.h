#pragma once
// The outer hosts reported to one UDP listener, oldest first.
#include <memory>
#include <vector>

#include "net/ZnOuterHost.h"

class CZnOuterHostGroup {
public:
    std::vector<std::unique_ptr<CZnOuterHost>> hosts;
};
