/*
 * Frees the array's storage when the message is destroyed.
 */
#include "core/ZnParamMessageWithArray.h"

CZnParamMessageWithArray::~CZnParamMessageWithArray()
{
    m_array.FreeStorage();
}
