// Placeholder until the screen is built.
export function CatalogLicenseNotice() {
  return null;
}

export default CatalogLicenseNotice;
