#pragma once
// The updater's operations offered to the pages.

namespace corvane::shell {

class Desktop;

// The updater's operations for the pages: `check`, `download`, `install` and
// `download_and_install`.
//
// - check {timeout?: ms, headers?: {name: value}}: null when no newer version
//   is offered, else {rid, version, currentVersion, date, body}; with
//   {probe: true} it only answers {configured} without asking the feed.
// - download {rid, channel?}: fetches and verifies the package of the update
//   `rid`; with a channel its progress goes to the calling page as the events
//   "corvane://updater/<channel>": {event: "Started", data: {contentLength}},
//   {event: "Progress", data: {chunkLength}} per chunk, {event: "Finished"}.
// - install {rid}: installs the package downloaded before.
// - download_and_install {rid, channel?}: both.
// An install answers {workInProgress: [labels]}: the windows whose pages say
// that a restart now would lose work (unsaved text, a run, an install, a chat
// answer), or that did not answer in time.
void register_updater(Desktop& desktop);

}  // namespace corvane::shell
