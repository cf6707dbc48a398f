#include "extract/archive_extractor.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extract/entry_names.h"
#include "extract/output_files.h"

namespace {

// Large blocks keep the write calls few; the buffer is fixed, never an
// entry whole.
constexpr size_t kCopyBufferSize = 128 * 1024;
// The codes a stricter zip library gives for these two faults; the thin
// checks below make classic minizip report them the same way.
constexpr int kUnsupportedMethod = -109;
constexpr int kCrcMismatch = UNZ_CRCERROR;
// A 32-bit size field holding this defers to the zip64 extra field.
constexpr ZPOS64_T kZip64SizePlaceholder = 0xFFFFFFFFu;

// How one entry ended.
enum class EntryOutcome {
  kHandled,      // written, or passed over on purpose
  kFailed,       // after its message
  kInterrupted,  // the stop signal came; nothing printed
};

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

// What one run shares with each entry.
struct Extraction {
  unzFile archive;
  int dir_fd;
  const std::atomic<int>* stop_signal;
};

bool stop_requested(const Extraction& extraction) {
  return extraction.stop_signal != nullptr && extraction.stop_signal->load() != 0;
}

bool debug_requested() { return std::getenv("LODRIN_DEBUG") != nullptr; }

void report_unopened_output(const char* name, std::string& messages) {
  if (debug_requested()) append_message(messages, "error opening %s\n", name);
}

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
EntryOutcome copy_entry_data(const Extraction& extraction, char* buffer, OutputFile& out,
                             std::string& messages) {
  for (;;) {
    if (stop_requested(extraction)) return EntryOutcome::kInterrupted;
    int count = unzReadCurrentFile(extraction.archive, buffer, kCopyBufferSize);
    if (count == 0) return EntryOutcome::kHandled;
    if (count < 0) {
      append_message(messages, "error %d with zipfile in unzReadCurrentFile\n", count);
      return EntryOutcome::kFailed;
    }
    if (!write_output(out, buffer, static_cast<size_t>(count))) {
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

// Data, then times and mode on the open file, then the library's own checks
// at the close of the entry's data.
EntryOutcome extract_file_entry(const Extraction& extraction, Entry& entry, char* buffer,
                                std::string& messages) {
  unzFile archive = extraction.archive;
  if (!open_entry_data(archive, entry.info, messages)) return EntryOutcome::kFailed;
  OutputFile out = {-1, needs_own_crc(entry.info), crc32(0, nullptr, 0), 0};
  if (!open_output_file(extraction.dir_fd, entry.name, out.fd, messages)) {
    report_unopened_output(entry.name, messages);
    return close_entry_data(archive, entry.info, nullptr, messages);
  }
  EntryOutcome outcome = copy_entry_data(extraction, buffer, out, messages);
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

void make_entry_directory(int dir_fd, const Entry& entry) {
  if (!is_unsafe_entry_name(entry.name)) mkdirat(dir_fd, entry.name, 0775);
}

EntryOutcome extract_current_entry(const Extraction& extraction, std::string& messages) {
  Entry entry;
  std::memset(&entry, 0, sizeof entry);
  int error = unzGetCurrentFileInfo64(extraction.archive, &entry.info, entry.name,
                                      kEntryNameBufferSize, nullptr, 0, nullptr, 0);
  if (error != UNZ_OK) {
    append_message(messages, "error %d with zipfile in unzGetCurrentFileInfo\n", error);
    return EntryOutcome::kFailed;
  }
  // Never cut: a cut name could land on another entry's file.
  if (is_entry_name_too_long(entry.info.size_filename)) {
    report_unopened_output(entry.name, messages);
    return EntryOutcome::kHandled;
  }
  if (*last_name_component(entry.name) == '\0') {
    make_entry_directory(extraction.dir_fd, entry);
    return EntryOutcome::kHandled;
  }
  // Not zero-filled: the library fills every byte that is written out.
  char* buffer = static_cast<char*>(std::malloc(kCopyBufferSize));
  if (buffer == nullptr) {
    append_message(messages, "Error allocating memory\n");
    return EntryOutcome::kFailed;
  }
  EntryOutcome outcome = extract_file_entry(extraction, entry, buffer, messages);
  std::free(buffer);
  return outcome;
}

ExtractResult result_of(EntryOutcome outcome) {
  return outcome == EntryOutcome::kInterrupted ? ExtractResult::kInterrupted
                                               : ExtractResult::kEntryFailed;
}

ExtractResult extract_all_entries(const Extraction& extraction) {
  unz_global_info64 global;
  std::memset(&global, 0, sizeof global);
  int error = unzGetGlobalInfo64(extraction.archive, &global);
  if (error != UNZ_OK) std::printf("error %d with zipfile in unzGetGlobalInfo \n", error);
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    if (stop_requested(extraction)) return ExtractResult::kInterrupted;
    std::string messages;
    EntryOutcome outcome = extract_current_entry(extraction, messages);
    std::fputs(messages.c_str(), stdout);
    if (outcome != EntryOutcome::kHandled) return result_of(outcome);
    if (i + 1 >= global.number_entry) break;
    error = unzGoToNextFile(extraction.archive);
    if (error != UNZ_OK) {
      std::printf("error %d with zipfile in unzGoToNextFile\n", error);
      return ExtractResult::kEntryFailed;
    }
  }
  return ExtractResult::kDone;
}

unzFile open_archive(const std::string& archive_path) {
  unzFile archive = unzOpen64(archive_path.c_str());
  if (archive != nullptr) return archive;
  return unzOpen64((archive_path + ".zip").c_str());
}

// A descriptor every entry is named relative to; -1 when the directory is
// missing or may not be searched, as a change into it would fail.
int open_extraction_directory(const std::string& extraction_dir) {
  int fd = open(extraction_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return -1;
  if (faccessat(fd, ".", X_OK, AT_EACCESS) == 0) return fd;
  close(fd);
  return -1;
}

}  // namespace

ExtractResult extract_archive(const std::string& archive_path, const std::string& extraction_dir,
                              const std::atomic<int>* stop_signal) {
  unzFile archive = open_archive(archive_path);
  if (archive == nullptr) return ExtractResult::kArchiveNotOpened;
  int dir_fd = open_extraction_directory(extraction_dir);
  if (dir_fd == -1) {
    unzClose(archive);
    return ExtractResult::kDirectoryNotEntered;
  }
  ExtractResult result = extract_all_entries(Extraction{archive, dir_fd, stop_signal});
  close(dir_fd);
  unzClose(archive);
  return result;
}
