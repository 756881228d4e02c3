// The page's interface to the back end. Components call these functions and
// never the bridge directly.

import { installBridge } from './bridge';

export interface AppInfo {
  name: string;
  version: string;
  data_dir: string;
}

// Calls a command and passes its reply or its error value on unchanged.
export function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return installBridge().invoke<T>(cmd, args);
}

export function appInfo(): Promise<AppInfo> {
  return invokeCommand<AppInfo>('app_info');
}
