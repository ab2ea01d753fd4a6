#pragma once
// What the local player server (CZnLocalPlayerServer) needs of the thread that runs
// its connections beyond what every adapter has (CZnFtProtocolHost): the channel a
// player names by its local number, and the product's home page the refusal page
// links to. The transceiver thread implements it; a protocol test gives the server
// a host of its own with files of its own.
#include <cstdint>
#include <string>

class CZnFtFile_LiveStream;

class CZnFtPlayerServerHost {
public:
    // The first live-stream file with that local id, or null.
    virtual CZnFtFile_LiveStream* FindLiveStreamFileByNumber(int32_t number) const = 0;
    // The product's home page named by the 400 page (a setting).
    virtual const std::u16string& GetHomePageUrl() const = 0;

protected:
    ~CZnFtPlayerServerHost() = default;
};
