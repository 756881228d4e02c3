// The sections of the settings dialog in the order the navigation lists them.
// A section is a component with the dialog's shared state as its props.

import type { Component } from 'svelte';
import { derived, readable, type Readable } from 'svelte/store';
import type { ProjectTemplateInfo } from '../../lib/api';
import AttachmentsSection from './AttachmentsSection.svelte';
import ChangelogSection from './ChangelogSection.svelte';
import GeneralSection from './GeneralSection.svelte';
import KiSection from './KiSection.svelte';
import RemindersSection from './RemindersSection.svelte';
import { remindersState } from './remindersState';
import SidebarSection from './SidebarSection.svelte';
import TasksSection from './TasksSection.svelte';
import TemplatesSection from './TemplatesSection.svelte';

export interface SectionProps {
  templates: ProjectTemplateInfo[];
  reload: () => Promise<void>;
  onEdit: (path: string) => void;
}

export interface SettingsSection {
  id: string;
  labelKey: string;
  component: Component<SectionProps>;
  // Loads the section's own state each time the dialog opens.
  open?: () => void;
  // Listed only while this holds; always listed without it.
  listed?: Readable<boolean>;
}

// A section that needs none of the shared state ignores the props it is given.
const withoutProps = (section: Component<Record<string, never>>) => section as unknown as Component<SectionProps>;

export const SETTINGS_SECTIONS: SettingsSection[] = [
  { id: 'general', labelKey: 'settings.section.general', component: withoutProps(GeneralSection) },
  { id: 'tasks', labelKey: 'settings.section.tasks', component: withoutProps(TasksSection) },
  { id: 'sidebar', labelKey: 'settings.section.sidebar', component: withoutProps(SidebarSection) },
  { id: 'attachments', labelKey: 'settings.section.attachments', component: withoutProps(AttachmentsSection) },
  { id: 'ki', labelKey: 'settings.section.ki', component: withoutProps(KiSection) },
  {
    id: 'reminders',
    labelKey: 'settings.section.reminders',
    component: withoutProps(RemindersSection),
    open: () => void remindersState.open(),
    listed: remindersState.listed,
  },
  { id: 'templates', labelKey: 'templates.sectionLabel', component: TemplatesSection },
  { id: 'changelog', labelKey: 'settings.section.changelog', component: withoutProps(ChangelogSection) },
];

// The sections the navigation lists now, in their order.
export const listedSections: Readable<SettingsSection[]> = derived(
  SETTINGS_SECTIONS.map((s) => s.listed ?? readable(true)),
  (shown) => SETTINGS_SECTIONS.filter((_, i) => shown[i]),
);

export function openSections(): void {
  for (const s of SETTINGS_SECTIONS) s.open?.();
}
