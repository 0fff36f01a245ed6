// record_reading.cpp: reading a record of the deck or the detector file, and the lines a reader
// says as it reads.
#include "input/record_reading.h"

#include <string>

#include "common/console.h"
#include "common/stop.h"

namespace {

FieldKind kindOfField(std::initializer_list<Field> fields, std::string_view name)
{
    // The reader hands back the failing field's own name view, so its address identifies it
    // even when two fields share a name.
    for (const Field& field : fields)
        if (field.name.data() == name.data() && field.name.size() == name.size()) return field.kind;
    for (const Field& field : fields)
        if (field.name == name) return field.kind;
    return FieldKind::real;
}

}  // namespace

void readRecordOrStop(RecordReader& reader, std::string_view source, std::string_view record,
                      std::initializer_list<Field> fields)
{
    if (reader.trace != nullptr) reader.trace->push_back({std::string(record), {}});
    const ReadResult result =
        readRecord(reader, std::span<const Field>(fields.begin(), fields.size()));
    if (result.status == ReadStatus::ok) return;
    const std::string where = std::string(record) + " (" + std::string(result.field) + ")";
    if (result.status == ReadStatus::endOfFile) {
        const bool atStart =
            fields.size() == 0 || result.field.data() == fields.begin()->name.data();
        stopRun("ERROR: " + std::string(source) +
                (atStart ? " ended before record " : " ended in record ") + where);
    }
    const bool whole = kindOfField(fields, result.field) == FieldKind::integer;
    stopRun("ERROR: " + std::string(source) + " line " + std::to_string(result.line) + " (record " +
            std::string(record) + ", " + std::string(result.field) + "): cannot read \"" +
            result.token + "\" as " + (whole ? "a whole number" : "a number"));
}

void readerLine(const RecordReader& reader, std::string_view text)
{
    writeWarning(reader.console, text);
    if (reader.warnings == nullptr) return;
    const std::size_t start = text.find_first_not_of(' ');
    reader.warnings->emplace_back(start == std::string_view::npos ? std::string_view()
                                                                  : text.substr(start));
}
