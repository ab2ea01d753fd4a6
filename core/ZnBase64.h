#pragma once
// Base64 with the standard alphabet and "=" padding, as carried by channel links.
// Encoded text is UTF-16 and broken into lines of 76 characters by CR LF.
// Decoding reads outside input: it never writes past the space it is given, and the
// buffer form refuses malformed text instead of guessing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ZnByteBuffer;

// Bytes that the encoded text of n bytes needs as 16-bit characters with line breaks and a
// terminating NUL.
size_t Base64EncodedSize(size_t n);
// 4 characters per 3 bytes, CR LF after every 19th full group (also the last), a final group
// of 1 or 2 bytes padded with "==" or "=" and no line break after it.
std::u16string Base64Encode(const uint8_t* bytes, size_t n);
// Base64Encode, with singleLine the line breaks removed.
std::u16string Base64EncodeToString(const uint8_t* bytes, size_t n, bool singleLine);

// The lenient decoder: characters outside the alphabet and "=" are skipped, each group of 4
// kept characters gives 3 bytes, or 2 when its fourth is "=", or 1 when the third is "=" too;
// an incomplete last group is ignored. Writes at most `capacity` bytes and returns how many
// it wrote.
size_t Base64Decode(std::u16string_view text, uint8_t* out, size_t capacity);
size_t Base64Decode(std::string_view text, uint8_t* out, size_t capacity);
// Exactly the number of bytes the lenient decoder produces for the text.
size_t Base64DecodedSize(std::u16string_view text);
size_t Base64DecodedSize(std::string_view text);
// True when the text is well-formed: after skipping characters outside the alphabet and
// "=", whole groups of 4, padding only as "xx==" or "xxx=" and only in the last group.
bool Base64IsWellFormed(std::u16string_view text);
bool Base64IsWellFormed(std::string_view text);

// Clears the buffer and appends the decoded bytes. Malformed text (see Base64IsWellFormed)
// leaves the buffer empty and returns false; the empty text gives an empty buffer and true.
bool Base64DecodeToBuffer(std::u16string_view text, ZnByteBuffer& buffer);
bool Base64DecodeToBuffer(std::string_view text, ZnByteBuffer& buffer);
