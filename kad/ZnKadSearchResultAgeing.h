#pragma once
// Ageing of what a search collects (keywords, files, aliases), so that what it reports
// and finally stores is as old as it really is. The rules per object are those of the
// local index.
#include <cstdint>

class CZnObject;
class CZnKadFile;
class CZnKadFileAlias;
class CZnKadKeyword;
class CZnKadLocalIndex;

// Ages the report and the final result (each when present) by the calendar seconds
// since *lastAgeingTime, which becomes now. Nothing happens within the same second;
// a clock set back only moves the time. Returns whether anything was aged.
int32_t AgeingSearchSession(CZnKadLocalIndex& index, int64_t& lastAgeingTime, CZnObject* report, CZnObject* final);
// By fixed seconds, leaving the ageing time alone. Returns 1.
int32_t AgeingSearchSession(CZnKadLocalIndex& index, uint32_t seconds, CZnObject* report, CZnObject* final);
// Dispatch by class; 0 for an object of another class.
int32_t AgeingSearchSession_Object(CZnKadLocalIndex& index, CZnObject* object, uint32_t seconds);
int32_t AgeingSearchSession_Keyword(CZnKadLocalIndex& index, CZnKadKeyword& keyword, uint32_t seconds);
int32_t AgeingSearchSession_File(CZnKadFile& file, uint32_t seconds);
int32_t AgeingSearchSession_FileSource(CZnKadFile& file, uint32_t seconds);
int32_t AgeingSearchSession_FileAlias(CZnKadFileAlias& alias, uint32_t seconds);
