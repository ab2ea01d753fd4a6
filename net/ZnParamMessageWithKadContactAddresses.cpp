/*
 * Defines the message's destructor out of line, ending its address member.
 */
#include "net/ZnParamMessageWithKadContactAddresses.h"

CZnParamMessageWithKadContactAddresses::~CZnParamMessageWithKadContactAddresses() = default;
