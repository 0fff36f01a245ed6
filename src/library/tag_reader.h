// tag_reader.h: the small reader of the library's XML dialect. It works on a fixed text buffer
// of 1000 characters and blank-filled fields, the way library files have always been read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

constexpr std::size_t tagBufferLength = 1000;  // one line of the file, the rest is lost
constexpr std::size_t tagFieldLength = 20;     // tags, attribute names and values, data items
constexpr int maxTagAttributes = 20;
constexpr int maxTagData = 10;

/// The reader and the element it returned last. The text fields are blank-filled to their full
/// length (tag, attribute names and values, data items: 20 characters).
struct TagReader {
    std::FILE* file = nullptr;
    bool closed = true;
    bool compressData = false;
    // Unread rest of the current line: the text of a buffer of tagBufferLength characters up to
    // its blank fill (what lies beyond its size reads as blanks).
    std::string buffer;
    std::string line;  // scratch for the next line of the file

    bool tooManyAttributes = false;
    bool tooManyData = false;
    bool endOfFile = false;
    bool error = false;  // stays set after close, so the caller sees it

    std::string tag = std::string(tagFieldLength, ' ');  // kept when a call reads no tag
    bool endTag = false;                                 // "</tag>" or an element closed by " />"
    int attributeCount = 0;
    std::array<std::string, maxTagAttributes> attributeNames;
    std::array<std::string, maxTagAttributes> attributeValues;
    int dataCount = 0;
    std::array<std::string, maxTagData> data;
};

/// Opens `fileName` (trailing blanks are ignored) and skips the lines holding "<?". A missing
/// file with `mustExist`, a file that cannot be read, or one that ends before its first
/// document line leaves the reader closed with the error condition set.
void openTagReader(TagReader& reader, std::string_view fileName, bool mustExist);
/// With the option on, blank data items are dropped and the others left-adjusted.
void setCompressData(TagReader& reader, bool on);
/// Reads the next element: its tag, end-tag flag, attributes and the text after it up to the
/// next "<". Sets the error condition (and closes) on a tag not closed before the end of the
/// file, a missing ">" or an attribute value without a quote; the end-of-file condition when
/// the text runs to the end of the file.
void nextElement(TagReader& reader);
/// False once the end of the file was reached or an error occurred.
bool tagReaderOk(const TagReader& reader);
/// Releases the file; clears every condition but the error condition.
void closeTagReader(TagReader& reader);
