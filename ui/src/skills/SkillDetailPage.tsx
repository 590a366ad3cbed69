// Placeholder until the screen is built.
export function SkillDetailPage() {
  return null;
}

export default SkillDetailPage;
