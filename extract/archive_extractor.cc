#include "extract/archive_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Large blocks keep the write calls few; the buffer is fixed, never an
// entry whole.
constexpr size_t kCopyBufferSize = 128 * 1024;
constexpr size_t kNameBufferSize = 256;
constexpr int kOutOfMemory = -104;
constexpr int kWriteFailed = -1;
// The codes a stricter zip library gives for these two faults; the thin
// checks below make classic minizip report them the same way.
constexpr int kUnsupportedMethod = -109;
constexpr int kCrcMismatch = UNZ_CRCERROR;
// A 32-bit size field holding this defers to the zip64 extra field.
constexpr ZPOS64_T kZip64SizePlaceholder = 0xFFFFFFFFu;

struct Entry {
  unz_file_info64 info;
  // One byte beyond what the library may fill keeps an overlong name terminated.
  char name[kNameBufferSize + 1];
};

// What reached the output file, to be checked against the entry's record.
struct OutputFile {
  int fd;
  bool needs_crc;  // see matches_record
  uLong crc;
  ZPOS64_T size;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

const char* last_component(const char* name) {
  const char* last = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (is_separator(*p)) last = p + 1;
  }
  return last;
}

bool has_parent_component(const char* name) {
  const char* start = name;
  for (const char* p = name;; ++p) {
    if (*p != '\0' && !is_separator(*p)) continue;
    if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
    if (*p == '\0') return false;
    start = p + 1;
  }
}

// Names that would reach outside the extraction directory.
bool is_unsafe_name(const char* name) { return name[0] == '/' || has_parent_component(name); }

// A name the library could not hand over whole; it is never cut, since a
// cut name could land on another entry's file.
bool name_is_too_long(const Entry& entry) { return entry.info.size_filename >= kNameBufferSize; }

void report_unopened_output(const char* name) {
  if (std::getenv("LODRIN_DEBUG") != nullptr) std::printf("error opening %s\n", name);
}

void report_write_failure() {
  std::printf("%s\n", errno != 0 ? std::strerror(errno) : "error in writing extracted file");
}

bool is_supported_method(uLong method) { return method == 0 || method == Z_DEFLATED; }

int open_output_path(const char* name) {
  return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Opens the output file, making missing parent directories on a second try.
// -1 when the entry is to be passed over.
int open_output(char* name) {
  if (is_unsafe_name(name)) return -1;
  int fd = open_output_path(name);
  if (fd >= 0) return fd;
  size_t directory_end = static_cast<size_t>(last_component(name) - name);
  if (directory_end == 0) return -1;
  char separator = name[directory_end - 1];
  name[directory_end - 1] = '\0';
  make_directory_path(name);
  name[directory_end - 1] = separator;
  return open_output_path(name);
}

// The one place where entry data reaches the disk. 0, or -1 with errno set
// (0 when the system reported no reason).
int write_output(OutputFile& out, const char* data, size_t size) {
  if (out.needs_crc) {
    out.crc = crc32(out.crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
  }
  out.size += size;
  while (size > 0) {
    errno = 0;
    ssize_t written = write(out.fd, data, size);
    if (written <= 0) return -1;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

// Streams the entry's data into out. 0 at the end of the data, else the
// failure code after its message.
int copy_entry_data(unzFile archive, char* buffer, OutputFile& out) {
  for (;;) {
    int count = unzReadCurrentFile(archive, buffer, kCopyBufferSize);
    if (count == 0) return 0;
    if (count < 0) {
      std::printf("error %d with zipfile in unzReadCurrentFile\n", count);
      return count;
    }
    if (write_output(out, buffer, static_cast<size_t>(count)) != 0) {
      report_write_failure();
      return kWriteFailed;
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

int close_entry_data(unzFile archive, const unz_file_info64& info, const OutputFile* out) {
  int error = unzCloseCurrentFile(archive);
  if (error == UNZ_OK && out != nullptr && !matches_record(info, *out)) error = kCrcMismatch;
  if (error != UNZ_OK) std::printf("error %d with zipfile in unzCloseCurrentFile\n", error);
  return error;
}

// Archives made on other systems hold no Unix mode; such a file keeps the
// mode it was created with rather than none at all.
void apply_mode(const char* path, uLong external_attributes) {
  if ((external_attributes >> 16) == 0) return;
  chmod(path, (external_attributes >> 16) & 0xfff);
}

int open_entry_data(unzFile archive, const unz_file_info64& info) {
  // Classic minizip would hand out a bzip2 entry's compressed bytes as data.
  int error = is_supported_method(info.compression_method)
                  ? unzOpenCurrentFilePassword(archive, nullptr)
                  : kUnsupportedMethod;
  if (error == UNZ_OK) return UNZ_OK;
  std::printf("error %d with zipfile in unzOpenCurrentFilePassword\n", error);
  unzCloseCurrentFile(archive);
  return error;
}

int extract_file_entry(unzFile archive, Entry& entry, char* buffer) {
  int error = open_entry_data(archive, entry.info);
  if (error != UNZ_OK) return error;
  OutputFile out = {open_output(entry.name), needs_own_crc(entry.info), crc32(0, nullptr, 0), 0};
  if (out.fd < 0) {
    report_unopened_output(entry.name);
    return close_entry_data(archive, entry.info, nullptr);
  }
  int result = copy_entry_data(archive, buffer, out);
  if (close(out.fd) != 0 && result == 0) {
    report_write_failure();
    result = kWriteFailed;
  }
  if (result != 0) {
    unzCloseCurrentFile(archive);
    return result;
  }
  set_file_times(entry.name, entry.info.tmu_date);
  apply_mode(entry.name, entry.info.external_fa);
  return close_entry_data(archive, entry.info, &out);
}

void make_entry_directory(const Entry& entry) {
  if (!is_unsafe_name(entry.name)) mkdir(entry.name, 0775);
}

unzFile open_archive(const char* archive_path) {
  unzFile archive = unzOpen64(archive_path);
  if (archive != nullptr) return archive;
  char retry_name[255 + sizeof ".zip"];
  std::snprintf(retry_name, sizeof retry_name, "%.255s.zip", archive_path);
  return unzOpen64(retry_name);
}

}  // namespace

int extract_archive(const char* archive_path, const char* extraction_dir) {
  if (archive_path == nullptr) return 1;
  unzFile archive = open_archive(archive_path);
  if (archive == nullptr) return 1;
  if (chdir(extraction_dir) != 0) {
    std::printf("Error changing into %s, aborting\n", extraction_dir);
    std::exit(-1);
  }
  int result = extract_all_entries(archive);
  unzClose(archive);
  return result;
}

int extract_all_entries(unzFile archive) {
  unz_global_info64 global;
  std::memset(&global, 0, sizeof global);
  int error = unzGetGlobalInfo64(archive, &global);
  if (error != UNZ_OK) std::printf("error %d with zipfile in unzGetGlobalInfo \n", error);
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    int result = extract_current_entry(archive);
    if (result != 0) return result;
    if (i + 1 >= global.number_entry) break;
    error = unzGoToNextFile(archive);
    if (error != UNZ_OK) {
      std::printf("error %d with zipfile in unzGoToNextFile\n", error);
      return error;
    }
  }
  return 0;
}

int extract_current_entry(unzFile archive) {
  Entry entry;
  std::memset(&entry, 0, sizeof entry);
  int error = unzGetCurrentFileInfo64(archive, &entry.info, entry.name, kNameBufferSize, nullptr,
                                      0, nullptr, 0);
  if (error != UNZ_OK) {
    std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", error);
    return error;
  }
  if (name_is_too_long(entry)) {
    report_unopened_output(entry.name);
    return 0;
  }
  // Not zero-filled: the library fills every byte that is written out.
  char* buffer = static_cast<char*>(std::malloc(kCopyBufferSize));
  if (buffer == nullptr) {
    std::printf("Error allocating memory\n");
    return kOutOfMemory;
  }
  int result = 0;
  if (*last_component(entry.name) == '\0') {
    make_entry_directory(entry);
  } else {
    result = extract_file_entry(archive, entry, buffer);
  }
  std::free(buffer);
  return result;
}

int make_directory_path(const char* path) {
  if (*path == '\0') return 0;
  char* copy = strdup(path);
  if (copy == nullptr) {
    std::printf("Error allocating memory\n");
    return kOutOfMemory;
  }
  size_t length = std::strlen(copy);
  if (copy[length - 1] == '/') copy[length - 1] = '\0';
  int result = 1;
  if (mkdir(copy, 0775) != 0) {
    for (char* p = copy + 1;; ++p) {
      bool at_end = *p == '\0';
      if (!at_end && !is_separator(*p)) continue;
      char cut = *p;
      *p = '\0';
      if (mkdir(copy, 0775) != 0 && errno == ENOENT) {
        std::printf("couldn't create directory %s\n", copy);
        result = 0;
        break;
      }
      if (at_end) break;
      *p = cut;
    }
  }
  std::free(copy);
  return result;
}

void set_file_times(const char* path, const tm_unz& time) {
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_sec = static_cast<int>(time.tm_sec);
  local.tm_min = static_cast<int>(time.tm_min);
  local.tm_hour = static_cast<int>(time.tm_hour);
  local.tm_mday = static_cast<int>(time.tm_mday);
  local.tm_mon = static_cast<int>(time.tm_mon);
  local.tm_year = static_cast<int>(time.tm_year > 1900 ? time.tm_year - 1900 : time.tm_year);
  local.tm_isdst = -1;
  struct utimbuf times;
  times.actime = times.modtime = std::mktime(&local);
  utime(path, &times);
}
