/*
 * Defines the message's destructor out of line; it frees both lists.
 */
#include "net/ZnParamMessageWithAddressLists.h"

CZnParamMessageWithAddressLists::~CZnParamMessageWithAddressLists() = default;
