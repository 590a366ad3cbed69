// Placeholder until the update offer is built.
export function UpdateBanner() {
  return null;
}

export default UpdateBanner;
