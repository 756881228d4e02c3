export { api, type Api } from './facade';
export { kiClient, dispatchKiEvent, type KiClient, type KiStreamHandlers, type KiRequest, type KiAgentRequest } from './ki';
export { invokeCommand, assetUrl, type Unlisten } from './transport';
export * from './events';
export * from './shell';
export type * from './types';
export type { Json } from '../json';

// A full-text snippet marks the start of every hit with U+0002 and its end with U+0003.
export const SNIPPET_HIT_START = '\u0002';
export const SNIPPET_HIT_END = '\u0003';
