// An entry's output file: what reached it, and the one place where entry
// data reaches the disk. Every route writes through here.
#pragma once

#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "extract/unpacked_count.h"

// What reached the output file, to be checked against the entry's record.
// A check has no file: its bytes are counted and summed, not written.
struct OutputFile {
  int fd = -1;
  uint32_t crc = 0;
  ZPOS64_T size = 0;
  int write_error = 0;  // of a failed write, for the run's own line
  EntryCount* count = nullptr;  // told of the bytes as they are written; may be null
};

// How data read straight from the archive went.
enum class DirectResult {
  kWritten,
  kUnusual,      // anything but data that ends exactly at the recorded size
  kFailed,       // a write failed, after its line
  kInterrupted,
};

// Writes data to out's file at its end, and adds it to out's size and sum;
// a failure's line goes to messages.
DirectResult write_block(OutputFile& out, const char* data, size_t size, FILE* messages);

// Back to an empty output, for another way to write it from the start.
// False after the failure's line.
bool empty_output(OutputFile& out, FILE* messages);

// The system's text for errno (or "error in writing extracted file") into
// messages; the output keeps the reason.
void report_write_failure(OutputFile& out, FILE* messages);
