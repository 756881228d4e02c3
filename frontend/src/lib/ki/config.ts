// Whether the chosen provider can answer at all, for the status bar: a key in
// the keyring, an engine on this system, an installed local model. Any
// failure counts as not configured.

import { api, kiClient } from '../api';
import type { Activity } from './activity';

export async function isConfigured(provider: string): Promise<boolean> {
  try {
    switch (provider) {
      case 'anthropic':
      case 'openai':
        return (await kiClient.hasKey(provider)) === true;
      case 'apple-intelligence':
        return (await kiClient.appleAvailable()) === true;
      case 'claude-code':
        return (await kiClient.ccEngineAvailable()) === true;
      case 'local-ai':
        return (await api.localAiStatus()).installed === true;
      case 'ollama':
        return true;
      default:
        return false;
    }
  } catch {
    return false;
  }
}

// The dictionary key of the status bar's activity text.
export function activityTextKey(activity: Activity, configured: boolean): string {
  if (activity === 'idle' && !configured) return 'ki.status.unconfigured';
  return `ki.status.${activity}`;
}
