// The window's toast store: a module-level list (at most one toast) with its
// timers, shared by every component that raises or renders toasts.
import { useSyncExternalStore } from "react";
import type { ComponentProps, ReactElement, ReactNode } from "react";
import type * as ToastPrimitives from "@radix-ui/react-toast";

const TOAST_LIMIT = 1;
const AUTO_DISMISS_MS = 2000;
const REMOVE_DELAY_MS = 1_000_000;

type ToastRootProps = Omit<ComponentProps<typeof ToastPrimitives.Root>, "title" | "ref">;

export interface ToasterToast extends ToastRootProps {
  id: string;
  title?: ReactNode;
  description?: ReactNode;
  action?: ReactElement;
  variant?: "default" | "destructive";
}

export type ToastInput = Omit<ToasterToast, "id">;

export interface ToastState {
  toasts: ToasterToast[];
}

type Action =
  | { type: "ADD"; toast: ToasterToast }
  | { type: "UPDATE"; toast: Partial<ToasterToast> & { id: string } }
  | { type: "DISMISS"; toastId?: string }
  | { type: "REMOVE"; toastId?: string };

let count = 0;

function nextId(): string {
  count = (count + 1) % Number.MAX_SAFE_INTEGER;
  return count.toString();
}

const removalTimers = new Map<string, ReturnType<typeof setTimeout>>();

function scheduleRemoval(id: string) {
  if (removalTimers.has(id)) return;
  removalTimers.set(
    id,
    setTimeout(() => {
      removalTimers.delete(id);
      dispatch({ type: "REMOVE", toastId: id });
    }, REMOVE_DELAY_MS),
  );
}

function reducer(state: ToastState, action: Action): ToastState {
  switch (action.type) {
    case "ADD":
      return { toasts: [action.toast, ...state.toasts].slice(0, TOAST_LIMIT) };
    case "UPDATE":
      return {
        toasts: state.toasts.map((t) => (t.id === action.toast.id ? { ...t, ...action.toast } : t)),
      };
    case "DISMISS": {
      const { toastId } = action;
      return {
        toasts: state.toasts.map((t) => (toastId === undefined || t.id === toastId ? { ...t, open: false } : t)),
      };
    }
    case "REMOVE":
      return {
        toasts: action.toastId === undefined ? [] : state.toasts.filter((t) => t.id !== action.toastId),
      };
  }
}

const listeners = new Set<() => void>();
let memoryState: ToastState = { toasts: [] };

function dispatch(action: Action) {
  // Scheduling the removal is the dismiss's side effect, done before the state
  // changes so it covers exactly the toasts being closed.
  if (action.type === "DISMISS") {
    for (const t of memoryState.toasts) {
      if (action.toastId === undefined || t.id === action.toastId) scheduleRemoval(t.id);
    }
  }
  memoryState = reducer(memoryState, action);
  for (const listener of listeners) listener();
}

/** Closes the toast with this id, or every toast when no id is given. */
export function dismiss(toastId?: string) {
  dispatch({ type: "DISMISS", toastId });
}

/** Shows a toast; it replaces the one shown and closes by itself after 2 s. */
export function toast(props: ToastInput) {
  const id = nextId();
  const update = (next: Partial<ToastInput>) => dispatch({ type: "UPDATE", toast: { ...next, id } });
  const close = () => dismiss(id);
  dispatch({
    type: "ADD",
    toast: {
      ...props,
      id,
      open: true,
      onOpenChange: (open) => {
        if (!open) close();
      },
    },
  });
  setTimeout(close, AUTO_DISMISS_MS);
  return { id, dismiss: close, update };
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function snapshot() {
  return memoryState;
}

export function useToastStore() {
  const state = useSyncExternalStore(subscribe, snapshot, snapshot);
  return { ...state, toast, dismiss };
}
