// The desktop's task store for the program: a private D-Bus session bus that
// starts the store's source registry and calendar factory by activation, with
// their folders in a temporary folder, so the user's task lists are never
// reached. `stop` ends the bus and the store's services.

import { sleep, startPrivateBus } from './privateBus.mjs';

const REGISTRY = 'org.gnome.evolution.dataserver.Sources5';
// What the bus may have started for the store and for the program.
const SERVICES = [
  REGISTRY,
  'org.gnome.evolution.dataserver.Calendar8',
  'org.gnome.evolution.dataserver.UserPrompter0',
  'org.freedesktop.secrets',
  'org.a11y.Bus',
];

// Resolves to {address, stop} once the source registry owns its name.
export async function startPrivateTaskStore() {
  const bus = await startPrivateBus({ prefix: 'nimbra-e2e-tasks-', activate: true });
  const stop = () => bus.stop(SERVICES);
  bus.start(REGISTRY);
  // Generously: the machine may be busy.
  for (let i = 0; i < 1200; i++) {
    if (bus.hasOwner(REGISTRY)) return { address: bus.address, stop };
    await sleep(100);
  }
  await stop();
  throw new Error('the private task store never came up');
}
