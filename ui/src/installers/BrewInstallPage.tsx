// Placeholder until the screen is built.
export function BrewInstallPage() {
  return null;
}

export default BrewInstallPage;
