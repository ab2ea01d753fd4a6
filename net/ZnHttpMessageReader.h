#pragma once
// Reads the parts shared by HTTP-style requests and responses from the unread bytes of a
// buffer without moving its read position: the start line, the header lines up to the
// empty line, and a body of "Content-Length" bytes. Every step answers 1 (done), 0 (more
// bytes needed) or -1 (these bytes cannot be a message), and never looks past the bytes
// that are there.
//
// Refused as malformed: a head (start line to empty line) longer than kMaxHeadSize, a
// CR not followed by LF, a LF without CR, a NUL byte, a header line without ":" or with
// an empty name, and a "Content-Length" that is not a plain decimal number that fits,
// or that disagrees with an earlier one.
#include <cstdint>
#include <functional>
#include <string_view>

class CZnHttpHeaderList;
class ZnByteBuffer;

class ZnHttpMessageReader {
public:
    static constexpr int32_t kMaxHeadSize = 64 * 1024;

    explicit ZnHttpMessageReader(const ZnByteBuffer& buffer);

    // Looks for the end of the head (the first empty line after the start line) without
    // taking anything, so that a head still arriving costs one scan and no copies.
    int32_t CheckHead() const;
    // The next line without its CR LF.
    int32_t ReadLine(std::string_view& line);
    // Header lines up to and including the empty line, appended as received. The content
    // length is set from "Content-Length" and left alone when there is none.
    int32_t ReadHeaders(CZnHttpHeaderList& headers, int64_t& contentLength);
    // Fills the body with `length` bytes (emptied first; nothing for 0).
    int32_t ReadBody(int64_t length, ZnByteBuffer& body);
    // Bytes taken so far from the first unread byte.
    int32_t GetConsumed() const { return m_offset; }

    // A whole message: start line (given to `parseStartLine`, which answers 1 or -1),
    // headers and body. Returns the bytes it covers, 0 or -1.
    static int32_t ReadMessage(const ZnByteBuffer& buffer,
                               const std::function<int32_t(std::string_view)>& parseStartLine,
                               CZnHttpHeaderList& headers, int64_t& contentLength, ZnByteBuffer& body);
    // What follows a start line: the header lines, the empty line and the body.
    static void WriteHeadersAndBody(ZnByteBuffer& out, const CZnHttpHeaderList& headers, const ZnByteBuffer& body);

    // A non-empty run of decimal digits, with blanks around it, that fits the range.
    static bool ParseDecimal(std::string_view text, int64_t max, int64_t& value);

private:
    // Where the line starting at `from` ends (its CR): 1, 0 or -1 as above.
    int32_t FindLineEnd(int32_t from, int32_t& end) const;

    const uint8_t* m_data;
    int32_t m_size;
    int32_t m_offset = 0;
};
