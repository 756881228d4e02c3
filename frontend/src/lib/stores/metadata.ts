// Mirrors of the vault's metadata files: tag emojis, icons and order, the
// manual order of task lists, and area colours. A failed command is logged and
// the mirror keeps what it had.

import { derived, get, writable } from 'svelte/store';
import { api, type AreaMetadata, type ContextMetadata, type Int64, type TaskOrder } from '../api';
import { accentCss, areaAccent } from '../projects/areaColor';

const emptyContextMetadata = (): ContextMetadata => ({ version: 1, tags: {} });
const emptyTaskOrder = (): TaskOrder => ({ version: 1, lists: {} });
const emptyAreaMetadata = (): AreaMetadata => ({ version: 1, areas: {} });

function mirror<T>(empty: () => T, name: string) {
  const state = writable<T>(empty());
  // Runs the command and takes its reply as the whole new state.
  const replaceWith = async (what: string, run: () => Promise<T>) => {
    try {
      state.set(await run());
    } catch (e) {
      console.warn(`${name}: ${what} failed`, e);
    }
  };
  return { state, replaceWith, reset: () => state.set(empty()) };
}

function createContextMetadataStore() {
  const { state, replaceWith, reset } = mirror(emptyContextMetadata, 'contextMetadataStore');
  const entry = (tag: string) => get(state).tags[tag.toLowerCase()];
  return {
    subscribe: state.subscribe,
    refresh: () => replaceWith('refresh', api.getContextMetadata),
    setEmoji: (tag: string, emoji: string | null) => replaceWith('setEmoji', () => api.setContextEmoji(tag, emoji)),
    setIcon: (tag: string, icon: string | null) => replaceWith('setIcon', () => api.setContextIcon(tag, icon)),
    registerContext: (tag: string) => replaceWith('registerContext', () => api.registerContext(tag)),
    setOrdersFromList: (tags: string[]) =>
      replaceWith('setOrdersFromList', () => api.setContextOrders(tags.map((t, i) => [t, i] as [string, number]))),
    emojiFor: (tag: string): string | null => entry(tag)?.emoji ?? null,
    iconFor: (tag: string): string | null => entry(tag)?.icon ?? null,
    orderFor: (tag: string): number | null => entry(tag)?.order ?? null,
    knownTags: (): string[] => Object.keys(get(state).tags),
    reset,
  };
}

// The list key of a context list.
export const contextListKey = (tag: string) => `context:${tag.toLowerCase()}`;

function createTaskOrderStore() {
  const { state, replaceWith, reset } = mirror(emptyTaskOrder, 'taskOrderStore');
  return {
    subscribe: state.subscribe,
    refresh: () => replaceWith('refresh', api.getTaskOrder),
    orderFor: (key: string): Int64[] => get(state).lists[key] ?? [],
    // The local order changes first and stays when saving fails.
    async setOrder(key: string, ids: Int64[]) {
      state.update((s) => {
        const lists = { ...s.lists };
        if (ids.length === 0) delete lists[key];
        else lists[key] = [...ids];
        return { ...s, lists };
      });
      try {
        await api.setTaskOrder(key, ids);
      } catch (e) {
        console.warn('taskOrderStore: setOrder failed', e);
      }
    },
    reset,
  };
}

function createAreaMetadataStore() {
  const { state, replaceWith, reset } = mirror(emptyAreaMetadata, 'areaMetadataStore');
  return {
    subscribe: state.subscribe,
    refresh: () => replaceWith('refresh', api.getAreaMetadata),
    colorFor: (name: string): string | null => get(state).areas[name.toLowerCase()]?.color ?? null,
    // The empty colour removes the area's colour.
    setColor: (name: string, color: string) => replaceWith('setColor', () => api.setAreaColor(name, color)),
    reset,
  };
}

export const contextMetadataStore = createContextMetadataStore();
export const taskOrderStore = createTaskOrderStore();
export const areaMetadataStore = createAreaMetadataStore();

// The CSS colour of an area's dot and accent: its stored colour, else its default.
export const areaAccentStore = derived(areaMetadataStore, (m) => (area: string) => accentCss(areaAccent(area, m.areas[area.toLowerCase()]?.color)));
