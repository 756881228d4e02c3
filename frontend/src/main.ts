import { mount } from 'svelte';
import App from './App.svelte';
import { installBridge } from './lib/bridge';

installBridge();
mount(App, { target: document.getElementById('app')! });
