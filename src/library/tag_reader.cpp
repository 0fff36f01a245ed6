// tag_reader.cpp: the small reader of the library's XML dialect.
//
// Library files in use were written for this reader, quirks included (text cut to 20
// characters, a value that starts after column 20 of its own line is lost, comments read as
// elements), so it keeps working with the positions of a blank-filled buffer, 1-based, where 0
// means "not found".
#include "library/tag_reader.h"

#include <algorithm>
#include <filesystem>

#include "common/fields.h"

namespace {

enum class LineRead { ok, endOfFile, failed };

// The reader works on a buffer of tagBufferLength characters, blank-filled. It holds only the
// buffer's text up to its blank fill (`buffer.size()` <= tagBufferLength; what lies beyond reads
// as blanks), so that an element costs no copies of the whole buffer: positions and parts below
// are those of the blank-filled buffer.

/// 1-based position of the first `c` (not a blank) in the buffer, 0 when absent.
std::size_t position(const std::string& buffer, char c)
{
    const std::size_t at = buffer.find(c);
    return at == std::string::npos ? 0 : at + 1;
}

std::size_t position(const std::string& buffer, std::string_view needle)
{
    const std::size_t at = buffer.find(needle);
    return at == std::string::npos ? 0 : at + 1;
}

/// 1-based position of the first blank, the blank fill included; 0 for a full buffer without one.
std::size_t blankPosition(const std::string& buffer)
{
    const std::size_t at = buffer.find(' ');
    if (at != std::string::npos) return at + 1;
    return buffer.size() < tagBufferLength ? buffer.size() + 1 : 0;
}

/// Character `k` (1-based) of the blank-filled buffer.
char at(const std::string& buffer, std::size_t k)
{
    return k >= 1 && k <= buffer.size() ? buffer[k - 1] : ' ';
}

bool isBlank(std::string_view text)
{
    return text.find_first_not_of(' ') == std::string_view::npos;
}

/// The buffer without its first `count` characters.
void dropFront(std::string& buffer, std::size_t count)
{
    buffer.erase(0, std::min(count, buffer.size()));
}

/// The buffer left-adjusted: its leading blanks go to the blank fill.
void adjustLeft(std::string& buffer)
{
    const std::size_t start = buffer.find_first_not_of(' ');
    if (start == std::string::npos) {
        buffer.clear();
    } else {
        buffer.erase(0, start);
    }
}

/// `field` becomes characters `first` to `last` (1-based, inclusive; none when `last` < `first`)
/// of the blank-filled buffer, cut or blank-filled to tagFieldLength. With `leftAdjusted`, the
/// part's leading blanks are moved to its end first. Reuses the field's storage.
void setField(std::string& field, const std::string& buffer, std::size_t first, std::size_t last,
              bool leftAdjusted = false)
{
    field.assign(tagFieldLength, ' ');
    if (first < 1) first = 1;
    if (last > tagBufferLength) last = tagBufferLength;
    if (leftAdjusted) {
        while (first <= last && at(buffer, first) == ' ') ++first;
    }
    for (std::size_t k = first, i = 0; k <= last && i < tagFieldLength; ++k, ++i)
        field[i] = at(buffer, k);
}

/// Reads one line; characters beyond tagBufferLength are lost. A line end of CR LF counts as one
/// line end.
LineRead readLine(std::FILE* file, std::string& line)
{
    line.clear();
    bool any = false;
    for (;;) {
        const int c = std::getc(file);
        if (c == EOF) {
            if (std::ferror(file)) return LineRead::failed;
            if (!any) return LineRead::endOfFile;
            break;
        }
        any = true;
        if (c == '\n') break;
        if (line.size() <= tagBufferLength) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r' && line.size() <= tagBufferLength) line.pop_back();
    if (line.size() > tagBufferLength) line.resize(tagBufferLength);
    return LineRead::ok;
}

void failAndClose(TagReader& reader)
{
    reader.error = true;
    closeTagReader(reader);
}

}  // namespace

void openTagReader(TagReader& reader, std::string_view fileName, bool mustExist)
{
    closeTagReader(reader);
    reader.error = false;
    reader.buffer.clear();
    reader.tag.assign(tagFieldLength, ' ');
    const std::string name(trimRight(fileName));
    std::error_code ec;
    if (mustExist && !std::filesystem::exists(name, ec)) {
        reader.error = true;
        return;
    }
    reader.file = std::fopen(name.c_str(), "r");
    if (reader.file == nullptr) {
        reader.error = true;
        return;
    }
    reader.closed = false;
    // The XML declaration (and any other "<?" line) is skipped; the first other line starts
    // the document.
    for (;;) {
        if (readLine(reader.file, reader.buffer) != LineRead::ok) {
            failAndClose(reader);
            return;
        }
        adjustLeft(reader.buffer);
        if (position(reader.buffer, "<?") == 0) return;
    }
}

void setCompressData(TagReader& reader, bool on) { reader.compressData = on; }

void nextElement(TagReader& reader)
{
    reader.endTag = false;
    reader.attributeCount = 0;
    reader.dataCount = 0;
    reader.tooManyAttributes = false;
    reader.tooManyData = false;
    if (reader.closed) return;

    std::string& buffer = reader.buffer;
    std::string& line = reader.line;

    // The tag ends at the first blank or the first '>', whichever comes first; a tag spread
    // over several lines is joined with one blank.
    const std::size_t blank = blankPosition(buffer);
    std::size_t close = position(buffer, '>');
    while (close == 0) {
        if (readLine(reader.file, line) != LineRead::ok) {
            failAndClose(reader);
            return;
        }
        buffer.erase(trimRight(buffer).size());
        buffer += ' ';
        const std::size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos) buffer.append(line, start, std::string::npos);
        if (buffer.size() > tagBufferLength) buffer.resize(tagBufferLength);
        close = position(buffer, '>');
    }
    bool attributesFollow = false;
    if (close > blank) {
        close = blank;
        attributesFollow = true;
    }

    // The tag ends before position `close`; a line without any blank leaves `close` at 0 and
    // the tag empty (close - 1 must not wrap around to the end of the buffer).
    const std::size_t tagEnd = close > 0 ? close - 1 : 0;
    if (at(buffer, 1) == '<' && at(buffer, 2) == '/') {
        reader.endTag = true;
        setField(reader.tag, buffer, 3, tagEnd);
    } else if (at(buffer, 1) == '<') {
        setField(reader.tag, buffer, 2, tagEnd);
    } else {
        close = 0;  // text without a tag: the previous tag stays
    }
    dropFront(buffer, close);
    adjustLeft(buffer);

    if (attributesFollow) {
        while (!isBlank(buffer)) {
            std::size_t equals = position(buffer, '=');
            const std::size_t end = position(buffer, '>');
            if (equals > end) equals = 0;  // the '=' belongs to a later tag
            if (equals == 0) {
                const std::size_t selfClose = position(buffer, "/>");
                if (selfClose > 0) {
                    reader.endTag = true;
                    dropFront(buffer, selfClose + 1);
                } else if (end > 0) {
                    dropFront(buffer, end);
                } else {
                    failAndClose(reader);
                    return;
                }
                break;
            }
            if (reader.attributeCount == maxTagAttributes) {
                reader.tooManyAttributes = true;
                buffer.clear();
                break;
            }
            const auto index = static_cast<std::size_t>(reader.attributeCount++);
            setField(reader.attributeNames[index], buffer, 1, equals - 1, true);
            dropFront(buffer, equals);
            adjustLeft(buffer);
            const std::size_t open = position(buffer, '"');
            if (open == 0) {
                failAndClose(reader);
                return;
            }
            // The closing quote, counted from the character after the opening one.
            const std::size_t quote = buffer.find('"', open);
            const std::size_t closing = quote == std::string::npos ? 0 : quote - open + 1;
            if (closing > 0) {
                setField(reader.attributeValues[index], buffer, open + 1, open + closing - 1);
            } else {
                setField(reader.attributeValues[index], buffer, 1, 0);
            }
            dropFront(buffer, open + closing);
            adjustLeft(buffer);
        }
    }

    // The text up to the next '<', one item per line it spans.
    for (;;) {
        const std::size_t next = position(buffer, '<');
        if (reader.dataCount == maxTagData) {
            reader.tooManyData = true;
            break;
        }
        std::string& item = reader.data[static_cast<std::size_t>(reader.dataCount++)];
        if (next >= 1) {
            setField(item, buffer, 1, next - 1);
            dropFront(buffer, next - 1);
            break;
        }
        setField(item, buffer, 1, tagFieldLength);
        const LineRead read = readLine(reader.file, line);
        if (read == LineRead::endOfFile) {
            reader.endOfFile = true;
            break;
        }
        if (read == LineRead::failed) {
            reader.error = true;
            break;
        }
        buffer.swap(line);  // not left-adjusted: a value indented past column 20 is lost
    }

    if (reader.compressData) {
        int kept = 0;
        for (int i = 0; i < reader.dataCount; ++i) {
            const auto index = static_cast<std::size_t>(i);
            if (isBlank(reader.data[index])) continue;
            std::string& item = reader.data[index];
            const std::size_t start = item.find_first_not_of(' ');
            if (start > 0) {
                item.erase(0, start);
                item.resize(tagFieldLength, ' ');
            }
            if (kept != i) reader.data[static_cast<std::size_t>(kept)].swap(item);
            ++kept;
        }
        reader.dataCount = kept;
    }
}

bool tagReaderOk(const TagReader& reader) { return !reader.endOfFile && !reader.error; }

void closeTagReader(TagReader& reader)
{
    if (reader.file != nullptr) std::fclose(reader.file);
    reader.file = nullptr;
    reader.closed = true;
    reader.tooManyAttributes = false;
    reader.tooManyData = false;
    reader.endOfFile = false;
}
