// The kinds of view whose screens are not in the window yet: their tabs show
// a placeholder, and nothing that belongs to the screen itself (the focus
// layout of a project, say) happens for them. A kind leaves this list when
// its screen lands in the view host.

import type { ViewDescriptor } from '../../lib/tabs/views';

const PLACEHOLDER_VIEWS: ReadonlySet<ViewDescriptor['type']> = new Set(['projects-active', 'ki-chat', 'para-explorer', 'project']);

export const isPlaceholderView = (type: ViewDescriptor['type']): boolean => PLACEHOLDER_VIEWS.has(type);
