// deck.h: the input deck on standard input, read record by record.
#pragma once

#include <initializer_list>
#include <string_view>

#include "common/records.h"
#include "run/run.h"

/// Reads one deck record; an unreadable value or the end of the input ends the run with a
/// message naming the line, the record and the field.
void readDeckRecord(RecordReader& deck, std::string_view record, std::initializer_list<Field> fields);

/// Reads one record holding one answer into `answer`; true for 'y' or 'Y'.
bool readYesNo(RecordReader& deck, char& answer, std::string_view record);
