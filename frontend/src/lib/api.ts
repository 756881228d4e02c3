// The page's interface to the back end. Components call these and never the
// bridge directly.
export * from './api/index';
