#pragma once
// Keeps one instance of the program per user session.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

// One instance of the program per user session, kept on the session bus.
//
// The first launch holds the application's name; a later launch hands its
// arguments to that instance and ends with the answer it gets. Where there is
// no session bus, every launch runs on its own.
class SingleInstance {
 public:
  // Claims the name `id` for this process. When another process holds it,
  // hands `argv` to that one and returns the status to exit with (this
  // process must then do nothing else); otherwise returns nothing and this
  // process is the instance.
  static std::optional<int> claim_or_hand_over(const std::string& id, int argc, char** argv);

  // What to do with the arguments of a later launch; runs on the main loop.
  static void on_later_launch(std::function<void(const std::vector<std::string>&)> handler);

  // Gives the name up (before the process replaces itself).
  static void release();
};

}  // namespace corvane::shell
