/*
 * Defines the message's destructor out of line, with the default behaviour.
 */
#include "kad/ZnParamMessageWithFileAlias.h"

CZnParamMessageWithFileAlias::~CZnParamMessageWithFileAlias() = default;
