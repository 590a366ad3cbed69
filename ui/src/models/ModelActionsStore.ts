// Actions of catalog tools, read from each model's manifest and kept per window.
import { makeAutoObservable, runInAction } from "mobx";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";

export interface ActionOption {
  value: string;
  label?: string;
}

export interface ActionParameter {
  /** Also the placeholder name in the template. */
  key: string;
  label?: string;
  /** "select", "range", "checkbox", "number"; anything else is a text field. */
  type?: string;
  placeholder?: string;
  hint?: string;
  options?: ActionOption[];
  min?: number;
  max?: number;
  step?: number;
  default?: unknown;
}

export interface InputBinding {
  /** Anything but "primary_only" repeats the flag/placeholder pair once per file. */
  strategy?: string;
  flag?: string;
  placeholder?: string;
}

export interface DimensionPairTransform {
  type: "dimension_pair";
  width?: string;
  height?: string;
  separator?: string;
  /** "auto", "omit" (when absent), "keep" or other. */
  zeroBehavior?: string;
  modeKey?: string;
  modeMap?: Record<string, string>;
}

export interface Geometry4Transform {
  type: "geometry_4";
  width?: string;
  height?: string;
  x?: string;
  y?: string;
}

export interface PairTransform {
  type: "pair";
  a?: string;
  b?: string;
  /** "x" when absent. */
  separator?: string;
}

export interface ConditionalTransform {
  type: "conditional";
  key?: string;
  value?: unknown;
  then?: string;
  else?: string;
}

export type ActionTransform = DimensionPairTransform | Geometry4Transform | PairTransform | ConditionalTransform;

export interface ModifierCondition {
  key: string;
  value: unknown;
}

export interface AppendIfModifier {
  type: "append_if";
  key: string;
  value: unknown;
  args?: string[];
}

export interface AppendIfAllModifier {
  type: "append_if_all";
  conditions?: ModifierCondition[];
  args?: string[];
}

export interface InsertBeforeLastIfModifier {
  type: "insert_before_last_if";
  key: string;
  value: unknown;
  args?: string[];
}

export type ActionModifier = AppendIfModifier | AppendIfAllModifier | InsertBeforeLastIfModifier;

export interface ActionOutputs {
  extension?: string;
  /** A folder relative to the input's folder, e.g. "./out/". */
  dest?: string;
}

/** One element of a manifest's `actions` list (keys as the catalog writes them). */
export interface ModelAction {
  id: string;
  title?: string;
  description?: string;
  parameters?: ActionParameter[];
  /** Absent: the action builds no arguments. */
  args_template?: string[];
  input_binding?: InputBinding;
  transforms?: Record<string, ActionTransform>;
  modifiers?: ActionModifier[];
  outputs?: ActionOutputs;
}

export const NO_ACTIONS_ERROR = "Catalog manifest has no actions array. Is the models site running (e.g. port 3047)?";

function manifestActions(manifest: unknown): ModelAction[] {
  if (typeof manifest !== "object" || manifest === null) return [];
  const actions = (manifest as Record<string, unknown>).actions;
  if (!Array.isArray(actions)) return [];
  return actions.filter((a): a is ModelAction => typeof a === "object" && a !== null);
}

export class ModelActionsStore {
  actionsCache = new Map<string, ModelAction[]>();
  loadingSet = new Set<string>();
  loadErrorByModel = new Map<string, string>();

  constructor() {
    makeAutoObservable(this, {}, { autoBind: true });
  }

  /** Fetches the model's actions unless they are loading or already cached (an empty list is fetched again). */
  async loadActions(modelId: string): Promise<void> {
    if (this.loadingSet.has(modelId) || this.hasActions(modelId)) return;
    this.loadingSet.add(modelId);
    this.loadErrorByModel.delete(modelId);
    try {
      const manifest = await commands.catalogFetchModelManifest({ modelId });
      const actions = manifestActions(manifest);
      runInAction(() => {
        this.actionsCache.set(modelId, actions);
        if (actions.length === 0) this.loadErrorByModel.set(modelId, NO_ACTIONS_ERROR);
      });
    } catch (e) {
      runInAction(() => {
        this.actionsCache.set(modelId, []);
        this.loadErrorByModel.set(modelId, errorText(e));
      });
    } finally {
      runInAction(() => this.loadingSet.delete(modelId));
    }
  }

  hasActions(modelId: string): boolean {
    return (this.actionsCache.get(modelId)?.length ?? 0) > 0;
  }

  getActions(modelId: string): ModelAction[] {
    return this.actionsCache.get(modelId) ?? [];
  }

  getLoadError(modelId: string): string | undefined {
    return this.loadErrorByModel.get(modelId);
  }

  isLoading(modelId: string): boolean {
    return this.loadingSet.has(modelId);
  }
}

export const modelActionsStore = new ModelActionsStore();
