#include "tools/attachment_archive.h"

#include <cstdio>

namespace {

struct FileSpan {
  const std::string* path;
  uint64_t start;
  uint64_t length;
};

// The stream the zip library works on: positions are relative to the span.
struct SpanStream {
  FILE* file;
  uint64_t start;
  uint64_t length;
  uint64_t position;
};

voidpf ZCALLBACK open_span(voidpf, const void* span_pointer, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  const auto* span = static_cast<const FileSpan*>(span_pointer);
  FILE* file = std::fopen(span->path->c_str(), "rb");
  if (file == nullptr) return nullptr;
  return new SpanStream{file, span->start, span->length, 0};
}

uLong ZCALLBACK read_span(voidpf, voidpf stream_pointer, void* buffer, uLong size) {
  auto* stream = static_cast<SpanStream*>(stream_pointer);
  if (stream->position >= stream->length) return 0;
  uint64_t left = stream->length - stream->position;
  if (size > left) size = static_cast<uLong>(left);
  if (fseeko(stream->file, static_cast<off_t>(stream->start + stream->position), SEEK_SET) != 0) {
    return 0;
  }
  size_t count = std::fread(buffer, 1, size, stream->file);
  stream->position += count;
  return static_cast<uLong>(count);
}

uLong ZCALLBACK write_span(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tell_span(voidpf, voidpf stream_pointer) {
  return static_cast<SpanStream*>(stream_pointer)->position;
}

long ZCALLBACK seek_span(voidpf, voidpf stream_pointer, ZPOS64_T offset, int origin) {
  auto* stream = static_cast<SpanStream*>(stream_pointer);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = stream->position;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = stream->length;
  stream->position = base + offset;
  return 0;
}

int ZCALLBACK close_span(voidpf, voidpf stream_pointer) {
  auto* stream = static_cast<SpanStream*>(stream_pointer);
  int result = std::fclose(stream->file);
  delete stream;
  return result;
}

int ZCALLBACK span_error(voidpf, voidpf stream_pointer) {
  return std::ferror(static_cast<SpanStream*>(stream_pointer)->file);
}

}  // namespace

unzFile open_archive_in_file(const std::string& path, uint64_t start, uint64_t length) {
  zlib_filefunc64_def functions = {open_span, read_span,  write_span, tell_span,
                                   seek_span, close_span, span_error, nullptr};
  FileSpan span = {&path, start, length};
  // The span reaches the opener in place of a path; it is read only there.
  return unzOpen2_64(&span, &functions);
}
