// Starts the real desktop program under WebKit's WebDriver server and hands
// the test a session. Every program runs with its own temporary home folder.
import { spawn, execFileSync } from "node:child_process";
import { createWriteStream, mkdtempSync, mkdirSync, readFileSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import webdriver from "selenium-webdriver/lib/webdriver.js";
import caps from "selenium-webdriver/lib/capabilities.js";
import http from "selenium-webdriver/http/index.js";
import { Key } from "selenium-webdriver";

const here = new URL(".", import.meta.url).pathname;
export const programPath = resolve(
  process.env.CORVANE_BIN ?? join(here, "../../build/release/src/shell/corvane"),
);
export const identifier = "com.corvane.workspace";
const trayHostPath = resolve(
  process.env.CORVANE_FAKE_TRAY_HOST ??
    join(dirname(programPath), "../../tests/e2e/fakes/corvane-fake-tray-host"),
);

function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.unref();
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

export function newHome() {
  const home = mkdtempSync(join(tmpdir(), "corvane-e2e-"));
  for (const dir of [".config", ".local/share", ".cache", "run", "dialogs", "project"]) {
    mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  }
  return home;
}

export function homeEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    CORVANE_OPENER: join(here, "fake-opener.sh"),
    CORVANE_OPENER_LOG: join(home, "opened.log"),
    CORVANE_TEST_DIALOGS: join(home, "dialogs"),
  };
}

export function configDir(home) {
  return join(home, ".config", identifier);
}

export function readManifest(home) {
  const file = join(configDir(home), "extra-window-labels.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")).labels : [];
}

async function waitForDriver(port, deadline) {
  while (Date.now() < deadline) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(50);
  }
  throw new Error("the WebDriver server did not start");
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, fail) => {
      timer = setTimeout(() => fail(new Error(`${what} timed out after ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// The program's process, a child of the driver.
export function programPid(driverPid) {
  try {
    const out = execFileSync("pgrep", ["-P", String(driverPid), "-f", programPath], {
      encoding: "utf8",
    });
    return Number(out.trim().split("\n")[0]) || null;
  } catch {
    return null;
  }
}

export function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// A session bus of one program's own, as a user's login session has: the
// program is single-instance on it. With `trayHost` a stand-in tray host
// watches for status icons on it, as a desktop's panel does.
export async function startSessionBus({ trayHost = true } = {}) {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const address = await withTimeout(new Promise((ok, fail) => {
    let out = "";
    daemon.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) ok(out.split("\n")[0].trim());
    });
    daemon.on("exit", () => fail(new Error("the session bus did not start")));
  }), 10_000, "starting the session bus").catch((e) => {
    daemon.kill("SIGKILL");
    throw e;
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  let host = null;
  if (trayHost) {
    host = spawn(trayHostPath, [], { env, stdio: ["ignore", "pipe", "inherit"] });
    await withTimeout(new Promise((ok, fail) => {
      host.stdout.once("data", ok);
      host.on("exit", () => fail(new Error("the tray host did not start")));
    }), 10_000, "starting the tray host").catch((e) => {
      for (const p of [host, daemon]) p.kill("SIGKILL");
      throw e;
    });
  }
  return {
    address,
    stop() {
      for (const p of [host, daemon]) {
        if (p && p.exitCode === null) p.kill("SIGKILL");
      }
    },
  };
}

// Starts the program with `args` (deep links and the like) in `home`, on a
// session bus of its own. `env` adds to (or overrides) the program's
// environment: the driver starts the program with its own (a variable set to
// undefined is left out), and in its own working folder, `cwd`.
export async function startApp({
  home = newHome(),
  args = [],
  trayHost = true,
  env: extra = {},
  cwd = undefined,
} = {}) {
  const port = await freePort();
  const bus = await startSessionBus({ trayHost });
  const env = { ...homeEnv(home), DBUS_SESSION_BUS_ADDRESS: bus.address, ...extra };
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    env,
    cwd,
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  // The driver's and the program's messages, kept beside the home folder for a failure's
  // post-mortem too.
  let driverLog = "";
  const logFile = createWriteStream(join(home, "driver.log"), { flags: "a" });
  driverProcess.stderr.on("data", (d) => {
    driverLog += d;
    logFile.write(d);
  });
  const kill = () => {
    try {
      process.kill(-driverProcess.pid, "SIGKILL");
    } catch {
      // already gone
    }
    bus.stop();
  };
  try {
    await waitForDriver(port, Date.now() + 10_000);
    const capabilities = new caps.Capabilities({
      "webkitgtk:browserOptions": { binary: programPath, args: ["--automation", ...args] },
    });
    const executor = new http.Executor(new http.HttpClient(`http://127.0.0.1:${port}`));
    const driver = await withTimeout(
      Promise.resolve(webdriver.WebDriver.createSession(executor, capabilities)).then(async (d) => {
        await d.getSession();
        return d;
      }),
      20_000,
      "starting a session",
    );
    const app = {
      driver,
      home,
      env,
      busAddress: bus.address,
      driverPid: driverProcess.pid,
      get pid() {
        return programPid(driverProcess.pid);
      },
      driverLog: () => driverLog,
      // Ends the driver without closing the windows first (a session's end
      // closes every window, which a user's Quit does not).
      kill,
      async stop() {
        try {
          await withTimeout(driver.quit(), 10_000, "ending the session");
        } catch {
          // torn down below
        }
        kill();
      },
    };
    return app;
  } catch (e) {
    kill();
    throw new Error(`${e.message}\n${driverLog}`);
  }
}

// Waits until `check` returns a truthy value.
export async function waitFor(check, { timeout = 10_000, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`waiting for ${what} timed out (last: ${last})`);
}

// Whether an element can take a click now: still in the page, enabled, drawn, at rest (the same
// box over two frames, so not sliding or zooming in) and on top at its centre (no overlay of a
// closing dialog, toast or menu over it). Answers "ready" or what stands in the way.
const clickableScript = `
  const [el, done] = arguments;
  const box = () => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join(); };
  if (!el.isConnected) return done("gone from the page");
  if (el.disabled || el.closest("[aria-disabled=true], fieldset:disabled, [inert]")) return done("disabled");
  el.scrollIntoView({ block: "nearest", inline: "nearest" });
  const before = box();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === "hidden") return done("not shown");
    if (box() !== before) return done("moving");
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (top !== el && !el.contains(top)) {
      return done("covered by " + (top ? top.outerHTML.slice(0, 120) : "nothing (outside the window)"));
    }
    done("ready");
  }));`;

// Clicks `target` once it can take the click (see above), as a user would wait to. `target` is
// an element, a promise of one, or a function that finds it, which is asked again while the
// element is missing or was replaced. A click the page intercepts after all is tried again.
// `keys` are held down during the click (Key.CONTROL to add to a selection).
export async function click(target, { timeout = 15_000, what = "the element", keys = [] } = {}) {
  const find = typeof target === "function" ? target : () => target;
  await waitFor(
    async () => {
      const el = await find();
      const state = await el.getDriver().executeAsyncScript(clickableScript, el);
      if (state !== "ready") throw new Error(state);
      if (keys.length === 0) {
        await el.click();
        return true;
      }
      let actions = el.getDriver().actions();
      for (const key of keys) actions = actions.keyDown(key);
      actions = actions.click(el);
      for (const key of [...keys].reverse()) actions = actions.keyUp(key);
      await actions.perform();
      return true;
    },
    { timeout, what: `${what} to take a click` },
  );
}

// Runs `script` in the page, reloads it and waits for the new document's header. A check
// made right after location.reload() can still see the old document.
export async function reloadPage(driver, script = "", { timeout } = {}) {
  await driver.executeScript(`window.__corvaneOldPage = true; ${script}; location.reload();`);
  await waitFor(
    () => driver.executeScript("return !window.__corvaneOldPage && !!document.querySelector('[data-testid=shell-header]')"),
    { timeout, what: "the reloaded page" },
  );
}

// Screenshots go to the folder named by CORVANE_E2E_SHOTS, when set.
export async function screenshot(driver, name) {
  const dir = process.env.CORVANE_E2E_SHOTS;
  if (!dir) return;
  const { writeFileSync } = await import("node:fs");
  mkdirSync(dir, { recursive: true });
  // Let the page paint what it just changed before the snapshot is taken.
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1];" +
      "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));",
  );
  writeFileSync(join(dir, `${name}.png`), await driver.takeScreenshot(), "base64");
}

// Presses keys on the X display as a user would (WebDriver's key actions go
// to the page and never reach the window's menu accelerators).
export function pressKeys(combo) {
  execFileSync("xdotool", ["key", "--clearmodifiers", combo]);
}

// Opens an extra window with Ctrl+N and drives it once its page is drawn; returns the handle
// of the window driven before.
export async function openExtraWindow(driver) {
  const before = await driver.getWindowHandle();
  pressKeys("ctrl+n");
  const handles = await waitFor(async () => {
    const h = await driver.getAllWindowHandles();
    return h.length === 2 && h;
  }, { what: "the extra window" });
  await driver.switchTo().window(handles.find((h) => h !== before));
  await waitFor(() => driver.executeScript("return document.getElementById('root')?.childElementCount > 0"), {
    what: "the extra window's page",
  });
  return before;
}

// The visible top-level windows of the program, as X window ids.
export function visibleWindows(pid) {
  try {
    const out = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "Corvane"], { encoding: "utf8" });
    return out.trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// The tray icon, through the session bus the indicator publishes it on: its
// menu (read and clicked like a tray host does) and its secondary activation.
function gdbus(address, args) {
  return execFileSync("gdbus", ["call", "--address", address, ...args], { encoding: "utf8" });
}

const dbusArgs = ["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus"];
const trayPath = "/org/ayatana/NotificationItem/corvane";
const trayMenuPath = `${trayPath}/Menu`;

// The program's tray icon, as the tray host knows it from its registration:
// {address, name} of the connection that publishes it, or null.
export function trayIcon(app) {
  const address = app.busAddress;
  const out = gdbus(address, ["--dest", "org.kde.StatusNotifierWatcher", "--object-path",
    "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
    "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"]);
  for (const m of out.matchAll(/'(:[0-9.]+)[^']*'/g)) {
    const name = m[1];
    const owner = gdbus(address, [...dbusArgs, "--method",
      "org.freedesktop.DBus.GetConnectionUnixProcessID", name]);
    if (Number(/\d+/.exec(owner.replace("uint32", ""))[0]) === app.pid) return { address, name };
  }
  return null;
}

// The menu's entries in order, nested entries included: {id, label, enabled}.
export function trayMenu(tray) {
  const layout = gdbus(tray.address, ["--dest", tray.name, "--object-path", trayMenuPath,
    "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"]);
  const items = [];
  for (const m of layout.matchAll(/\((\d+), \{([^}]*)\}/g)) {
    const id = Number(m[1]);
    if (id === 0) continue;
    const props = m[2];
    if (/'type': <'separator'>/.test(props)) {
      items.push({ id, label: "---", enabled: true });
      continue;
    }
    const label = /'label': <'((?:[^'\\]|\\.)*)'>/.exec(props)?.[1] ?? "";
    if (/'visible': <false>/.test(props)) continue;
    items.push({ id, label, enabled: !/'enabled': <false>/.test(props) });
  }
  return items;
}

export function clickTrayItem(tray, label, nth = 0) {
  const item = trayMenu(tray).filter((i) => i.label === label)[nth];
  if (!item) throw new Error(`no tray entry ${label}`);
  gdbus(tray.address, ["--dest", tray.name, "--object-path", trayMenuPath, "--method",
    "com.canonical.dbusmenu.Event", String(item.id), "clicked", "<0>", "0"]);
}

export function trayMiddleClick(tray) {
  gdbus(tray.address, ["--dest", tray.name, "--object-path", trayPath, "--method",
    "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0"]);
}

// Runs `body` in the page (an async function's body with `args` and the
// platform module as `platform`); answers {value} or {error: text}.
export function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     const platform = window.corvanePlatform;
     (async () => { ${body} })().then(
       (value) => done({ value: value === undefined ? null : value }),
       (error) => done({ error: String(error) }));`,
    ...args,
  );
}

// A short mono 16-bit PCM WAV file: `seconds` of a 440 Hz tone.
export function wavBytes(seconds = 0.3, rate = 8000) {
  const samples = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + samples * 2);
  buf.write("RIFF", 0);
  buf.writeUInt32LE(36 + samples * 2, 4);
  buf.write("WAVEfmt ", 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write("data", 36);
  buf.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) {
    buf.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  }
  return buf;
}

// Clicks what `locate` (a locator, or a function answering the element) finds,
// once it is shown, enabled and not covered; see `click`.
export function clickWhenReady(driver, locate, what = "the element") {
  return click(typeof locate === "function" ? locate : () => driver.findElement(locate), { what });
}

// A number box holding its default: emptied with Backspace it shows nothing and its default as
// the placeholder, and a run sends that default; then a typed number is shown and sent. `run`
// runs and answers what the run received; answers both. Screenshots: `${shot}-emptied`, `${shot}-typed`.
export async function checkNumberBox(driver, box, { fallback, typed, run, shot }) {
  const shown = async (value, placeholder) => {
    const now = await driver.executeScript("return [arguments[0].value, arguments[0].placeholder]", box);
    if (now[0] !== value || (placeholder !== undefined && now[1] !== placeholder)) {
      throw new Error(`the number box shows ${JSON.stringify(now)}, not ${JSON.stringify([value, placeholder])}`);
    }
  };
  await click(box, { what: "the number box" });
  await box.sendKeys(Key.END, Key.BACK_SPACE);
  await shown("", `${fallback} (default)`);
  await screenshot(driver, `${shot}-emptied`);
  const emptied = await run();
  await click(box, { what: "the number box" });
  await box.sendKeys(typed);
  await shown(typed);
  await screenshot(driver, `${shot}-typed`);
  return [emptied, await run()];
}

// Clicks `el` with the X pointer, `count` times in a row as a person's mouse does (2 is a
// double click): the pointer is moved over the element first, and the page is asked whether it
// arrived there. `window` is the X window id of the element's program window.
export async function pointerClick(driver, el, window, { count = 1, delay = 80 } = {}) {
  const geometry = Object.fromEntries(
    execFileSync("xdotool", ["getwindowgeometry", "--shell", String(window)], { encoding: "utf8" })
      .trim()
      .split("\n")
      .map((line) => line.split("=")),
  );
  await waitFor(
    async () => {
      const r = await driver.executeScript(
        `const el = arguments[0]; el.scrollIntoView({ block: "nearest" });
         const r = el.getBoundingClientRect();
         window.__corvanePointer = null;
         if (!window.__corvanePointerWatch) {
           addEventListener("mousemove", (e) => (window.__corvanePointer = e.target), true);
           window.__corvanePointerWatch = true;
         }
         return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: innerWidth, h: innerHeight };`,
        el,
      );
      // The page fills the window below whatever stands above it.
      const x = Number(geometry.X) + Math.round(r.x + (Number(geometry.WIDTH) - r.w));
      const y = Number(geometry.Y) + Math.round(r.y + (Number(geometry.HEIGHT) - r.h));
      execFileSync("xdotool", ["mousemove", "--sync", String(x - 1), String(y - 1)]);
      execFileSync("xdotool", ["mousemove", "--sync", String(x), String(y)]);
      return waitFor(
        () => driver.executeScript("return !!window.__corvanePointer && arguments[0].contains(window.__corvanePointer)", el),
        { timeout: 2_000, what: "the pointer over the element" },
      );
    },
    { what: "the pointer over the element" },
  );
  execFileSync("xdotool", ["click", "--repeat", String(count), "--delay", String(delay), "1"]);
}

// Types `text` with real keys on the X display, into whatever holds the keyboard focus.
export function typeKeys(text) {
  execFileSync("xdotool", ["type", "--delay", "15", text]);
}
