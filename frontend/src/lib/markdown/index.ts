export { escapeHtml, renderMarkdown, safeLinkUrl, type RenderOptions } from './render';
export { externalLinks } from './links';
