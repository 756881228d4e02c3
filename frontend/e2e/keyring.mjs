// A keyring of the test's own for the program: a private D-Bus session bus
// that activates nothing, and the Secret Service of gnome-keyring on it,
// unlocked, with its folders in a temporary folder, so the user's keyring is
// never reached. `stop` ends both processes.

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const BUS_CONFIG = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function secretServiceUp(address) {
  const r = spawnSync(
    'dbus-send',
    ['--bus=' + address, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
    { encoding: 'utf8' },
  );
  return r.status === 0 && /boolean true/.test(r.stdout);
}

// Resolves to {address, stop} once the Secret Service owns its name.
export async function startPrivateKeyring() {
  const dir = mkdtempSync(join(tmpdir(), 'nimbra-e2e-keyring-'));
  writeFileSync(join(dir, 'bus.conf'), BUS_CONFIG);
  mkdirSync(join(dir, 'run'), { mode: 0o700 });
  const bus = spawn('dbus-daemon', ['--config-file=' + join(dir, 'bus.conf'), '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    bus.on('exit', () => reject(new Error('dbus-daemon ended before printing its address')));
  });
  const env = {
    ...process.env,
    HOME: dir,
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_RUNTIME_DIR: join(dir, 'run'),
    DBUS_SESSION_BUS_ADDRESS: address,
  };
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  keyring.stdin.end('test-password');
  const stop = async () => {
    for (const p of [keyring, bus]) if (p.exitCode === null) p.kill('SIGTERM');
    await sleep(200);
    rmSync(dir, { recursive: true, force: true });
  };
  // Generously: the machine may be busy.
  for (let i = 0; i < 600; i++) {
    if (secretServiceUp(address)) return { address, stop };
    await sleep(100);
  }
  await stop();
  throw new Error('the private Secret Service never came up');
}
