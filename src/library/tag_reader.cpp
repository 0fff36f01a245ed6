// tag_reader.cpp: the small reader of the library's XML dialect.
//
// Library files in use were written for this reader, quirks included (text cut to 20
// characters, a value that starts after column 20 of its own line is lost, comments read as
// elements), so it keeps working on a blank-filled buffer with 1-based positions where 0 means
// "not found".
#include "library/tag_reader.h"

#include <filesystem>

#include "common/fields.h"

namespace {

enum class LineRead { ok, endOfFile, failed };

/// `text` cut or blank-filled to `length` characters.
std::string fixedText(std::string_view text, std::size_t length = tagBufferLength)
{
    std::string out(text.substr(0, length));
    out.resize(length, ' ');
    return out;
}

/// 1-based position of the first `needle` in `text`, 0 when absent.
std::size_t position(std::string_view text, std::string_view needle)
{
    const std::size_t at = text.find(needle);
    return at == std::string_view::npos ? 0 : at + 1;
}

/// Characters `first` to `last` (1-based, inclusive); empty when `last` < `first`.
std::string_view part(std::string_view text, std::size_t first, std::size_t last)
{
    if (first < 1) first = 1;
    if (last > text.size()) last = text.size();
    if (last < first) return {};
    return text.substr(first - 1, last - first + 1);
}

std::string_view from(std::string_view text, std::size_t first)
{
    return part(text, first, text.size());
}

bool isBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

/// The text with its leading blanks moved to the end (same length).
std::string adjustLeft(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::string(text.size(), ' ');
    std::string out(text.substr(start));
    out.resize(text.size(), ' ');
    return out;
}

/// Reads one line into a full buffer; characters beyond the buffer's length are lost. A line
/// end of CR LF counts as one line end.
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
    line = fixedText(line);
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
    reader.buffer = std::string(tagBufferLength, ' ');
    reader.tag = std::string(tagFieldLength, ' ');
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
    std::string line;
    for (;;) {
        if (readLine(reader.file, line) != LineRead::ok) {
            failAndClose(reader);
            return;
        }
        reader.buffer = adjustLeft(line);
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
    std::string line;

    // The tag ends at the first blank or the first '>', whichever comes first; a tag spread
    // over several lines is joined with one blank.
    const std::size_t blank = position(buffer, " ");
    std::size_t close = position(buffer, ">");
    while (close == 0) {
        if (readLine(reader.file, line) != LineRead::ok) {
            failAndClose(reader);
            return;
        }
        std::string joined(trimRight(buffer));
        joined += ' ';
        joined += adjustLeft(line);
        buffer = fixedText(joined);
        close = position(buffer, ">");
    }
    bool attributesFollow = false;
    if (close > blank) {
        close = blank;
        attributesFollow = true;
    }

    // The tag ends before position `close`; a line without any blank leaves `close` at 0 and
    // the tag empty (close - 1 must not wrap around to the end of the buffer).
    const std::size_t tagEnd = close > 0 ? close - 1 : 0;
    if (buffer.compare(0, 2, "</") == 0) {
        reader.endTag = true;
        reader.tag = fixedText(part(buffer, 3, tagEnd), tagFieldLength);
    } else if (buffer[0] == '<') {
        reader.tag = fixedText(part(buffer, 2, tagEnd), tagFieldLength);
    } else {
        close = 0;  // text without a tag: the previous tag stays
    }
    buffer = fixedText(adjustLeft(from(buffer, close + 1)));

    if (attributesFollow) {
        while (!isBlank(buffer)) {
            std::size_t equals = position(buffer, "=");
            const std::size_t end = position(buffer, ">");
            if (equals > end) equals = 0;  // the '=' belongs to a later tag
            if (equals == 0) {
                const std::size_t selfClose = position(buffer, "/>");
                if (selfClose > 0) {
                    reader.endTag = true;
                    buffer = fixedText(from(buffer, selfClose + 2));
                } else if (end > 0) {
                    buffer = fixedText(from(buffer, end + 1));
                } else {
                    failAndClose(reader);
                    return;
                }
                break;
            }
            if (reader.attributeCount == maxTagAttributes) {
                reader.tooManyAttributes = true;
                buffer = std::string(tagBufferLength, ' ');
                break;
            }
            const auto index = static_cast<std::size_t>(reader.attributeCount++);
            reader.attributeNames[index] =
                fixedText(adjustLeft(part(buffer, 1, equals - 1)), tagFieldLength);
            buffer = fixedText(adjustLeft(from(buffer, equals + 1)));
            const std::size_t open = position(buffer, "\"");
            if (open == 0) {
                failAndClose(reader);
                return;
            }
            const std::size_t closing = position(from(buffer, open + 1), "\"");
            reader.attributeValues[index] = fixedText(
                closing > 0 ? part(buffer, open + 1, open + closing - 1) : std::string_view(),
                tagFieldLength);
            buffer = fixedText(adjustLeft(from(buffer, open + closing + 1)));
        }
    }

    // The text up to the next '<', one item per line it spans.
    for (;;) {
        const std::size_t next = position(buffer, "<");
        if (reader.dataCount == maxTagData) {
            reader.tooManyData = true;
            break;
        }
        std::string& item = reader.data[static_cast<std::size_t>(reader.dataCount++)];
        if (next >= 1) {
            item = fixedText(part(buffer, 1, next - 1), tagFieldLength);
            buffer = fixedText(from(buffer, next));
            break;
        }
        item = fixedText(buffer, tagFieldLength);
        const LineRead read = readLine(reader.file, line);
        if (read == LineRead::endOfFile) {
            reader.endOfFile = true;
            break;
        }
        if (read == LineRead::failed) {
            reader.error = true;
            break;
        }
        buffer = line;  // not left-adjusted: a value indented past column 20 is lost
    }

    if (reader.compressData) {
        int kept = 0;
        for (int i = 0; i < reader.dataCount; ++i) {
            const auto index = static_cast<std::size_t>(i);
            if (isBlank(reader.data[index])) continue;
            reader.data[static_cast<std::size_t>(kept++)] = adjustLeft(reader.data[index]);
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
