// What other screens use of the models: their stores, the install and run panels and the
// runtime dependency setup.
export { ActionRunPanel } from "./ActionRunPanel";
export { InstallInfoBox } from "./InstallInfoBox";
export { InstallProgressPanel } from "./InstallProgressPanel";
export { installProgressStore } from "./InstallProgressStore";
export { modelActionsStore } from "./ModelActionsStore";
export { modelRunsStore, type ModelRun } from "./ModelRunsStore";
export { modelsStore } from "./ModelsStore";
export { RunOutcomeView } from "./RunOutcomeView";
export { RuntimeDepSetupDialog } from "./RuntimeDepSetupDialog";
export { runtimeDepFromError } from "./runtimeDeps";
