// Placeholder until the screen is built.
export function SkillsPage() {
  return null;
}

export default SkillsPage;
