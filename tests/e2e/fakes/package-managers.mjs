// Stand-in package managers for the installer pages: `which`, `python3`, `python`,
// `brew` and `curl` (which serves the Homebrew install script), and on request a
// terminal emulator. They are written into a folder that goes first on the
// program's PATH. Homebrew and Python count as installed once their marker files
// exist; the stand-in installs create them. Nothing reaches the network.
//
// The rest of the program's PATH is the machine's without its terminal emulators:
// a desktop has one, and the program would hand the Homebrew install to it.
import { chmodSync, existsSync, mkdirSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// The terminal emulators the program looks for (services/package_managers.cpp).
const TERMINAL_EMULATORS = ["x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"];

// A folder of links to the programs on this process's PATH, the first of each name, but for
// the terminal emulators.
function programsWithoutTerminals(home) {
  const dir = join(home, "machine-bin");
  mkdirSync(dir, { recursive: true });
  const linked = new Set(TERMINAL_EMULATORS);
  for (const folder of (process.env.PATH ?? "").split(":").filter(Boolean)) {
    let names;
    try {
      names = readdirSync(folder);
    } catch {
      continue;
    }
    for (const name of names) {
      if (linked.has(name)) continue;
      linked.add(name);
      symlinkSync(join(folder, name), join(dir, name));
    }
  }
  return dir;
}

function script(dir, name, body) {
  const file = join(dir, name);
  writeFileSync(file, `#!/bin/sh\n${body}`);
  chmodSync(file, 0o755);
}

// `terminal`: also put an `x-terminal-emulator` there, which runs the command it is
// given in the background, as a terminal window would, and returns at once.
// `holdInstall`: `brew install` and the Homebrew install script go on, a line a second,
// until `releaseInstall()`.
export function packageManagerStandIns(
  home,
  { terminal = false, brewInstalled = false, pythonInstalled = false, holdInstall = false } = {},
) {
  const bin = join(home, "stand-in-bin");
  mkdirSync(bin, { recursive: true });
  const brewMarker = join(bin, ".brew-installed");
  const pythonMarker = join(bin, ".python-installed");
  const released = join(bin, ".install-released");
  const holding = (line) =>
    holdInstall ? `while [ ! -f '${released}' ]; do echo "${line}"; sleep 1; done\n` : "";
  const hold = holding("==> Still pouring $2");
  if (brewInstalled) writeFileSync(brewMarker, "");
  if (pythonInstalled) writeFileSync(pythonMarker, "");

  script(bin, "which", `if [ "$1" = brew ]; then
  [ -f '${brewMarker}' ] || exit 1
  echo '${join(bin, "brew")}'
  exit 0
fi
exec /usr/bin/which "$@"
`);
  for (const name of ["python3", "python"]) {
    script(bin, name, `[ -f '${pythonMarker}' ] || exit 1
echo '/opt/stand-in/bin/python3'
`);
  }
  // Output on both streams, spaced out so that it arrives line by line.
  script(bin, "brew", `if [ "$1" = install ]; then
  echo "==> Downloading $2"
  sleep 1
  echo "Warning: $2 is keg-only" >&2
  sleep 0.3
  echo "==> Pouring $2"
${hold}  touch '${pythonMarker}'
  exit 0
fi
exit 1
`);
  // The Homebrew install script that the install command fetches and runs.
  script(bin, "curl", `cat <<'EOF'
echo "==> Checking for sudo access"
sleep 0.3
echo "Warning: running without a terminal" >&2
sleep 0.3
${holding("==> Still installing")}touch '${brewMarker}'
echo "==> Installation successful!"
EOF
`);
  if (terminal) {
    script(bin, "x-terminal-emulator", `[ "$1" = -e ] && shift
("$@" </dev/null >/dev/null 2>&1 &)
`);
  }
  return {
    bin,
    env: { PATH: `${bin}:${programsWithoutTerminals(home)}` },
    brewInstalled: () => existsSync(brewMarker),
    pythonInstalled: () => existsSync(pythonMarker),
    releaseInstall: () => writeFileSync(released, ""),
  };
}
