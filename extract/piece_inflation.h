// Inflates an entry that was compressed in pieces (see piece_index.h) piece
// by piece, straight into its place in the output file. The worker that
// meets such an entry posts it on the extraction's PieceBoard and takes its
// pieces; every other worker of the extraction that has no entry to do
// takes some too. No thread is started for it: the extraction's workers
// are the only threads, and each holds buffers of one piece, so that the
// memory does not grow with the entry's size.
#pragma once

#include <libdeflate.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/page_sizes.h"
#include "extract/archive_file.h"
#include "extract/piece_index.h"
#include "extract/route_buffer.h"
#include "extract/unpacked_count.h"
#include "extract/zstd_frames.h"

// Where the pieces come from and go to.
struct PiecedEntry {
  const PieceIndex* index = nullptr;
  // Read by every worker that helps: no read windows of one handle.
  ArchiveSpan archive;
  uint64_t data_offset = 0;  // of the entry's compressed data in the archive
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  // Each piece is written at its place here; -1: inflated and summed only,
  // as a check does.
  int output_fd = -1;
  // Told of each piece as it is written; may be null.
  EntryCount* count = nullptr;
  // Each piece one Zstandard frame, instead of a run of deflate blocks.
  bool zstd = false;
};

// What one worker brings to the pieces: its decompressors (the Zstandard
// one made for the first such piece), and buffers for one inflated and one
// compressed piece, mapped when it takes its first piece and kept until the
// worker ends. They start on a huge page, which
// the inflated piece and most compressed ones fit: the kernel copies a
// piece out of one huge page several times faster than out of small ones.
class PieceHand {
 public:
  PieceHand(libdeflate_decompressor* decompressor, const PageSizes& pages)
      : decompressor_(decompressor), pages_(pages) {}
  PieceHand(const PieceHand&) = delete;
  PieceHand& operator=(const PieceHand&) = delete;

  // False when the buffers cannot be had: the hand takes no piece.
  bool has_buffers();
  libdeflate_decompressor* decompressor() const { return decompressor_; }
  // Null when it cannot be had.
  ZSTD_DCtx* zstd_decoder();
  char* output() const { return buffers_->bytes(); }            // kPieceSize bytes
  char* input() const { return buffers_->bytes() + kPieceSize; }  // kMostCompressedPiece and the final block

 private:
  libdeflate_decompressor* decompressor_;
  PageSizes pages_;
  std::optional<EntryBuffer> buffers_;
  std::optional<ZstdDecoder> zstd_;
};

enum class PiecesResult {
  kInflated,     // every piece read whole, inflated to its share of the size and written
  kUnusual,      // a piece did not fit (a read, its inflation, the CRC-32): nothing to report
  kWriteFailed,  // a write failed; write_error holds the system's reason
  kInterrupted,  // the stop signal came
};

struct PiecesOutcome {
  PiecesResult result = PiecesResult::kUnusual;
  uint32_t crc = 0;     // of all the output, for kInflated
  int write_error = 0;  // for kWriteFailed, 0 when the system gave no reason
};

// Where an extraction's workers meet over pieced entries.
class PieceBoard {
 public:
  PieceBoard() = default;
  PieceBoard(const PieceBoard&) = delete;
  PieceBoard& operator=(const PieceBoard&) = delete;

  // Inflates (and writes) every piece of the entry with the caller's hand
  // and those of whichever workers help, and returns once every piece
  // taken is done. After anything but kInflated, pieces may have been
  // written.
  PiecesOutcome inflate(const PiecedEntry& entry, PieceHand& hand,
                        const std::atomic<int>* stop_signal);

  // Each worker says when it starts and when it has no more entries to
  // take: only such workers post entries.
  void worker_started();
  void worker_finished();
  // Between entries: takes pieces of a posted entry, if there is one. Costs
  // one atomic load when there is none.
  void help_now(PieceHand& hand);
  // For a worker with no entries left: takes pieces of posted entries until
  // no worker has entries left.
  void help_until_done(PieceHand& hand);

 private:
  struct Job;
  void take_pieces(Job& job, PieceHand& hand);
  Job* job_with_pieces_left();
  void help_with(Job& job, PieceHand& hand, std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job*> posted_;
  std::atomic<size_t> posted_count_{0};
  size_t working_ = 0;  // workers that may still post an entry
};
