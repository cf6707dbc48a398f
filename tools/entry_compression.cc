#include "tools/entry_compression.h"

#include <zlib.h>
#include <zstd.h>

#include "extract/zip_format.h"
#include "extract/zstd_limits.h"

namespace {

// zlib's default memory level, which minizip packs with too: the bytes stay
// those of every earlier package.
constexpr int kDeflateMemoryLevel = 8;

bool deflate_piece(int level, const char* data, size_t size, PieceEnd end, std::string& out,
                   bool& text) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, kDeflateMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // A flush adds a few bytes to what the data may take.
  size_t room = deflateBound(&stream, static_cast<uLong>(size)) + 64;
  size_t at = out.size();
  out.resize(at + room);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(&out[at]);
  stream.avail_out = static_cast<uInt>(room);
  int flush = end == PieceEnd::kLast ? Z_FINISH : Z_FULL_FLUSH;
  int status = deflate(&stream, flush);
  bool done = status == (flush == Z_FINISH ? Z_STREAM_END : Z_OK) && stream.avail_in == 0;
  out.resize(at + room - stream.avail_out);
  text = stream.data_type == Z_TEXT;
  deflateEnd(&stream);
  return done;
}

// One frame that says how much it holds, with no checksum of its own (the
// entry's CRC-32 covers the data) and a window the launcher accepts.
bool zstd_frame(int level, const char* data, size_t size, std::string& out) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (context == nullptr) return false;
  bool set = !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) &&
             !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, kZstdWindowLogMax)) &&
             !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1)) &&
             !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0));
  size_t at = out.size();
  size_t written = 0;
  if (set) {
    out.resize(at + ZSTD_compressBound(size));
    written = ZSTD_compress2(context, &out[at], out.size() - at, data, size);
  }
  ZSTD_freeCCtx(context);
  bool done = set && !ZSTD_isError(written);
  out.resize(done ? at + written : at);
  return done;
}

}  // namespace

uint16_t zip_method(Compression method) {
  switch (method) {
    case Compression::kDeflate: return kMethodDeflated;
    case Compression::kZstd: return kMethodZstd;
    case Compression::kStore: break;
  }
  return kMethodStored;
}

const char* compression_name(Compression method) {
  switch (method) {
    case Compression::kDeflate: return "deflate";
    case Compression::kZstd: return "zstd";
    case Compression::kStore: break;
  }
  return "store";
}

bool find_compression(const std::string& name, Compression& method) {
  for (Compression known : {Compression::kDeflate, Compression::kZstd, Compression::kStore}) {
    if (name == compression_name(known)) {
      method = known;
      return true;
    }
  }
  return false;
}

LevelRange level_range(Compression method) {
  switch (method) {
    case Compression::kDeflate: return {0, 9};
    // Above 19 are zstd's ultra levels, made for windows larger than the
    // launcher decodes with.
    case Compression::kZstd: return {1, 19};
    case Compression::kStore: break;
  }
  return {0, 0};
}

int default_level(Compression method) {
  switch (method) {
    case Compression::kDeflate: return 9;
    // See the man page's COMPRESSION section for the measurements.
    case Compression::kZstd: return 16;
    case Compression::kStore: break;
  }
  return 0;
}

bool compress_piece(const CompressionChoice& choice, const char* data, size_t size,
                    PieceEnd end, std::string& out, bool& text) {
  text = false;
  switch (choice.method) {
    case Compression::kDeflate: return deflate_piece(choice.level, data, size, end, out, text);
    case Compression::kZstd: return zstd_frame(choice.level, data, size, out);
    case Compression::kStore: break;
  }
  out.append(data, size);
  return true;
}
