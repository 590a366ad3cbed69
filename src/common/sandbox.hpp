// Confining a child process's writes to given folders.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace corvane::sandbox {

// Confines a child process with the kernel's Landlock module: the child may
// read everywhere, but may write, create, remove, rename, link and truncate
// only beneath the folders it is given, and open for writing only the
// harmless devices (/dev/null, /dev/zero, /dev/full, /dev/random,
// /dev/urandom, /dev/tty, /dev/pts, /dev/shm). From Landlock ABI 6 on it can
// also neither signal nor reach the abstract sockets of processes outside its
// own confinement (this program and the user's other processes).
//
// The rules hold for the child and everything it starts; nothing can lift
// them again.

// The Landlock ABI version the running kernel offers; 0 when it offers none.
int landlock_abi() noexcept;

// A ruleset, built before the child is started and applied in the child.
class Ruleset {
 public:
  Ruleset() = default;
  explicit Ruleset(int fd) noexcept : fd_(fd) {}
  Ruleset(Ruleset&& other) noexcept;
  Ruleset& operator=(Ruleset&& other) noexcept;
  Ruleset(const Ruleset&) = delete;
  Ruleset& operator=(const Ruleset&) = delete;
  ~Ruleset();

  // False when the kernel has no Landlock: the child then runs unconfined.
  bool active() const noexcept { return fd_ >= 0; }

  // Confines the calling thread (in a child between fork and exec: the whole
  // process). Answers 0 or the errno of the failure; only async-signal-safe
  // calls are made.
  int apply() const noexcept;

 private:
  friend std::expected<Ruleset, std::string> build(const std::vector<std::string>& writable);
  int fd_ = -1;
};

// The ruleset that keeps writes beneath `writable` (folders that do not exist
// are left out). Without Landlock the ruleset is inactive; fails with the
// system's error text when the kernel refuses to build one.
std::expected<Ruleset, std::string> build(const std::vector<std::string>& writable);

}  // namespace corvane::sandbox
