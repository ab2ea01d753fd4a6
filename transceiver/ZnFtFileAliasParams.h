#pragma once
// A file's Kad alias in parameter form, as the store of open files keeps it and a
// publish or open request carries it: 22 hash, 160 type, 23 name, 65 owner and 24
// the bytes of one message per attribute (its first sub-attribute), and the
// ageing of an alias across the time nobody refreshed it.
#include <cstdint>

class CZnKadFileAlias;
class CZnParamMessage;

// Writes the alias; false when a sub-attribute could not be written.
bool AddParameters_FileAlias(CZnParamMessage& message, const CZnKadFileAlias& alias);
// Reads the identity (all four keys required: a missing one throws) and the
// sub-attributes; false when the attribute bytes do not decode to the end.
bool ReadParameters_FileAlias(CZnKadFileAlias& alias, const CZnParamMessage& message);

// Ages every sub-attribute by `elapsed` seconds (capped at five years): one whose
// time to live is used up goes, except that expired values of the "registered"
// attribute stay while a value of another attribute lives. False when nothing aged.
bool AgeAliasBy(CZnKadFileAlias& alias, int64_t elapsed);
