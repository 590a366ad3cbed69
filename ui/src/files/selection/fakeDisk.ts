// A stand-in for the shell's file-system and dialog services in tests: files as bytes, calls
// counted, answers that can be held back.
import { vi } from "vitest";

export interface FakeDisk {
  files: Map<string, Uint8Array>;
  calls: { service: string; operation: string; path?: string }[];
  /** Answers of these operations wait until `release` is called. */
  hold(operation: string): void;
  release(): void;
  answers: boolean[];
  /** Writes a file; each write gives it a later modification time. */
  put(path: string, content: string | Uint8Array): void;
  /** Paths the status query reports as something other than a regular file (a pipe, a device). */
  notRegular: Set<string>;
  /** Sizes the status query reports in place of the real ones. */
  sizes: Map<string, number>;
  /** Files the status query reports as not writable by the user. */
  unwritable: Set<string>;
  /** The identities the status query reports; none when missing. */
  identities: Map<string, string>;
  /** Paths a link takes out of the project folder, to the place given: a save asks first. */
  outside: Map<string, string>;
  /** The options of each save. */
  saves: { path: string; project?: string; identity?: string; leaveProject?: boolean }[];
  text(path: string): string;
  failWrites?: string;
  failReads?: string;
  callService: (service: string, operation: string, args?: unknown) => Promise<unknown>;
}

export function fakeDisk(): FakeDisk {
  const held = new Set<string>();
  const mtimes = new Map<string, number>();
  let clock = 1_700_000_000_000;
  let waiting: (() => void)[] = [];
  const disk: FakeDisk = {
    files: new Map(),
    sizes: new Map(),
    notRegular: new Set(),
    unwritable: new Set(),
    identities: new Map(),
    outside: new Map(),
    saves: [],
    calls: [],
    answers: [],
    hold: (operation) => held.add(operation),
    release: () => {
      held.clear();
      const run = waiting;
      waiting = [];
      run.forEach((go) => go());
    },
    put(path, content) {
      mtimes.set(path, ++clock);
      disk.files.set(path, typeof content === "string" ? new TextEncoder().encode(content) : content);
    },
    text: (path) => new TextDecoder().decode(disk.files.get(path)),
    callService: vi.fn(async (service: string, operation: string, args?: unknown) => {
      const a = (args ?? {}) as {
        path?: string;
        contents?: string;
        message?: string;
        project?: string;
        identity?: string;
        leaveProject?: boolean;
      };
      disk.calls.push({ service, operation, path: a.path });
      if (held.has(operation)) await new Promise<void>((go) => waiting.push(go));
      if (service === "dialog") return disk.answers.shift() ?? false;
      const bytes = a.path === undefined ? undefined : disk.files.get(a.path);
      switch (operation) {
        case "stat":
          if (!bytes) throw `stat \`${a.path}\` failed: No such file or directory`;
          return {
            isFile: !disk.notRegular.has(a.path!),
            isDirectory: false,
            isSymlink: false,
            size: disk.sizes.get(a.path!) ?? bytes.length,
            mtime: mtimes.get(a.path!) ?? 0,
            atime: 0,
            birthtime: null,
            readonly: false,
            mode: 0o644,
            writable: !disk.unwritable.has(a.path!),
            identity: disk.identities.get(a.path!),
          };
        case "read_file":
          if (disk.failReads) throw disk.failReads;
          if (!bytes) throw `read_file \`${a.path}\` failed: No such file or directory`;
          return base64(bytes);
        case "write_text_file":
          if (disk.failWrites) throw disk.failWrites;
          if (a.project !== undefined) {
            const { project, identity, leaveProject } = a;
            disk.saves.push({ path: a.path!, project, identity, leaveProject });
            const target = disk.outside.get(a.path!);
            if (target !== undefined && !leaveProject) return { leavesProject: target };
            disk.put(target ?? a.path!, a.contents!);
            return null;
          }
          disk.put(a.path!, a.contents!);
          return null;
      }
      throw `unexpected ${service}.${operation}`;
    }),
  };
  return disk;
}

interface NodeBuffer {
  from(data: Uint8Array | string, encoding?: string): { toString(encoding: string): string };
}
// The test page's own base64 functions are far too slow for files of several MB.
const NodeBuffer = (globalThis as unknown as { Buffer: NodeBuffer }).Buffer;
const base64 = (bytes: Uint8Array) => NodeBuffer.from(bytes).toString("base64");

/** Makes the page's base64 decoding fast enough for large test files. */
export function fastAtob() {
  vi.stubGlobal("atob", (text: string) => NodeBuffer.from(text, "base64").toString("latin1"));
}

/** Settles pending promise chains. */
export const flush = () => new Promise((done) => setTimeout(done, 0));
