#include "extract/entry_extraction.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "extract/archive_file.h"
#include "extract/entry_names.h"
#include "extract/entry_route.h"
#include "extract/output_files.h"
#include "extract/piece_inflation.h"

namespace {

// The codes a stricter zip library gives for these two faults; the thin
// checks below make classic minizip report them the same way.
constexpr int kUnsupportedMethod = -109;
constexpr int kCrcMismatch = UNZ_CRCERROR;

struct Entry {
  unz_file_info64 info;
  // One byte beyond what the library may fill keeps an overlong name terminated.
  char name[kEntryNameBufferSize + 1];
};

// What reached the output file, to be checked against the entry's record.
// A check has no file: its bytes are counted and summed, not written.
struct OutputFile {
  int fd = -1;
  uint32_t crc = 0;
  ZPOS64_T size = 0;
  int write_error = 0;  // of a failed write, for the run's own line
};

// The system's text for errno, read with the thread-safe call: workers may
// fail at once. The output keeps the reason.
void report_write_failure(OutputFile& out, std::string& messages) {
  out.write_error = errno != 0 ? errno : EIO;
  char text[256];
  append_message(messages, "%s\n",
                 errno != 0 ? strerror_r(errno, text, sizeof text)
                            : "error in writing extracted file");
}

// The first failed write of the extraction, for the run to name.
void note_write_failure(const EntryWorker& worker, const char* name, int error) {
  bool taken = false;
  if (worker.report == nullptr || !worker.report->write_failed.compare_exchange_strong(taken, true)) {
    return;
  }
  worker.report->failed_write_name = name;
  worker.report->failed_write_error = error;
}

// The one place where entry data reaches the disk. False with errno set
// (0 when the system reported no reason). A check's output, -1, takes
// nothing.
bool write_bytes(int fd, const char* data, size_t size) {
  if (fd == -1) return true;
  while (size > 0) {
    errno = 0;
    ssize_t written = write(fd, data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool write_output(OutputFile& out, const char* data, size_t size) {
  out.crc = libdeflate_crc32(out.crc, data, size);
  out.size += size;
  return write_bytes(out.fd, data, size);
}

// Streams the entry's data into out, until the library reports its end.
EntryOutcome stream_entry_data(const EntryWorker& worker, OutputFile& out,
                               std::string& messages) {
  for (;;) {
    if (stop_requested(worker.stop_signal)) return EntryOutcome::kInterrupted;
    int count = unzReadCurrentFile(worker.archive, worker.copy_buffer, kCopyBufferSize);
    if (count == 0) return EntryOutcome::kHandled;
    if (count < 0) {
      append_message(messages, "error %d with zipfile in unzReadCurrentFile\n", count);
      return EntryOutcome::kFailed;
    }
    if (!write_output(out, worker.copy_buffer, static_cast<size_t>(count))) {
      report_write_failure(out, messages);
      return EntryOutcome::kFailed;
    }
  }
}

// Where the entry's data starts in the archive, as the library found it on
// opening the entry.
uint64_t data_offset(const EntryWorker& worker) {
  return unzGetCurrentFileZStreamPos64(worker.archive);
}

// Reads the raw deflated bytes, from where the library found them on
// opening the entry, and inflates them into the buffer's second part. False
// on anything unusual: the library's own way then reports it.
bool inflate_whole(const EntryWorker& worker, const unz_file_info64& info, char* buffer) {
  size_t compressed = static_cast<size_t>(info.compressed_size);
  size_t expected = static_cast<size_t>(info.uncompressed_size);
  if (!read_archive_bytes(worker.archive_span, buffer, compressed,
                    data_offset(worker))) {
    return false;
  }
  size_t inflated = 0;
  libdeflate_result result = libdeflate_deflate_decompress_ex(
      worker.decompressor, buffer, compressed, buffer + compressed, expected, nullptr, &inflated);
  return result == LIBDEFLATE_SUCCESS && inflated == expected;
}

// Back to an empty output, for another way to write it from the start.
bool empty_output(OutputFile& out, std::string& messages) {
  if (out.fd != -1 && (ftruncate(out.fd, 0) != 0 || lseek(out.fd, 0, SEEK_SET) != 0)) {
    report_write_failure(out, messages);
    return false;
  }
  out.crc = 0;
  out.size = 0;
  return true;
}

// Reads the entry's pieces into the buffer, with room behind each,
// inflates them at once into the rest of the buffer and writes each to out
// as soon as it is inflated. False when anything does not fit, the
// recorded CRC included (an index that does not fit its stream could give
// other bytes): the one-call way then starts over.
bool inflate_pieces_into(const EntryWorker& worker, const unz_file_info64& info, char* buffer,
                         const PieceIndex& pieces, OutputFile& out) {
  PiecedEntry entry;
  entry.index = &pieces;
  entry.archive = worker.archive_span;
  entry.archive.windows = nullptr;  // the handle's, not for the helper threads
  entry.data_offset = data_offset(worker);
  entry.compressed_size = info.compressed_size;
  entry.uncompressed_size = info.uncompressed_size;
  entry.input = buffer;
  entry.output = buffer + info.compressed_size + kPieceGap * pieces.starts.size();
  entry.output_fd = out.fd;
  uint32_t crc = 0;
  if (!inflate_pieces(entry, worker.decompressor, worker.piece_threads, crc) || crc != info.crc) {
    return false;
  }
  out.crc = crc;
  out.size = info.uncompressed_size;
  return true;
}

// Inflated whole in one call, then written.
EntryOutcome write_whole(const unz_file_info64& info, char* buffer,
                         OutputFile& out, std::string& messages) {
  const char* inflated = buffer + info.compressed_size;
  size_t size = static_cast<size_t>(info.uncompressed_size);
  out.crc = libdeflate_crc32(0, inflated, size);
  out.size = size;
  if (write_bytes(out.fd, inflated, size)) return EntryOutcome::kHandled;
  report_write_failure(out, messages);
  return EntryOutcome::kFailed;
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

// How data read straight from the file went.
enum class DirectResult {
  kWritten,
  kUnusual,      // anything but data that ends exactly at the recorded size
  kFailed,       // a write failed, after its line
  kInterrupted,
};

// The next block of the entry's raw bytes into the worker's input buffer.
bool read_next_block(const EntryWorker& worker, ZPOS64_T& offset, ZPOS64_T& left,
                     size_t& count) {
  count = static_cast<size_t>(std::min<ZPOS64_T>(left, kCopyBufferSize));
  if (!read_archive_bytes(worker.archive_span, worker.input_buffer, count, offset)) return false;
  offset += count;
  left -= count;
  return true;
}

DirectResult write_block(OutputFile& out, const char* data, size_t size,
                         std::string& messages) {
  if (write_output(out, data, size)) return DirectResult::kWritten;
  report_write_failure(out, messages);
  return DirectResult::kFailed;
}

DirectResult inflate_directly(const EntryWorker& worker, const unz_file_info64& info,
                              OutputFile& out, std::string& messages) {
  RawInflater inflater;
  if (!inflater.ready()) return DirectResult::kUnusual;
  z_stream& stream = inflater.stream;
  ZPOS64_T offset = data_offset(worker);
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
                                  OutputFile& out, std::string& messages) {
  ZPOS64_T offset = data_offset(worker);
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

// Empties the output and reopens the data for the library, which then
// meets the fault as it always did.
bool restart_with_library(const EntryWorker& worker, OutputFile& out, std::string& messages) {
  if (out.size > 0 && !empty_output(out, messages)) return false;
  unzCloseCurrentFile(worker.archive);
  int error = unzOpenCurrentFilePassword(worker.archive, nullptr);
  if (error == UNZ_OK) return true;
  append_message(messages, "error %d with zipfile in unzOpenCurrentFilePassword\n", error);
  return false;
}

// The data the chosen way (open raw unless it is the library's); whatever
// that way finds unusual goes the library's way after all.
EntryOutcome copy_entry_data(EntryWorker& worker, const unz_file_info64& info,
                             const EntryRoute& route, OutputFile& out, std::string& messages) {
  if (stop_requested(worker.stop_signal)) return EntryOutcome::kInterrupted;
  DataWay way = route.way();
  char* whole_buffer = route.buffer();
  const PieceIndex* pieces = route.pieces();
  if (way == DataWay::kWhole && pieces != nullptr) {
    if (inflate_pieces_into(worker, info, whole_buffer, *pieces, out)) return EntryOutcome::kHandled;
    if (!empty_output(out, messages)) return EntryOutcome::kFailed;
  }
  if (way == DataWay::kWhole && inflate_whole(worker, info, whole_buffer)) {
    return write_whole(info, whole_buffer, out, messages);
  }
  if (way == DataWay::kDirect) {
    DirectResult result = info.compression_method == Z_DEFLATED
                              ? inflate_directly(worker, info, out, messages)
                              : copy_stored_directly(worker, info, out, messages);
    if (result == DirectResult::kWritten) return EntryOutcome::kHandled;
    if (result == DirectResult::kFailed) return EntryOutcome::kFailed;
    if (result == DirectResult::kInterrupted) return EntryOutcome::kInterrupted;
  }
  if (way != DataWay::kLibrary && !restart_with_library(worker, out, messages)) {
    return EntryOutcome::kFailed;
  }
  return stream_entry_data(worker, out, messages);
}

// The record's CRC always, and its size unless only a placeholder was
// recorded. Classic minizip checks the CRC only when all of the recorded
// size was handed out, and not at all for raw data.
bool matches_record(const unz_file_info64& info, const OutputFile& out) {
  if (out.crc != info.crc) return false;
  return info.uncompressed_size == kZip64SizePlaceholder || out.size == info.uncompressed_size;
}

EntryOutcome close_entry_data(unzFile archive, const unz_file_info64& info,
                              const OutputFile* out, std::string& messages) {
  int error = unzCloseCurrentFile(archive);
  if (error == UNZ_OK && out != nullptr && !matches_record(info, *out)) error = kCrcMismatch;
  if (error == UNZ_OK) return EntryOutcome::kHandled;
  append_message(messages, "error %d with zipfile in unzCloseCurrentFile\n", error);
  return EntryOutcome::kFailed;
}

// Opens the data raw when it is to be read straight from the file, else for
// the library to inflate.
bool open_entry_data(unzFile archive, const unz_file_info64& info, bool raw,
                     std::string& messages) {
  // Classic minizip would hand out a bzip2 entry's compressed bytes as data.
  int error = !is_supported_method(info.compression_method) ? kUnsupportedMethod
              : raw ? unzOpenCurrentFile2(archive, nullptr, nullptr, 1)
                    : unzOpenCurrentFilePassword(archive, nullptr);
  if (error == UNZ_OK) return true;
  append_message(messages, "error %d with zipfile in unzOpenCurrentFilePassword\n", error);
  unzCloseCurrentFile(archive);
  return false;
}

// An output that cannot be had fails the entry, unless its name was refused
// on purpose; those are passed over with a line for LODRIN_DEBUG only.
EntryOutcome report_unopened_output(const EntryWorker& worker, const Entry& entry, bool refused,
                                    std::string& messages) {
  if (!refused || worker.debug) append_message(messages, "error opening %s\n", entry.name);
  EntryOutcome closed = close_entry_data(worker.archive, entry.info, nullptr, messages);
  return refused ? closed : EntryOutcome::kFailed;
}

// The entry's file, below the extraction directory. A check writes
// nothing and opens none.
bool open_output(const EntryWorker& worker, Entry& entry, int& fd, std::string& messages) {
  if (!worker.writes_files) return true;
  return open_output_file(worker.dir_fd, entry.name, !worker.directories_made, fd, messages);
}

// Times and mode on the written file, then its close, whose failure fails
// the entry.
EntryOutcome finish_output(OutputFile& out, const Entry& entry, time_t modified,
                           EntryOutcome outcome, std::string& messages) {
  if (out.fd == -1) return outcome;
  if (outcome == EntryOutcome::kHandled) {
    apply_entry_time(out.fd, modified);
    apply_entry_mode(out.fd, entry.info.external_fa);
  }
  if (close(out.fd) != 0 && outcome == EntryOutcome::kHandled) {
    report_write_failure(out, messages);
    return EntryOutcome::kFailed;
  }
  return outcome;
}

// Data, then times and mode on the open file, then the checks at the close
// of the entry's data.
EntryOutcome extract_file_entry(EntryWorker& worker, Entry& entry, time_t modified,
                                bool refused, const std::string* output_failure,
                                std::string& messages) {
  unzFile archive = worker.archive;
  EntryRoute route(worker, entry.info);
  if (!open_entry_data(archive, entry.info, route.way() != DataWay::kLibrary, messages)) {
    return EntryOutcome::kFailed;
  }
  OutputFile out;
  if (output_failure != nullptr) messages += *output_failure;
  if (refused || output_failure != nullptr || !open_output(worker, entry, out.fd, messages)) {
    return report_unopened_output(worker, entry, refused, messages);
  }
  EntryOutcome outcome = copy_entry_data(worker, entry.info, route, out, messages);
  outcome = finish_output(out, entry, modified, outcome, messages);
  if (out.write_error != 0) note_write_failure(worker, entry.name, out.write_error);
  if (outcome != EntryOutcome::kHandled) {
    unzCloseCurrentFile(archive);
    return outcome;
  }
  return close_entry_data(archive, entry.info, &out, messages);
}

bool read_entry(unzFile archive, const unz64_file_pos& position, Entry& entry,
                std::string& messages) {
  std::memset(&entry, 0, sizeof entry);
  int error = unzGoToFilePos64(archive, &position);
  if (error == UNZ_OK) {
    error = unzGetCurrentFileInfo64(archive, &entry.info, entry.name, kEntryNameBufferSize,
                                    nullptr, 0, nullptr, 0);
  }
  if (error == UNZ_OK) return true;
  append_message(messages, "error %d with zipfile in unzGetCurrentFileInfo\n", error);
  return false;
}

}  // namespace

bool stop_requested(const std::atomic<int>* stop_signal) {
  return stop_signal != nullptr && stop_signal->load() != 0;
}

EntryOutcome extract_entry(EntryWorker& worker, const ListedEntry& listed,
                           const EntryVerdict& verdict, const std::string* output_failure,
                           std::string& messages) {
  Entry entry;
  if (!read_entry(worker.archive, listed.position, entry, messages)) return EntryOutcome::kFailed;
  bool refused = verdict.reason == VerdictReason::kUnsafeName;
  if (*last_name_component(entry.name) != '\0') {
    return extract_file_entry(worker, entry, listed.modified, refused, output_failure, messages);
  }
  // Made ahead with the other directories, or now when names collide.
  if (worker.directories_made || refused) return EntryOutcome::kHandled;
  return make_entry_directory(worker.dir_fd, entry.name, messages) ? EntryOutcome::kHandled
                                                                     : EntryOutcome::kFailed;
}
