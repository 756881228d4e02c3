// The folder name made from what the user typed for an area or a project:
// blanks become "_", a "_" typed becomes "-", characters no file system takes
// become "-", and trailing dots, dashes and underscores go.
export function folderNameFrom(typed: string): string {
  const collapsed = typed.trim().replace(/\s+/g, ' ');
  if (collapsed === '') return '';
  return (
    collapsed
      .replace(/_/g, '-')
      .replace(/ /g, '_')
      // eslint-disable-next-line no-control-regex
      .replace(/[<>:/\\|?*"\u0000-\u001f]/g, '-')
      .replace(/[.\-_]+$/, '')
  );
}
