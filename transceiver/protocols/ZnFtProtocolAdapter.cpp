#include "transceiver/protocols/ZnFtProtocolAdapter.h"

std::unique_ptr<CZnFtProtocolAdapter> MakeProtocolAdapter(CZnFtProtocolHost& /*host*/, int32_t /*protocol*/,
                                                          int32_t /*connectionType*/)
{
    return nullptr;
}
