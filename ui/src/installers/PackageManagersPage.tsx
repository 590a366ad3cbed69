// Placeholder until the screen is built.
export function PackageManagersPage() {
  return null;
}

export default PackageManagersPage;
