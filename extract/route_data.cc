#include "extract/route_data.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "base/printable_text.h"
#include "extract/archive_file.h"
#include "extract/piece_inflation.h"
#include "extract/route_buffer.h"
#include "extract/zip_format.h"
#include "extract/zstd_frames.h"
#include "extract/zstd_stream.h"

namespace {

// Streams the entry's data into out, until the library reports its end.
EntryOutcome stream_entry_data(const EntryWorker& worker, OutputFile& out, FILE* messages) {
  for (;;) {
    if (stop_requested(worker.stop_signal)) return EntryOutcome::kInterrupted;
    int count = unzReadCurrentFile(worker.archive.handle, worker.copy_buffer, kCopyBufferSize);
    if (count == 0) return EntryOutcome::kHandled;
    if (count < 0) {
      std::fprintf(messages, "error %d with zipfile in unzReadCurrentFile\n", count);
      return EntryOutcome::kFailed;
    }
    if (write_block(out, worker.copy_buffer, static_cast<size_t>(count), messages) !=
        DirectResult::kWritten) {
      return EntryOutcome::kFailed;
    }
  }
}

// Where the entry's data starts in the archive, as the library found it on
// opening the entry.
uint64_t data_offset(const EntryWorker& worker) {
  return unzGetCurrentFileZStreamPos64(worker.archive.handle);
}

bool is_zstd(const unz_file_info64& info) { return info.compression_method == kMethodZstd; }

// Reads the raw compressed bytes into the buffer, from offset, and inflates
// (or decodes) them into the buffer's second part. False on anything
// unusual: the library's way, or the Zstandard stream, then reports it.
bool inflate_whole(const EntryWorker& worker, const unz_file_info64& info, uint64_t offset,
                   char* buffer) {
  if (buffer == nullptr) return false;
  size_t compressed = static_cast<size_t>(info.compressed_size);
  size_t expected = static_cast<size_t>(info.uncompressed_size);
  if (!read_archive_bytes(worker.archive, buffer, compressed, offset)) return false;
  if (is_zstd(info)) {
    ZSTD_DCtx* decoder = worker.piece_hand->zstd_decoder();
    return decoder != nullptr &&
           decode_zstd_frames(decoder, buffer, compressed, buffer + compressed, expected).fault ==
               ZstdFault::kNone;
  }
  size_t inflated = 0;
  libdeflate_result result = libdeflate_deflate_decompress_ex(
      worker.decompressor, buffer, compressed, buffer + compressed, expected, nullptr, &inflated);
  return result == LIBDEFLATE_SUCCESS && inflated == expected;
}

// zlib's inflate over raw deflated data, ended with its holder.
class RawInflater {
 public:
  RawInflater() { ready_ = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~RawInflater() {
    if (ready_) inflateEnd(&stream);
  }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  bool ready() const { return ready_; }

  z_stream stream{};

 private:
  bool ready_;
};

// The next block of the entry's raw bytes into the worker's input buffer.
bool read_next_block(const EntryWorker& worker, ZPOS64_T& offset, ZPOS64_T& left,
                     size_t& count) {
  count = static_cast<size_t>(std::min<ZPOS64_T>(left, kCopyBufferSize));
  if (!read_archive_bytes(worker.archive, worker.input_buffer, count, offset)) return false;
  offset += count;
  left -= count;
  return true;
}

DirectResult inflate_directly(const EntryWorker& worker, const unz_file_info64& info,
                              ZPOS64_T offset, OutputFile& out, FILE* messages) {
  RawInflater inflater;
  if (!inflater.ready()) return DirectResult::kUnusual;
  z_stream& stream = inflater.stream;
  ZPOS64_T left = info.compressed_size;
  for (;;) {
    if (stop_requested(worker.stop_signal)) return DirectResult::kInterrupted;
    if (stream.avail_in == 0 && left > 0) {
      size_t count = 0;
      if (!read_next_block(worker, offset, left, count)) return DirectResult::kUnusual;
      stream.next_in = reinterpret_cast<Bytef*>(worker.input_buffer);
      stream.avail_in = static_cast<uInt>(count);
    }
    stream.next_out = reinterpret_cast<Bytef*>(worker.copy_buffer);
    stream.avail_out = kCopyBufferSize;
    int status = inflate(&stream, Z_NO_FLUSH);
    size_t produced = kCopyBufferSize - stream.avail_out;
    if (out.size + produced > info.uncompressed_size) return DirectResult::kUnusual;
    if (produced > 0 &&
        write_block(out, worker.copy_buffer, produced, messages) != DirectResult::kWritten) {
      return DirectResult::kFailed;
    }
    if (status == Z_STREAM_END) {
      return out.size == info.uncompressed_size ? DirectResult::kWritten : DirectResult::kUnusual;
    }
    // Z_BUF_ERROR too: the recorded bytes ended before the stream did.
    if (status != Z_OK) return DirectResult::kUnusual;
  }
}

DirectResult copy_stored_directly(const EntryWorker& worker, const unz_file_info64& info,
                                  ZPOS64_T offset, OutputFile& out, FILE* messages) {
  ZPOS64_T left = info.compressed_size;
  while (left > 0) {
    if (stop_requested(worker.stop_signal)) return DirectResult::kInterrupted;
    size_t count = 0;
    if (!read_next_block(worker, offset, left, count)) return DirectResult::kUnusual;
    DirectResult written = write_block(out, worker.input_buffer, count, messages);
    if (written != DirectResult::kWritten) return written;
  }
  return DirectResult::kWritten;
}

// Empties the output when the route may have written part of it: pieces
// are written at their places, uncounted. False after the failure's line.
bool empty_after_route(Route route, OutputFile& out, FILE* messages) {
  return (out.size == 0 && route != Route::kPieced) || empty_output(out, messages);
}

// Empties what the route wrote and reopens the data for the library, which
// then meets the fault as it always did.
bool replay_with_library(const EntryWorker& worker, Route route, OutputFile& out,
                         FILE* messages) {
  if (!empty_after_route(route, out, messages)) return false;
  unzCloseCurrentFile(worker.archive.handle);
  int error = unzOpenCurrentFilePassword(worker.archive.handle, nullptr);
  if (error == UNZ_OK) return true;
  std::fprintf(messages, "error %d with zipfile in unzOpenCurrentFilePassword\n", error);
  return false;
}

// A buffer of size bytes for the whole route: the copy buffer, when the
// entry fits it, else one mapped for the entry alone, out of the budget
// all the workers share.
class WholeBuffer {
 public:
  WholeBuffer(const EntryWorker& worker, size_t size)
      : own_(size > kCopyBufferSize),
        share_(*worker.buffer_budget, own_ ? EntryBuffer::mapped_size(size, worker.pages) : 0),
        mapped_(own_ && share_.granted() ? size : 0, worker.pages),
        bytes_(own_ ? mapped_.bytes() : worker.copy_buffer) {}
  bool granted() const { return share_.granted(); }  // false: the budget had too little left
  char* bytes() const { return bytes_; }             // null when it cannot be had

 private:
  bool own_;
  BudgetShare share_;  // given back once the buffer is unmapped
  EntryBuffer mapped_;
  char* bytes_;
};

DirectResult inflate_whole_into(const EntryWorker& worker, const unz_file_info64& info,
                                uint64_t offset, size_t buffer_size, OutputFile& out,
                                FILE* messages) {
  WholeBuffer buffer(worker, buffer_size);
  // Other workers' buffers hold the budget: the entry streams instead
  // (a Zstandard one through its own stream, which its caller takes).
  if (!buffer.granted()) {
    return is_zstd(info) ? DirectResult::kUnusual
                         : inflate_directly(worker, info, offset, out, messages);
  }
  if (!inflate_whole(worker, info, offset, buffer.bytes())) return DirectResult::kUnusual;
  return write_block(out, buffer.bytes() + info.compressed_size,
                     static_cast<size_t>(info.uncompressed_size), messages);
}

// Inflates the entry's pieces on the extraction's workers, each written
// to its place in out as soon as it is inflated. kUnusual when anything
// does not fit, the recorded CRC included (an index that does not fit its
// stream could give other bytes): the library's way then starts over.
DirectResult inflate_pieced(const EntryWorker& worker, const unz_file_info64& info,
                            uint64_t offset, const PieceIndex& pieces, OutputFile& out,
                            FILE* messages) {
  PiecedEntry entry;
  entry.index = &pieces;
  entry.archive = worker.archive.span;
  entry.data_offset = offset;
  entry.zstd = is_zstd(info);
  entry.compressed_size = info.compressed_size;
  entry.uncompressed_size = info.uncompressed_size;
  entry.output_fd = out.fd;
  entry.count = out.count;
  PiecesOutcome outcome =
      worker.piece_board->inflate(entry, *worker.piece_hand, worker.stop_signal);
  switch (outcome.result) {
    case PiecesResult::kInterrupted: return DirectResult::kInterrupted;
    case PiecesResult::kWriteFailed:
      errno = outcome.write_error;
      report_write_failure(out, messages);
      return DirectResult::kFailed;
    case PiecesResult::kUnusual: return DirectResult::kUnusual;
    case PiecesResult::kInflated: break;
  }
  if (outcome.crc != info.crc) return DirectResult::kUnusual;
  out.crc = outcome.crc;
  out.size = info.uncompressed_size;
  return DirectResult::kWritten;
}

// offset: where the entry's data starts in the archive.
DirectResult copy_along_route(const EntryWorker& worker, const unz_file_info64& info,
                              uint64_t offset, const ExtractionPlan& plan,
                              const PlannedEntry& planned, OutputFile& out, FILE* messages) {
  switch (planned.route) {
    case Route::kStored: return copy_stored_directly(worker, info, offset, out, messages);
    case Route::kStream: return inflate_directly(worker, info, offset, out, messages);
    case Route::kWhole:
      return inflate_whole_into(worker, info, offset, planned.buffer_size, out, messages);
    case Route::kPieced:
      return inflate_pieced(worker, info, offset, plan.piece_indexes[planned.pieces], out,
                            messages);
    default: return DirectResult::kUnusual;
  }
}

// Zstandard data along its route; whatever a whole or pieced route finds
// unusual empties out and streams the entry, which names the fault.
EntryOutcome copy_zstd_data(const EntryWorker& worker, const unz_file_info64& info,
                            const char* name, const ExtractionPlan& plan,
                            const PlannedEntry& planned, OutputFile& out, FILE* messages) {
  std::string named = "entry " + printable_text(name) + ": ";
  if (planned.zstd_data == kNoLocalHeader) {
    std::fprintf(messages, "%sits Zstandard data cannot be found: its local header cannot be read\n",
                 named.c_str());
    return EntryOutcome::kFailed;
  }
  if (planned.route != Route::kStream) {
    switch (copy_along_route(worker, info, planned.zstd_data, plan, planned, out, messages)) {
      case DirectResult::kWritten: return EntryOutcome::kHandled;
      case DirectResult::kFailed: return EntryOutcome::kFailed;
      case DirectResult::kInterrupted: return EntryOutcome::kInterrupted;
      case DirectResult::kUnusual: break;
    }
    if (!empty_after_route(planned.route, out, messages)) return EntryOutcome::kFailed;
  }
  ZstdResult fault;
  switch (stream_zstd(worker, info, planned.zstd_data, out, fault, messages)) {
    case DirectResult::kWritten: return EntryOutcome::kHandled;
    case DirectResult::kFailed: return EntryOutcome::kFailed;
    case DirectResult::kInterrupted: return EntryOutcome::kInterrupted;
    case DirectResult::kUnusual: break;
  }
  std::fprintf(messages, "%s%s\n", named.c_str(),
               describe_zstd_fault(fault, info.uncompressed_size).c_str());
  return EntryOutcome::kFailed;
}

}  // namespace

EntryOutcome copy_entry_data(const EntryWorker& worker, const unz_file_info64& info,
                             const char* name, const ExtractionPlan& plan,
                             const PlannedEntry& planned, OutputFile& out, FILE* messages) {
  if (stop_requested(worker.stop_signal)) return EntryOutcome::kInterrupted;
  if (is_zstd(info)) return copy_zstd_data(worker, info, name, plan, planned, out, messages);
  if (planned.route != Route::kLibrary) {
    switch (copy_along_route(worker, info, data_offset(worker), plan, planned, out, messages)) {
      case DirectResult::kWritten: return EntryOutcome::kHandled;
      case DirectResult::kFailed: return EntryOutcome::kFailed;
      case DirectResult::kInterrupted: return EntryOutcome::kInterrupted;
      case DirectResult::kUnusual: break;
    }
    if (!replay_with_library(worker, planned.route, out, messages)) return EntryOutcome::kFailed;
  }
  return stream_entry_data(worker, out, messages);
}
