// Extracting one deflate entry: the zip reader against `unzip -p` of the same
// archive, both writing to /dev/null. 16 MiB by default; 500 MB with
// CORVANE_BENCH_LARGE=1.
#include "common/process.hpp"
#include "common/zip.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace corvane;

// Times pulling one compressed entry out of an archive in two ways: in process through the zip
// reader, and by a shell that starts unzip. Both benchmarks share one fixture, built on first use,
// which writes random words to a text file, packs it with zip and keeps only the archive until the
// process exits. Each benchmark checks that packing worked before its timed loop and skips with an
// error if not. Throughput counts uncompressed bytes, so the two rates compare directly.
uint64_t entry_size() {
  const char* large = std::getenv("CORVANE_BENCH_LARGE");
  return (large != nullptr && std::string_view(large) == "1") ? uint64_t{500'000'000}
                                                              : uint64_t{16} << 20;
}

// An archive holding one text-like entry, made once by `zip`.
class ZipFixture {
 public:
  ZipFixture() : size_(entry_size()) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/corvane-zip-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    static const char* const kWords[] = {"model", "token", "layer", "weight", "tensor", "audio",
                                         "frame", "the",   "of",    "and",    "window", "zip"};
    // The fixed seed gives the same words on each run, so timings of separate runs cover the same
    // data.
    std::mt19937 gen(42);
    std::string chunk;
    std::ofstream out(dir_ / "data.txt", std::ios::binary);
    for (uint64_t written = 0; written < size_;) {
      chunk.clear();
      while (chunk.size() < (1 << 20)) {
        chunk += kWords[gen() % std::size(kWords)];
        chunk += (gen() % 13 == 0) ? '\n' : ' ';
      }
      // A chunk ends on a whole word and so can pass 1 MiB by a few bytes. Cutting the last one
      // makes the file exactly size_ bytes: at 16 MiB, the sixteenth chunk is trimmed to what
      // remains.
      const auto n =
          static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), size_ - written));
      out.write(chunk.data(), n);
      written += static_cast<uint64_t>(n);
    }
    // Closing flushes the stream's buffer; zip, a separate process, would otherwise read a
    // truncated file.
    out.close();
    auto made = process::run(
        {.program = "zip",
         .args = {"-q", "-j", (dir_ / "data.zip").string(), (dir_ / "data.txt").string()}});
    ok_ = made && made->exit_code == 0;
    fs::remove(dir_ / "data.txt");
  }
  ~ZipFixture() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path archive() const { return dir_ / "data.zip"; }
  uint64_t size() const { return size_; }
  bool ok() const { return ok_; }

 private:
  uint64_t size_;
  fs::path dir_;
  bool ok_ = false;
};

ZipFixture& zip_fixture() {
  static ZipFixture f;
  return f;
}

void BM_ZipReaderExtract(benchmark::State& state) {
  ZipFixture& f = zip_fixture();
  if (!f.ok()) return state.SkipWithError("zip failed");
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    // Opening inside the loop charges each iteration for it, as each unzip run also has to open
    // the archive.
    auto archive = zip::Archive::open(f.archive());
    if (!archive) return state.SkipWithError(archive.error().c_str());
    auto done = archive->extract(
        0,
        [null_fd](std::string_view piece) -> std::expected<void, std::string> {
          if (::write(null_fd, piece.data(), piece.size()) < 0) return std::unexpected("write");
          return {};
        },
        f.size());
    if (!done) return state.SkipWithError(done.error().c_str());
  }
  ::close(null_fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_ZipReaderExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipP(benchmark::State& state) {
  ZipFixture& f = zip_fixture();
  if (!f.ok()) return state.SkipWithError("zip failed");
  for (auto _ : state) {
    // The extra "sh" fills $0, so the archive path arrives as $1 and needs no escaping within the
    // script.
    auto result =
        process::run({.program = "/bin/sh",
                      .args = {"-c", "unzip -p \"$1\" > /dev/null", "sh", f.archive().string()}});
    if (!result || result->exit_code != 0) return state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
// Wall time is what counts here, since the work happens in child processes and this process's own
// CPU time would miss it.
BENCHMARK(BM_UnzipP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
