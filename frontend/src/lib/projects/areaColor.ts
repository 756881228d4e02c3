// Area colours: a stored value is a palette name or a custom "#rrggbb"; an
// area without one takes a default by its name.

export const PALETTE = [
  'blue',
  'steel',
  'slate',
  'teal',
  'neutral',
  'sage',
  'moss',
  'olive',
  'sand',
  'ochre',
  'clay',
  'warn',
  'wine',
  'rose',
  'plum',
  'mauve',
  'lavender',
  'dusk',
  'stone',
  'fog',
] as const;

export type PaletteName = (typeof PALETTE)[number];

export type AreaColor = { kind: 'palette'; name: PaletteName } | { kind: 'custom'; hex: string };

const DEFAULT_BY_AREA: Record<string, PaletteName> = {
  berufliches: 'blue',
  gesundheit: 'sage',
  familie: 'sand',
  'someday-maybe': 'dusk',
};

const isPalette = (v: string): v is PaletteName => (PALETTE as readonly string[]).includes(v);

// "#A3B5C7" and "a3b5c7" become "#a3b5c7"; anything but six hex digits is no colour.
export function parseHex(text: string): string | null {
  const t = text.trim();
  const hex = t.startsWith('#') ? t : `#${t}`;
  return /^#[0-9a-fA-F]{6}$/.test(hex) ? hex.toLowerCase() : null;
}

export function readStoredColor(stored: string | null | undefined): AreaColor | null {
  if (!stored) return null;
  if (isPalette(stored)) return { kind: 'palette', name: stored };
  const hex = parseHex(stored);
  return hex ? { kind: 'custom', hex } : null;
}

export function areaAccent(area: string, stored: string | null | undefined): AreaColor {
  return readStoredColor(stored) ?? { kind: 'palette', name: DEFAULT_BY_AREA[area.toLowerCase()] ?? 'neutral' };
}

// The design tokens hold blue, sage, sand, rose and warn as accents, the other
// palette colours as area colours, and no neutral: it is the tertiary text colour.
export function paletteVar(name: PaletteName): string {
  if (name === 'neutral') return 'var(--text-tertiary)';
  const accent = ['blue', 'sage', 'sand', 'rose', 'warn'].includes(name);
  return `var(--${accent ? 'accent' : 'area'}-${name})`;
}

export const accentCss = (c: AreaColor) => (c.kind === 'custom' ? c.hex : paletteVar(c.name));

export type Lightness = 'too-light' | 'too-dark' | 'ok';

export function lightness(hex: string): Lightness {
  const channel = (i: number) => {
    const c = parseInt(hex.slice(1 + 2 * i, 3 + 2 * i), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const l = 0.2126 * channel(0) + 0.7152 * channel(1) + 0.0722 * channel(2);
  return l > 0.85 ? 'too-light' : l < 0.15 ? 'too-dark' : 'ok';
}
