#pragma once
// The one-time step that brings a channel database written by an earlier version
// of the program to this version's rows. The version of the rows is kept in a table
// of its own, tb_schema, which this version's table script makes; a database
// without it was written by an earlier version.
//
// Earlier versions kept every value they took from the network at level 15 and
// wrote none at 16 to 47, where their README told the operator to write: rows at
// 15 are dropped (the update passes fetch the values again, with their levels), and
// the operator's rows at 16 to 47 are raised to 48, where no node's store reaches
// them. Of an attribute's rows at 16 to 47, the greatest one is the operator's value
// that counted; it is raised unless the attribute already has a row at 48, which
// then counts as before. The rows under it never counted and are dropped.
#include <cstdint>

class ZnDbConnection;

// The level at which earlier versions kept every value they took from the network.
inline constexpr int32_t kDbLostLevel = 15;
// The level the operator's rows are raised to.
inline constexpr int32_t kDbRaisedLevel = 48;

struct ZnDbUpgrade {
    bool ran = false;       // the database was an earlier version's, and now is this one's
    int64_t dropped = 0;    // rows at kDbLostLevel
    int64_t raised = 0;     // the operator's rows raised to kDbRaisedLevel
    int64_t beneath = 0;    // the operator's rows that never counted, dropped
};

// Runs the step in one transaction when the database has no marker of this
// version, and leaves the marker. False when a statement failed: nothing changed,
// and the database is not to be used until the step has run.
bool UpgradeChannelDatabase(ZnDbConnection& db, ZnDbUpgrade& done);
