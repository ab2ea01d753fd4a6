/*
 * Empties the list of sub-messages when the message is destroyed.
 */
#include "core/ZnParamMessageWithList.h"

CZnParamMessageWithList::~CZnParamMessageWithList()
{
    m_list.RemoveAll();
}
