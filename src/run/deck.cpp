// deck.cpp: the input deck.
#include "run/deck.h"

#include <string>

void readDeckRecord(RecordReader& deck, std::string_view record, std::initializer_list<Field> fields)
{
    const ReadResult result = readRecord(deck, std::span<const Field>(fields.begin(), fields.size()));
    if (result.status == ReadStatus::ok) return;
    if (result.status == ReadStatus::endOfFile) {
        stopRun("ERROR: input deck ended before record " + std::string(record) + " (" +
                std::string(result.field) + ")");
    }
    stopRun("ERROR: input deck line " + std::to_string(result.line) + " (record " + std::string(record) + ", " +
            std::string(result.field) + "): cannot read \"" + result.token + "\" as " +
            (fields.begin()[0].kind == FieldKind::integer ? "a whole number" : "a number"));
}

bool readYesNo(RecordReader& deck, char& answer, std::string_view record)
{
    readDeckRecord(deck, record, {answerField(answer, "answer")});
    return isYes(answer);
}
