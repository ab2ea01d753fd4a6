/*
 * Defines the destructor, which releases the backlog ticket before the buffer.
 */
#include "net/ZnParamMessageWithBuffer.h"

CZnParamMessageWithBuffer::~CZnParamMessageWithBuffer() = default;
