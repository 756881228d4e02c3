// A keyring of the test's own for the program: a private D-Bus session bus
// that activates nothing, and the Secret Service of gnome-keyring on it,
// unlocked, with its folders in a temporary folder, so the user's keyring is
// never reached. `stop` ends both processes.

import { spawn } from 'node:child_process';
import { sleep, startPrivateBus } from './privateBus.mjs';

// Resolves to {address, stop} once the Secret Service owns its name.
export async function startPrivateKeyring() {
  const bus = await startPrivateBus({ prefix: 'nimbra-e2e-keyring-' });
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: bus.env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('test-password');
  const stop = async () => {
    if (keyring.exitCode === null) keyring.kill('SIGTERM');
    await bus.stop();
  };
  // Generously: the machine may be busy.
  for (let i = 0; i < 600; i++) {
    if (bus.hasOwner('org.freedesktop.secrets')) return { address: bus.address, stop };
    await sleep(100);
  }
  await stop();
  throw new Error('the private Secret Service never came up');
}
