// What the editor host supplies to the live preview: callbacks into the page
// and the localised labels of the widgets.

export interface PreviewOptions {
  onWikilinkClick?: (target: string) => void;
  resolveWikilink?: (target: string) => boolean;
  iconForTag?: (tag: string) => string | null;
  resolveImageSrc?: (url: string) => string | null;
  onImageOpen?: (url: string) => void;
  imageLabels?: { open: string; remove: string; chipAlt: string };
  codeLabels?: { copy: string; copied: string };
  codeLangLabels?: { label: string; plain: string };
  checkboxLabels?: { completed: string; open: string };
  todayLabel?: string;
  frontMatterLabels?: { readOnly: string; properties: string };
  /** Table header texts for new tables: n is 1-based. */
  columnHeader?: (n: number) => string;
  fullHide: boolean;
}
