// Placeholder until the screen is built.
export function LogsPage() {
  return null;
}

export default LogsPage;
