// Installs running in this window; filled in by the install screens.
import { makeAutoObservable } from "mobx";

export interface InstallingEntry {
  modelId: string;
  modelName?: string;
}

export class InstallProgressStore {
  installing: InstallingEntry[] = [];

  constructor() {
    makeAutoObservable(this);
  }
}

export const installProgressStore = new InstallProgressStore();
