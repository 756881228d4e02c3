// What a tab's button says for its view.

import { lastComponent, type ViewDescriptor } from './views';
import { markdownStem } from '../vaultPath';

type Translate = (key: string, values?: Record<string, string>) => string;

const blanks = (s: string) => s.replace(/_/g, ' ');

export function tabLabel(view: ViewDescriptor, t: Translate, hasEmoji: (tag: string) => boolean = () => false): string {
  switch (view.type) {
    case 'inbox':
      return t('sidebar.inbox');
    case 'today':
      return t('sidebar.today');
    case 'single-actions':
      return t('sidebar.projects.singleActions');
    case 'context':
      return hasEmoji(view.tag) ? view.tag : t('tabBar.contextLabel', { tag: view.tag });
    case 'projects-active':
      return t('tabBar.projectsActiveSpaltenLabel');
    case 'projects-someday':
      return t('tabBar.projectsSomedayLabel');
    case 'ki-chat':
      return t('sidebar.kiChat');
    case 'para-explorer': {
      const path = (view.path ?? '').replace(/^\/+|\/+$/g, '');
      if (view.root === 'areas') return t('tabBar.areaLabel', { name: path.split('/')[0] ?? '' });
      if (path !== '') return blanks(lastComponent(path));
      return t(view.root === 'resources' ? 'tabBar.resourcesLabel' : 'tabBar.archiveLabel');
    }
    case 'editor':
      return lastComponent(view.filePath) || t('tabBar.fallbackLabel');
    case 'project':
      return blanks(lastComponent(view.folderPath));
    case 'note':
      return blanks(markdownStem(lastComponent(view.filePath)));
    case 'orphan':
      return tabLabel(view.oldView, t, hasEmoji);
  }
}
