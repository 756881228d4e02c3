// The icons a context (tag) list can carry.

export const contextIcons = [
  'phone',
  'mail',
  'house',
  'monitor',
  'laptop',
  'smartphone',
  'globe',
  'footprints',
  'briefcase',
  'building',
  'users',
  'user',
  'calendar',
  'clock',
  'shopping-cart',
  'shopping-bag',
  'car',
  'plane',
  'map-pin',
  'book-open',
  'pencil',
  'file-text',
  'folder',
  'list-todo',
  'target',
  'flag',
  'star',
  'heart',
  'zap',
  'lightbulb',
  'coffee',
  'dumbbell',
  'music',
  'camera',
  'bell',
  'wrench',
  'leaf',
  'sun',
  'moon',
  'hash',
] as const;
export type ContextIcon = (typeof contextIcons)[number];

export const defaultContextIcons: Record<string, ContextIcon> = {
  computer: 'monitor',
  zuhause: 'house',
  home: 'house',
  anywhere: 'globe',
  überall: 'globe',
  unterwegs: 'footprints',
  woanders: 'footprints',
  'unterwegs-woanders': 'footprints',
  büro: 'briefcase',
  buero: 'briefcase',
  office: 'briefcase',
  anrufe: 'phone',
  calls: 'phone',
};

export function isContextIcon(name: unknown): name is ContextIcon {
  return typeof name === 'string' && (contextIcons as readonly string[]).includes(name);
}

export function contextIconFor(tag: string, chosen: string | null | undefined): ContextIcon {
  if (isContextIcon(chosen)) return chosen;
  return defaultContextIcons[tag.toLowerCase()] ?? 'hash';
}
