#include "extract/zstd_stream.h"

#include <algorithm>
#include <cstring>

#include <zstd.h>

#include "extract/archive_file.h"
#include "extract/zip_format.h"

namespace {

// The part of an entry's Zstandard data read from the archive: [at, held)
// of the worker's input buffer is still to be decoded.
struct ZstdInput {
  uint64_t offset;  // of the next byte to read
  uint64_t left;    // bytes not read yet
  size_t at = 0;
  size_t held = 0;
};

// Reads the next block once the buffer is used up, or when a frame starts
// with fewer bytes held than its header may take, so that its header is
// checked whole. False when the archive cannot be read.
bool top_up(const EntryWorker& worker, ZstdInput& input, bool frame_starts) {
  size_t kept = input.held - input.at;
  bool short_header = frame_starts && kept < kZstdLongestHeader;
  if (input.left == 0 || (kept != 0 && !short_header)) return true;
  std::memmove(worker.input_buffer, worker.input_buffer + input.at, kept);
  size_t count = static_cast<size_t>(std::min<uint64_t>(input.left, kCopyBufferSize - kept));
  if (!read_archive_bytes(worker.archive, worker.input_buffer + kept, count, input.offset)) {
    return false;
  }
  input.offset += count;
  input.left -= count;
  input.at = 0;
  input.held = kept + count;
  return true;
}

ZstdResult zstd_fault(ZstdFault kind, size_t produced) {
  ZstdResult result;
  result.fault = kind;
  result.produced = produced;
  return result;
}

}  // namespace

DirectResult stream_zstd(const EntryWorker& worker, const unz_file_info64& info, uint64_t offset,
                         OutputFile& out, ZstdResult& result, FILE* messages) {
  ZstdDecoder decoder;
  if (decoder.context() == nullptr) {
    result = zstd_fault(ZstdFault::kNoMemory, 0);
    return DirectResult::kUnusual;
  }
  ZstdInput input{offset, info.compressed_size};
  bool frame_starts = true;  // the next byte to decode starts a frame
  bool output_full = false;  // the decoder may hold more output
  for (;;) {
    if (stop_requested(worker.stop_signal)) return DirectResult::kInterrupted;
    if (!top_up(worker, input, frame_starts)) {
      result = zstd_fault(ZstdFault::kUnreadable, out.size);
      return DirectResult::kUnusual;
    }
    if (input.at == input.held && !output_full) break;
    if (frame_starts && input.at < input.held) {
      result = check_frame_window(worker.input_buffer + input.at, input.held - input.at);
      if (result.fault != ZstdFault::kNone) return DirectResult::kUnusual;
    }
    ZSTD_inBuffer in{worker.input_buffer, input.held, input.at};
    ZSTD_outBuffer decoded{worker.copy_buffer, kCopyBufferSize, 0};
    size_t hint = ZSTD_decompressStream(decoder.context(), &decoded, &in);
    input.at = in.pos;
    if (ZSTD_isError(hint)) {
      result = zstd_error_result(hint, out.size);
      return DirectResult::kUnusual;
    }
    output_full = decoded.pos == decoded.size;
    if (out.size + decoded.pos > info.uncompressed_size) {
      result = zstd_fault(ZstdFault::kTooLong, out.size);
      return DirectResult::kUnusual;
    }
    if (decoded.pos > 0 &&
        write_block(out, worker.copy_buffer, decoded.pos, messages) != DirectResult::kWritten) {
      return DirectResult::kFailed;
    }
    frame_starts = hint == 0;
  }
  ZstdFault end = !frame_starts ? ZstdFault::kTruncated
                  : info.uncompressed_size != kZip64SizePlaceholder &&
                          out.size != info.uncompressed_size
                      ? ZstdFault::kTooShort
                      : ZstdFault::kNone;
  result = zstd_fault(end, static_cast<size_t>(out.size));
  return end == ZstdFault::kNone ? DirectResult::kWritten : DirectResult::kUnusual;
}
