#include "tools/parallel_compression.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <string>

#include "base/file_io.h"
#include "base/threads.h"
#include "tools/generator_messages.h"

namespace {

// A file that shrank while it was read yields fewer bytes than its size
// said: a read failure as well, so that no entry holds less than listed.
bool read_job(CompressionJob& job, std::string& data) {
  int fd = open(job.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    job.failure = system_error("cannot open", job.path);
    return false;
  }
  data.resize(job.size);
  ssize_t got = read_at(fd, data.data(), data.size(), static_cast<int64_t>(job.offset));
  if (got < 0) job.failure = system_error("cannot read", job.path);
  else if (static_cast<uint64_t>(got) != job.size) {
    job.failure = "cannot read " + job.path + ": it shrank while it was read";
  }
  close(fd);
  return job.failure.empty();
}

void run_job(CompressionJob& job, const CompressionChoice& choice, std::string& data) {
  if (!read_job(job, data)) return;
  job.crc = static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  if (!compress_piece(choice, data.data(), data.size(), job.end, job.compressed, job.text)) {
    job.failure = "cannot compress " + job.path;
  }
}

}  // namespace

void run_compression_jobs(std::vector<CompressionJob>& jobs, const CompressionChoice& choice,
                          unsigned threads) {
  std::atomic<size_t> next{0};
  auto work = [&jobs, &choice, &next] {
    std::string data;  // each thread's read buffer, reused
    for (size_t i = next++; i < jobs.size(); i = next++) run_job(jobs[i], choice, data);
  };
  run_on_threads(threads, work);
}
