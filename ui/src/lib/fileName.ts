// The parts of a file's name that chips and icons show.

/** The file name of a path: after its last "/" or "\" (the whole path when that is empty). */
export function chipName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return name === "" ? path : name;
}

/** The extension after the name's last ".", unless that dot is first or last. */
export function chipExtension(name: string): string | undefined {
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1) : undefined;
}
