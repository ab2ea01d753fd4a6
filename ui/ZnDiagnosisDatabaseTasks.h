#pragma once
// The diagnosis dialog's database tasks: importing the channels of another
// product's database into the channel database, and listing the statements that
// would rebuild the publish locations of the program's own channel database
// (printed, never run).
#include "ui/ZnDiagnosisTasks.h"

#include <functional>
#include <memory>

class CZnParamMessageWithFileAlias;

// Each registration request of the import, in row order.
using ZnRegisterSink = std::function<void(std::unique_ptr<CZnParamMessageWithFileAlias>)>;

// Reads the source rows from the data source of `connectionString` and hands one
// registration per importable row to `sink` (when `databaseReady`); the printed
// lines are appended to `lines`.
void ImportChannelSources(std::u16string_view connectionString, std::u16string_view ownerName, bool databaseReady,
                          ZnLines& lines, const ZnRegisterSink& sink);
// The repair listing of the channel database of `connectionString`.
void ListPublishLocationRepairs(std::u16string_view connectionString, ZnLines& lines);
