import { mount } from 'svelte';
import App from './App.svelte';
import { installBridge } from './lib/bridge';
import { markOnce, startTrace } from './lib/startTrace';

markOnce('nb:page-start');
startTrace();

installBridge();
// The first mount runs in a task of its own, not in the one that ran the
// script: the page can take the shell's messages and draw in between.
setTimeout(() => mount(App, { target: document.getElementById('app')! }));
