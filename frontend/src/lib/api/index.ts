export { api, type Api } from './facade';
export { kiClient, dispatchKiEvent, type KiClient, type KiStreamHandlers, type KiRequest, type KiAgentRequest } from './ki';
export { invokeCommand, assetUrl, type Unlisten } from './transport';
export * from './events';
export * from './shell';
export type * from './types';
export type { Json } from '../json';
export { SNIPPET_HIT_START, SNIPPET_HIT_END, snippetPieces, type SnippetPiece } from './snippet';
