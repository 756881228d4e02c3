export { escapeHtml, renderInline, renderMarkdown, safeLinkUrl, type RenderOptions } from './render';
export { externalLinks } from './links';
