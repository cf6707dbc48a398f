// Zstandard entry data (ZIP method 93): one or more complete frames, decoded
// with libzstd's decoder alone. Every route holds each frame to the window
// bound of zstd_limits.h, so that a frame never makes the decoder take more
// memory than the launcher has planned for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

// Why an entry's Zstandard data does not come out as its record says.
enum class ZstdFault {
  kNone,
  kWindowTooLarge,  // a frame asks for a window over the bound
  kTruncated,       // the data ends inside a frame
  kUndecodable,     // no frame, or one the decoder finds damaged
  kTooLong,         // it decodes to more than the record says
  kTooShort,        // it decodes to less than the record says
  kUnreadable,      // its bytes cannot be read from the archive
  kNoMemory,        // no decoder could be had
};

struct ZstdResult {
  ZstdFault fault = ZstdFault::kNone;
  size_t produced = 0;     // bytes decoded
  size_t frames = 0;       // frames decoded whole
  uint64_t window = 0;     // kWindowTooLarge: what the frame asks for
  size_t error = 0;        // kUndecodable: the decoder's code, for its text
};

// The most bytes a frame's header takes (ZSTD_FRAMEHEADERSIZE_MAX).
constexpr size_t kZstdLongestHeader = 18;

// A decoder context with the window bound set, freed with its holder.
class ZstdDecoder {
 public:
  ZstdDecoder();
  ~ZstdDecoder();
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;
  ZSTD_DCtx* context() const { return context_; }  // null when it cannot be had

 private:
  ZSTD_DCtx* context_;
};

// The window the frame starting at data asks for; kNone unless it asks for
// more than the bound (a header cut short or damaged is left to the
// decoder, which names it).
ZstdResult check_frame_window(const char* data, size_t size);

// The fault a decoder's error code stands for, after produced bytes.
ZstdResult zstd_error_result(size_t error, size_t produced);

// Decodes the frames of data into out, which has room for exactly expected
// bytes, in one call per frame: no window is held beside out. Anything but
// expected bytes from whole frames is a fault.
ZstdResult decode_zstd_frames(ZSTD_DCtx* context, const char* data, size_t size, char* out,
                              size_t expected);

// The fault in words, after "entry NAME: "; expected is the record's size.
std::string describe_zstd_fault(const ZstdResult& result, uint64_t expected);
