// record_reading.h: reading a record of the deck or the detector file, ending the run with a
// message naming the place when it cannot be read, and the lines a reader says as it reads.
#pragma once

#include <initializer_list>
#include <string_view>

#include "common/records.h"

/// Reads one record of `source` (for example `input deck` or `detector file "x.det"`); an
/// unreadable value or the end of the input ends the run with a message naming the line, the
/// record and the field.
void readRecordOrStop(RecordReader& reader, std::string_view source, std::string_view record,
                      std::initializer_list<Field> fields);

/// Writes a line about what `reader` read (a correction, an ignored value, an assumption) to
/// `reader.console` as a warning, and keeps it, without the leading blank of a free-form line,
/// in `reader.warnings` when that is set.
void readerLine(const RecordReader& reader, std::string_view text);
