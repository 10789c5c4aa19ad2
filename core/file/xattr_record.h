// One extended-attribute record of chunk 7 (backup_stream.h): a u16 name
// length counting the name's NUL, a u64 value length, the name with its NUL
// and the value.
//
//   XattrRecord record;
//   bool found = false;
//   while ((error = ReadXattrRecord(chunk, record, found)).Succeeded() && found) { ... }
//
// Free functions over the caller's objects; no state of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/include/file/file.h"

struct XattrRecord {
  std::string name;  // without the NUL
  std::vector<uint8_t> value;
};

// Writes the head of a record into the 10 bytes at `at`.
void PutXattrRecordHeader(uint8_t* at, uint16_t nameLength, uint64_t valueLength);

// The next record of the chunk into `record`, with `found` false at the end
// of the chunk. A record cut short is 0x40002; a name or value longer than
// the limits of backup_stream.h is 0x4000d, refused before anything is
// allocated for it, and so is a name with no NUL within its length. A read
// error of the chunk is returned as it is.
Common::Error ReadXattrRecord(i_file& chunk, XattrRecord& record, bool& found);
