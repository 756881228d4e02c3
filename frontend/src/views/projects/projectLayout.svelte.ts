// The layout of a project view, kept per project: what the right pane shows,
// whether it is open or pinned open, and the widths of the notes tile and
// the pane. A loose pane closes again when the user is done with it.

import { NOTES_WIDTH, RIGHT_WIDTH, storedWidth } from '../../lib/projects/projectView';
import { settingsStore } from '../../lib/stores';

export type PaneSection = 'tasks' | 'files' | 'ki';

export const logFailure = (what: string) => (e: unknown) => console.error(`ProjectView: ${what} failed`, e);

export class ProjectLayout {
  section = $state<PaneSection>('tasks');
  pinned = $state(false);
  paneOpen = $state(false);
  listWidth = $state<number>(NOTES_WIDTH.default);
  rightWidth = $state<number>(RIGHT_WIDTH.default);

  constructor(private readonly folder: () => string) {}

  // Entering a project (again): its stored layout, or the defaults.
  enter(folder: string): void {
    this.section = settingsStore.projectRightPane(folder) === 'files' ? 'files' : 'tasks';
    this.pinned = settingsStore.projectPinned(folder);
    this.paneOpen = this.pinned;
    this.listWidth = settingsStore.projectColListWidth(folder) ?? NOTES_WIDTH.default;
    this.rightWidth = settingsStore.projectColRightWidth(folder) ?? RIGHT_WIDTH.default;
  }

  store(): Promise<unknown> {
    return settingsStore
      .setProjectBentoLayout(this.folder(), this.pinned, storedWidth(this.listWidth, NOTES_WIDTH), storedWidth(this.rightWidth, RIGHT_WIDTH))
      .catch(logFailure('setProjectBentoLayout'));
  }

  show(next: PaneSection): void {
    this.section = next;
    if (next !== 'ki') settingsStore.setProjectRightPane(this.folder(), next).catch(logFailure('setProjectRightPane'));
    this.paneOpen = true;
  }

  // The pane's shortcut: shows the section, or closes a loose pane showing it.
  toggle(next: 'tasks' | 'files'): void {
    if (!this.pinned && this.paneOpen && this.section === next) this.paneOpen = false;
    else this.show(next);
  }

  togglePin(): void {
    this.pinned = !this.pinned;
    if (this.pinned) this.paneOpen = true;
    void this.store();
  }

  close(): void {
    this.paneOpen = false;
    if (this.pinned) {
      this.pinned = false;
      void this.store();
    }
  }
}
