#include "extract/piece_inflation.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "base/file_io.h"

namespace {

// Behind each compressed piece, an empty final stored block: BFINAL, BTYPE
// 00, up to the byte's end, then a length of 0 and its complement. Stored,
// so that it parses only where it starts on a byte, as the next piece does;
// with it a piece is a stream of its own.
constexpr size_t kPieceGap = 5;
constexpr unsigned char kFinalBlock[kPieceGap] = {0x01, 0x00, 0x00, 0xff, 0xff};

// Both buffers in one mapping: a hand's pages are touched once and serve
// every piece it takes.
constexpr size_t kBuffersSize = kPieceSize + kMostCompressedPiece + kPieceGap;

size_t piece_count(const PiecedEntry& entry) { return entry.index->starts.size(); }

uint64_t inflated_length(const PiecedEntry& entry, size_t piece) {
  uint64_t start = static_cast<uint64_t>(piece) * entry.index->piece_size;
  return std::min<uint64_t>(entry.index->piece_size, entry.uncompressed_size - start);
}

// A piece before the last is one the stream goes on from: it must take all
// of its bytes and end where the added block starts, with no final block of
// its own. The last ends the stream itself, as a whole entry does.
bool inflate_deflated(char* in, size_t length, bool last, size_t expected,
                      PieceHand& hand) {
  std::copy(kFinalBlock, kFinalBlock + kPieceGap, in + length);
  size_t given = last ? length : length + kPieceGap;
  size_t taken = 0;
  size_t inflated = 0;
  libdeflate_result result = libdeflate_deflate_decompress_ex(
      hand.decompressor(), in, given, hand.output(), expected, &taken, &inflated);
  return result == LIBDEFLATE_SUCCESS && inflated == expected && (last || taken == given);
}

// Exactly one frame, of exactly its share of the size.
bool decode_zstd_piece(const char* in, size_t length, size_t expected, PieceHand& hand) {
  ZSTD_DCtx* decoder = hand.zstd_decoder();
  if (decoder == nullptr) return false;
  ZstdResult result = decode_zstd_frames(decoder, in, length, hand.output(), expected);
  return result.fault == ZstdFault::kNone && result.frames == 1;
}

// A piece goes to the disk in slices. Every write to a file holds the
// file's lock while the kernel copies it, and the other workers, writing
// their pieces of the same file, spin on that lock: with whole pieces, long
// enough that the spinning slowed the copying and runs took up to twice
// the system time. A slice keeps each hold short.
constexpr size_t kWriteSlice = 256 * 1024;

bool write_piece(int fd, const char* data, size_t size, int64_t offset) {
  for (size_t done = 0; done < size; done += kWriteSlice) {
    size_t slice = std::min(kWriteSlice, size - done);
    if (!write_all_at(fd, data + done, slice, offset + static_cast<int64_t>(done))) return false;
  }
  return true;
}

// One piece through the hand's buffers into its place in the output, with
// its CRC-32.
PiecesOutcome inflate_piece(const PiecedEntry& entry, size_t piece, PieceHand& hand) {
  PiecesOutcome outcome;
  const std::vector<uint64_t>& starts = entry.index->starts;
  uint64_t start = starts[piece];
  uint64_t end = piece + 1 < starts.size() ? starts[piece + 1] : entry.compressed_size;
  uint64_t expected = inflated_length(entry, piece);
  if (end - start > kMostCompressedPiece || expected > kPieceSize) return outcome;
  size_t length = static_cast<size_t>(end - start);
  char* in = hand.input();
  if (!read_archive_bytes(entry.archive, in, length, entry.data_offset + start)) return outcome;
  size_t inflated = static_cast<size_t>(expected);
  bool last = piece + 1 == starts.size();
  bool decoded = entry.zstd ? decode_zstd_piece(in, length, inflated, hand)
                            : inflate_deflated(in, length, last, inflated, hand);
  if (!decoded) return outcome;
  outcome.crc = libdeflate_crc32(0, hand.output(), inflated);
  int64_t offset = static_cast<int64_t>(piece) * entry.index->piece_size;
  if (entry.output_fd != -1 && !write_piece(entry.output_fd, hand.output(), inflated, offset)) {
    outcome.result = PiecesResult::kWriteFailed;
    outcome.write_error = errno;
    return outcome;
  }
  count_unpacked(entry.count, inflated);
  outcome.result = PiecesResult::kInflated;
  return outcome;
}

}  // namespace

ZSTD_DCtx* PieceHand::zstd_decoder() {
  if (!zstd_) zstd_.emplace();
  return zstd_->context();
}

bool PieceHand::has_buffers() {
  if (!buffers_) buffers_.emplace(kBuffersSize, pages_);
  return buffers_->bytes() != nullptr;
}

// A posted entry: the next piece to take, each piece's CRC-32, how the
// pieces went (the first failure), and the hands at work on it besides its
// owner's.
struct PieceBoard::Job {
  Job(const PiecedEntry& entry, const std::atomic<int>* stop_signal)
      : entry(entry), stop_signal(stop_signal), crcs(piece_count(entry)) {}

  // Keeps the first failure only.
  void fail(const PiecesOutcome& failure) {
    PiecesResult none = PiecesResult::kInflated;
    if (result.compare_exchange_strong(none, failure.result)) write_error = failure.write_error;
  }
  bool has_pieces_left() const {
    return next.load() < crcs.size() && result.load() == PiecesResult::kInflated;
  }

  const PiecedEntry& entry;
  const std::atomic<int>* stop_signal;
  std::vector<uint32_t> crcs;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<PiecesResult> result{PiecesResult::kInflated};
  int write_error = 0;   // set once, by the first failure
  size_t helpers = 0;    // under the board's mutex
};

void PieceBoard::take_pieces(Job& job, PieceHand& hand) {
  if (!hand.has_buffers()) return;  // the others take its share
  while (job.result.load() == PiecesResult::kInflated) {
    size_t piece = job.next.fetch_add(1);
    if (piece >= job.crcs.size()) return;
    if (stop_requested(job.stop_signal)) {
      PiecesOutcome interrupted;
      interrupted.result = PiecesResult::kInterrupted;
      job.fail(interrupted);
      return;
    }
    PiecesOutcome outcome = inflate_piece(job.entry, piece, hand);
    if (outcome.result != PiecesResult::kInflated) {
      job.fail(outcome);
      return;
    }
    job.crcs[piece] = outcome.crc;
    ++job.done;
  }
}

PieceBoard::Job* PieceBoard::job_with_pieces_left() {
  for (Job* job : posted_) {
    if (job->has_pieces_left()) return job;
  }
  return nullptr;
}

void PieceBoard::help_with(Job& job, PieceHand& hand, std::unique_lock<std::mutex>& lock) {
  ++job.helpers;
  lock.unlock();
  take_pieces(job, hand);
  lock.lock();
  --job.helpers;
  changed_.notify_all();
}

PiecesOutcome PieceBoard::inflate(const PiecedEntry& entry, PieceHand& hand,
                                  const std::atomic<int>* stop_signal) {
  Job job(entry, stop_signal);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(&job);
    ++posted_count_;
  }
  changed_.notify_all();
  take_pieces(job, hand);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    posted_.erase(std::find(posted_.begin(), posted_.end(), &job));
    --posted_count_;
    changed_.wait(lock, [&job] { return job.helpers == 0; });
  }
  PiecesOutcome outcome;
  outcome.result = job.result.load();
  outcome.write_error = job.write_error;
  if (outcome.result != PiecesResult::kInflated) return outcome;
  // No hand could take a piece: the entry goes another way.
  if (job.done.load() != job.crcs.size()) {
    outcome.result = PiecesResult::kUnusual;
    return outcome;
  }
  outcome.crc = job.crcs[0];
  for (size_t piece = 1; piece < job.crcs.size(); ++piece) {
    outcome.crc = static_cast<uint32_t>(
        crc32_combine(outcome.crc, job.crcs[piece],
                      static_cast<z_off_t>(inflated_length(entry, piece))));
  }
  return outcome;
}

void PieceBoard::worker_started() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++working_;
}

void PieceBoard::worker_finished() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --working_;
  }
  changed_.notify_all();
}

void PieceBoard::help_now(PieceHand& hand) {
  if (posted_count_.load() == 0 || !hand.has_buffers()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  while (Job* job = job_with_pieces_left()) help_with(*job, hand, lock);
}

void PieceBoard::help_until_done(PieceHand& hand) {
  if (!hand.has_buffers()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (Job* job = job_with_pieces_left()) {
      help_with(*job, hand, lock);
    } else if (working_ == 0) {
      return;
    } else {
      changed_.wait(lock);
    }
  }
}
