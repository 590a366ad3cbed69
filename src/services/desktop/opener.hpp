// Handing files, folders and addresses to the desktop.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane::desktop {

// Hands files, folders and addresses to the desktop: its opener program
// (`xdg-open`, or $CORVANE_OPENER when set), started detached, and the
// freedesktop trash.

inline constexpr std::string_view kOpenerProgram = "xdg-open";

// Opens an http, https, mailto or tel address with its default handler; any
// other scheme is refused.
std::expected<void, std::string> open_external_url(std::string_view url);

// Opens a file or folder with its default application.
std::expected<void, std::string> open_file_with_default_app(std::string_view path);

// Shows a file's folder (or a folder itself) in the file manager.
std::expected<void, std::string> reveal_in_file_manager(std::string_view path);

// What `reveal_in_file_manager` hands the opener for `path`: the folder of a file (links
// followed to tell), else the path itself.
std::string reveal_target(std::string_view path);

// Moves a file or folder to the user's trash and waits until that is done.
std::expected<void, std::string> move_to_trash(std::string_view path);

}  // namespace corvane::desktop
