#pragma once
// Registers the services the shell offers the pages.

namespace corvane::shell {

class Desktop;

// Registers the shell's services for the pages, in start-up order: the URL
// opener, dialogs, file-system access, window state, the updater, process
// control, and application information.
void register_page_services(Desktop& desktop);

}  // namespace corvane::shell
