// Versions of three dot-separated numbers, compared part by part.

// Negative, zero or positive as `a` is older than, equal to or newer than `b`;
// a missing or non-numeric part counts as 0.
export function compareVersions(a: string, b: string): number {
  const pa = a.trim().split('.');
  const pb = b.trim().split('.');
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = Number.parseInt(pa[i] ?? '', 10);
    const y = Number.parseInt(pb[i] ?? '', 10);
    const d = (Number.isNaN(x) ? 0 : x) - (Number.isNaN(y) ? 0 : y);
    if (d !== 0) return d;
  }
  return 0;
}
