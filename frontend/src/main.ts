import { mount } from 'svelte';
import App from './App.svelte';
import { installBridge } from './lib/bridge';
import { markOnce, startTrace } from './lib/startTrace';

markOnce('nb:page-start');
startTrace();

installBridge();
mount(App, { target: document.getElementById('app')! });
