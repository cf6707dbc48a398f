/*
 * Decodes a run of Zstandard frames in memory into one output buffer and words whatever goes
 * wrong. decode_zstd_frames takes the frames in turn: it checks the window, finds the frame's
 * length, then decodes just that frame. Faults travel in a ZstdResult with the bytes produced
 * before them, from which describe_zstd_fault builds its message.
 */
#include "extract/zstd_frames.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, stable since 1.4
#include <zstd.h>
#include <zstd_errors.h>

#include "extract/zstd_limits.h"

static_assert(kZstdLongestHeader == ZSTD_FRAMEHEADERSIZE_MAX, "a frame header's longest");

namespace {

constexpr uint64_t kMostWindow = uint64_t{1} << kZstdWindowLogMax;

// A decoder's error: the output it had no room for, the input it ran out
// of, the window it refused, or damage.
ZstdFault fault_of(size_t error) {
  switch (ZSTD_getErrorCode(error)) {
    case ZSTD_error_dstSize_tooSmall: return ZstdFault::kTooLong;
    case ZSTD_error_srcSize_wrong: return ZstdFault::kTruncated;
    case ZSTD_error_frameParameter_windowTooLarge: return ZstdFault::kWindowTooLarge;
    default: return ZstdFault::kUndecodable;
  }
}

}  // namespace

// Leaves window unset, as the error code does not carry the size; describe_zstd_fault has a
// wording without it.
ZstdResult zstd_error_result(size_t error, size_t produced) {
  ZstdResult result;
  result.fault = fault_of(error);
  result.produced = produced;
  result.error = error;
  return result;
}

ZstdDecoder::ZstdDecoder() : context_(ZSTD_createDCtx()) {
  // A context that refuses the window limit is dropped, so that a null context stands for either
  // failure. ZSTD_freeDCtx accepts null in the destructor.
  if (context_ != nullptr &&
      ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kZstdWindowLogMax))) {
    ZSTD_freeDCtx(context_);
    context_ = nullptr;
  }
}

ZstdDecoder::~ZstdDecoder() { ZSTD_freeDCtx(context_); }

ZstdResult check_frame_window(const char* data, size_t size) {
  ZstdResult result;
  ZSTD_frameHeader header;
  // Nonzero means an error or too few bytes for the header. No fault is set here for either; the
  // decoding steps that follow report it.
  if (ZSTD_getFrameHeader(&header, data, size) != 0) return result;
  if (header.frameType == ZSTD_frame && header.windowSize > kMostWindow) {
    result.fault = ZstdFault::kWindowTooLarge;
    result.window = header.windowSize;
  }
  return result;
}

ZstdResult decode_zstd_frames(ZSTD_DCtx* context, const char* data, size_t size, char* out,
                              size_t expected) {
  ZstdResult result;
  while (size > 0) {
    // zstd applies the context's window limit only when streaming, not in the one-call decoding
    // below, so each frame's window is checked here.
    ZstdResult window = check_frame_window(data, size);
    if (window.fault != ZstdFault::kNone) {
      window.produced = result.produced;
      return window;
    }
    size_t frame = ZSTD_findFrameCompressedSize(data, size);
    if (ZSTD_isError(frame)) return zstd_error_result(frame, result.produced);
    // The room shrinks with each frame: with 300 expected, a first frame of 100 bytes leaves 200
    // for the second, written at out + 100. A frame needing more than that fails as kTooLong.
    size_t decoded = ZSTD_decompressDCtx(context, out + result.produced,
                                         expected - result.produced, data, frame);
    if (ZSTD_isError(decoded)) return zstd_error_result(decoded, result.produced);
    result.produced += decoded;
    ++result.frames;
    data += frame;
    size -= frame;
  }
  // Only too little can be left to find here, as the room given never exceeds expected. Empty
  // input skips the loop and is too short unless expected is 0.
  if (result.produced != expected) result.fault = ZstdFault::kTooShort;
  return result;
}

std::string describe_zstd_fault(const ZstdResult& result, uint64_t expected) {
  std::string data = "its Zstandard data ";
  switch (result.fault) {
    case ZstdFault::kNone: return "";
    case ZstdFault::kWindowTooLarge:
      // Zero when the decoder itself refused the window, through zstd_error_result;
      // check_frame_window records the size.
      if (result.window == 0) {
        return "a Zstandard frame asks for a window of more than the " +
               std::to_string(kMostWindow) + " bytes the launcher decodes with";
      }
      return "a Zstandard frame asks for a window of " + std::to_string(result.window) +
             " bytes, more than the " + std::to_string(kMostWindow) +
             " the launcher decodes with";
    case ZstdFault::kTruncated: return data + "ends inside a frame";
    case ZstdFault::kUndecodable:
      return data + "does not decode (" + ZSTD_getErrorName(result.error) + ")";
    case ZstdFault::kTooLong:
      return data + "decodes to more than the " + std::to_string(expected) +
             " bytes the record says";
    case ZstdFault::kTooShort:
      return data + "decodes to " + std::to_string(result.produced) + " bytes, the record says " +
             std::to_string(expected);
    case ZstdFault::kUnreadable: return data + "cannot be read from the archive";
    case ZstdFault::kNoMemory: return "no memory to decode its Zstandard data";
  }
  return "";
}
