#pragma once
// How many levels up the object tree a live-stream file lies from its parts:
// servent -> servent group -> group of groups -> file, and a connection two more
// levels below its servent.
inline constexpr int kServentToFileLevels = 3;
inline constexpr int kConnectionToFileLevels = 5;
