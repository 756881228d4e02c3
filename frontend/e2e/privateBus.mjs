// A private D-Bus session bus for a test, with its own home and XDG folders in
// a temporary folder, so nothing of the user's session is reached. With
// `activate` the bus starts the desktop's services on demand from the system's
// service files, in that private environment; without it the bus activates
// nothing and the test starts what it needs itself (with `env`).

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const config = (activate) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  ${activate ? '<standard_session_servicedirs/>' : ''}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function busCall(address, method, ...args) {
  return spawnSync(
    'dbus-send',
    ['--bus=' + address, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', `org.freedesktop.DBus.${method}`, ...args],
    { encoding: 'utf8' },
  );
}

// Resolves to {address, env, hasOwner, ownerPid, stop}. `env` is the private
// environment with the bus's address; `stop` ends the bus and removes the folder.
export async function startPrivateBus({ prefix, activate = false }) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  writeFileSync(join(dir, 'bus.conf'), config(activate));
  mkdirSync(join(dir, 'run'), { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: dir,
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_RUNTIME_DIR: join(dir, 'run'),
    GSETTINGS_BACKEND: 'memory',
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  for (const d of ['data', 'config', 'cache']) mkdirSync(env[`XDG_${d.toUpperCase()}_HOME`], { recursive: true });
  // Activated services inherit the bus's environment.
  const bus = spawn('dbus-daemon', ['--config-file=' + join(dir, 'bus.conf'), '--nofork', '--print-address=1'], {
    env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    bus.on('exit', () => reject(new Error('dbus-daemon ended before printing its address')));
  });
  env.DBUS_SESSION_BUS_ADDRESS = address;

  const hasOwner = (name) => {
    const r = busCall(address, 'NameHasOwner', `string:${name}`);
    return r.status === 0 && /boolean true/.test(r.stdout);
  };
  const ownerPid = (name) => {
    const r = busCall(address, 'GetConnectionUnixProcessID', `string:${name}`);
    const m = r.status === 0 ? /uint32 (\d+)/.exec(r.stdout) : null;
    return m ? Number(m[1]) : null;
  };
  const stop = async (names = []) => {
    // The services the bus started for the test are ended by their own pid.
    for (const name of names) {
      const pid = ownerPid(name);
      if (pid && pid > 1) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {
          // It ended by itself meanwhile.
        }
      }
    }
    if (bus.exitCode === null) bus.kill('SIGTERM');
    await sleep(200);
    rmSync(dir, { recursive: true, force: true });
  };
  return { address, env, hasOwner, ownerPid, start: (name) => busCall(address, 'StartServiceByName', `string:${name}`, 'uint32:0'), stop };
}
