// The pending update offer the update dialog shows, and the answer it waits for.

import { writable } from 'svelte/store';

export interface UpdateOffer {
  version: string;
  current: string;
  notes: string;
}

function createUpdateOffer() {
  const offer = writable<UpdateOffer | null>(null);
  let answer: ((install: boolean) => void) | null = null;

  function resolve(install: boolean) {
    const done = answer;
    answer = null;
    offer.set(null);
    done?.(install);
  }

  return {
    subscribe: offer.subscribe,
    // Shows the offer; true when the user chose Install. A running offer is
    // answered "later" first.
    show(next: UpdateOffer): Promise<boolean> {
      resolve(false);
      offer.set(next);
      return new Promise<boolean>((r) => (answer = r));
    },
    resolve,
  };
}

export const updateOffer = createUpdateOffer();
