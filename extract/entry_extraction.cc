#include "extract/entry_extraction.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "extract/entry_names.h"
#include "extract/output_files.h"

namespace {

// The codes a stricter zip library gives for these two faults; the thin
// checks below make classic minizip report them the same way.
constexpr int kUnsupportedMethod = -109;
constexpr int kCrcMismatch = UNZ_CRCERROR;
// A 32-bit size field holding this defers to the zip64 extra field.
constexpr ZPOS64_T kZip64SizePlaceholder = 0xFFFFFFFFu;

struct Entry {
  unz_file_info64 info;
  // One byte beyond what the library may fill keeps an overlong name terminated.
  char name[kEntryNameBufferSize + 1];
};

// What reached the output file, to be checked against the entry's record.
struct OutputFile {
  int fd;
  bool needs_crc;  // see matches_record
  uLong crc;
  ZPOS64_T size;
};

void report_write_failure(std::string& messages) {
  append_message(messages, "%s\n",
                 errno != 0 ? std::strerror(errno) : "error in writing extracted file");
}

bool is_supported_method(uLong method) { return method == 0 || method == Z_DEFLATED; }

// The one place where entry data reaches the disk. False with errno set
// (0 when the system reported no reason).
bool write_output(OutputFile& out, const char* data, size_t size) {
  if (out.needs_crc) {
    out.crc = crc32(out.crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
  }
  out.size += size;
  while (size > 0) {
    errno = 0;
    ssize_t written = write(out.fd, data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Streams the entry's data into out, until the library reports its end.
EntryOutcome copy_entry_data(const EntryWorker& worker, OutputFile& out, std::string& messages) {
  for (;;) {
    if (stop_requested(worker.stop_signal)) return EntryOutcome::kInterrupted;
    int count = unzReadCurrentFile(worker.archive, worker.copy_buffer, kCopyBufferSize);
    if (count == 0) return EntryOutcome::kHandled;
    if (count < 0) {
      append_message(messages, "error %d with zipfile in unzReadCurrentFile\n", count);
      return EntryOutcome::kFailed;
    }
    if (!write_output(out, worker.copy_buffer, static_cast<size_t>(count))) {
      report_write_failure(messages);
      return EntryOutcome::kFailed;
    }
  }
}

// Classic minizip hands out at most the recorded size, and its close checks
// the CRC only once all of it was handed out. So after a good close, a count
// equal to the recorded size means the CRC was checked, and any other count
// is a fault. A placeholder size (zip64 without its real size) says nothing
// about the count; there a CRC of what was written decides.
bool needs_own_crc(const unz_file_info64& info) {
  return info.uncompressed_size == kZip64SizePlaceholder;
}

bool matches_record(const unz_file_info64& info, const OutputFile& out) {
  if (out.needs_crc) return out.crc == info.crc;
  return out.size == info.uncompressed_size;
}

EntryOutcome close_entry_data(unzFile archive, const unz_file_info64& info,
                              const OutputFile* out, std::string& messages) {
  int error = unzCloseCurrentFile(archive);
  if (error == UNZ_OK && out != nullptr && !matches_record(info, *out)) error = kCrcMismatch;
  if (error == UNZ_OK) return EntryOutcome::kHandled;
  append_message(messages, "error %d with zipfile in unzCloseCurrentFile\n", error);
  return EntryOutcome::kFailed;
}

bool open_entry_data(unzFile archive, const unz_file_info64& info, std::string& messages) {
  // Classic minizip would hand out a bzip2 entry's compressed bytes as data.
  int error = is_supported_method(info.compression_method)
                  ? unzOpenCurrentFilePassword(archive, nullptr)
                  : kUnsupportedMethod;
  if (error == UNZ_OK) return true;
  append_message(messages, "error %d with zipfile in unzOpenCurrentFilePassword\n", error);
  unzCloseCurrentFile(archive);
  return false;
}

// An output that cannot be had fails the entry, unless its name was refused
// on purpose; those are passed over with a line for LODRIN_DEBUG only.
EntryOutcome report_unopened_output(const EntryWorker& worker, const Entry& entry,
                                    std::string& messages) {
  bool refused = is_unsafe_entry_name(entry.name);
  if (!refused || worker.debug) append_message(messages, "error opening %s\n", entry.name);
  EntryOutcome closed = close_entry_data(worker.archive, entry.info, nullptr, messages);
  return refused ? closed : EntryOutcome::kFailed;
}

// Data, then times and mode on the open file, then the library's own checks
// at the close of the entry's data.
EntryOutcome extract_file_entry(EntryWorker& worker, Entry& entry,
                                const std::string* output_failure, std::string& messages) {
  unzFile archive = worker.archive;
  if (!open_entry_data(archive, entry.info, messages)) return EntryOutcome::kFailed;
  OutputFile out = {-1, needs_own_crc(entry.info), crc32(0, nullptr, 0), 0};
  if (output_failure != nullptr) messages += *output_failure;
  if (output_failure != nullptr ||
      !open_output_file(worker.dir_fd, entry.name, !worker.directories_made, out.fd, messages)) {
    return report_unopened_output(worker, entry, messages);
  }
  EntryOutcome outcome = copy_entry_data(worker, out, messages);
  if (outcome == EntryOutcome::kHandled) {
    apply_entry_time(out.fd, entry.info.tmu_date);
    apply_entry_mode(out.fd, entry.info.external_fa);
  }
  if (close(out.fd) != 0 && outcome == EntryOutcome::kHandled) {
    report_write_failure(messages);
    outcome = EntryOutcome::kFailed;
  }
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

EntryOutcome extract_entry(EntryWorker& worker, const unz64_file_pos& position,
                           const std::string* output_failure, std::string& messages) {
  Entry entry;
  if (!read_entry(worker.archive, position, entry, messages)) return EntryOutcome::kFailed;
  if (*last_name_component(entry.name) != '\0') {
    return extract_file_entry(worker, entry, output_failure, messages);
  }
  // Made ahead with the other directories, or now when names collide.
  if (worker.directories_made || is_unsafe_entry_name(entry.name)) return EntryOutcome::kHandled;
  return make_entry_directory(worker.dir_fd, entry.name, messages) ? EntryOutcome::kHandled
                                                                     : EntryOutcome::kFailed;
}
