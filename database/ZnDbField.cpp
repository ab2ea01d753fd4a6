/*
 * Implements the runtime-class support of CZnDbField, a plain value holder.
 */
#include "database/ZnDbField.h"

ZN_IMPLEMENT_DYNCREATE(CZnDbField, CZnObject)
