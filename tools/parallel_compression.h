// Compresses the generator's work on every CPU: whole small files and the
// pieces of large ones, each read and compressed by whichever thread takes
// it. Each job's result depends on its bytes alone and is kept in the job's
// own slot, so the archive written from them in order is the same on one
// CPU and on many.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/entry_compression.h"

// Bytes of a file to read and compress: a whole file, or one piece of it.
struct CompressionJob {
  std::string path;
  uint64_t offset = 0;
  uint64_t size = 0;
  PieceEnd end = PieceEnd::kLast;
  // Filled in by the run: the compressed bytes and the CRC-32 of the data,
  // or the reason it failed ("cannot open PATH: REASON"), empty on success.
  std::string compressed;
  uint32_t crc = 0;
  bool text = false;  // see compress_piece
  std::string failure;
};

// Runs every job on up to threads threads at once (this one among them).
void run_compression_jobs(std::vector<CompressionJob>& jobs, const CompressionChoice& choice,
                          unsigned threads);
