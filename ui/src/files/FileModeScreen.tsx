// Placeholder until the screen is built.
export function FileModeScreen() {
  return null;
}

export default FileModeScreen;
