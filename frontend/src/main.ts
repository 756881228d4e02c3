import { mount } from 'svelte';
import App from './App.svelte';
import { installBridge } from './lib/bridge';
import { vaultStore } from './lib/stores';
import { markOnce, startTrace } from './lib/startTrace';

markOnce('nb:page-start');
startTrace();

installBridge();
// Every step of the start waits for the vault: it is asked for before the
// first mount, which would hold the question back by its own length.
void vaultStore.restore();
// The first mount runs in a task of its own, not in the one that ran the
// script: the page can take the shell's messages and draw in between.
setTimeout(() => mount(App, { target: document.getElementById('app')! }));
