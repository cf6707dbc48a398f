// Zstandard entry data decoded as a stream, frame after frame, through a
// worker's fixed buffers: the way for an entry no whole or pieced route
// takes, and the one that names the fault when its data is damaged.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <cstdio>

#include "extract/entry_output.h"
#include "extract/extraction_worker.h"
#include "extract/zstd_frames.h"

// Decodes the entry's frames, from offset in the archive, into out, with a
// decoder of its own, freed with its window when the entry ends. kUnusual
// with the fault in result; kFailed after a failed write's line.
DirectResult stream_zstd(const EntryWorker& worker, const unz_file_info64& info, uint64_t offset,
                         OutputFile& out, ZstdResult& result, FILE* messages);
