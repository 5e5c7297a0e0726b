// Where a browser can fetch an export written into XUAT_FILE: the program
// serves that folder's plain files as downloads under /exports/.

/** The download address of an export written at `path`, or null when the
 *  file is not directly inside the XUAT_FILE folder. */
export function exportDownloadHref(path: string): string | null {
  const parts = path.split(/[\\/]/);
  if (parts.length < 2) return null;
  const name = parts[parts.length - 1];
  const folder = parts[parts.length - 2];
  if (folder !== 'XUAT_FILE' || name === '' || name.startsWith('.')) return null;
  return `/exports/${encodeURIComponent(name)}`;
}
