// The shell's process service.
import { callService } from "./bridge";

export function relaunch(): Promise<void> {
  return callService("process", "restart", {});
}

export function exit(code = 0): Promise<void> {
  return callService("process", "exit", { code });
}
