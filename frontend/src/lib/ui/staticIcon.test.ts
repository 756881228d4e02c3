// @vitest-environment jsdom
import { render } from '@testing-library/svelte';
import { Mail, Phone } from '@lucide/svelte';
import { describe, expect, it } from 'vitest';
import ContextIcon from '../../views/tasks/ContextIcon.svelte';
import StaticIcon from './StaticIcon.svelte';

const svgs = (root: HTMLElement) => [...root.querySelectorAll('svg')];

describe('an icon copied from its one drawing', () => {
  it('shows what the icon component draws, in its own copy for every use', () => {
    const own = render(Phone, { size: 12, strokeWidth: 3, 'aria-hidden': 'true' });
    const copies = [render(StaticIcon, { icon: Phone, size: 12, strokeWidth: 3 }), render(StaticIcon, { icon: Phone, size: 12, strokeWidth: 3 })];
    const shown = copies.map((c) => svgs(c.container)[0]);
    for (const svg of shown) expect(svg.outerHTML).toBe(svgs(own.container)[0].outerHTML);
    expect(shown[0]).not.toBe(shown[1]);
    // Another size is drawn anew, not taken from the first.
    const larger = render(StaticIcon, { icon: Phone, size: 20 });
    expect(svgs(larger.container)[0].getAttribute('width')).toBe('20');
    expect(svgs(copies[0].container)[0].getAttribute('width')).toBe('12');
  });

  it('follows a change of the icon in place', async () => {
    const view = render(ContextIcon, { name: 'phone', size: 14 });
    expect(svgs(view.container).map((s) => s.getAttribute('class'))).toEqual([expect.stringContaining('lucide-phone')]);
    await view.rerender({ name: 'mail', size: 14 });
    const mail = render(Mail, { size: 14, 'aria-hidden': 'true' });
    expect(svgs(view.container).map((s) => s.outerHTML)).toEqual([svgs(mail.container)[0].outerHTML]);
  });
});
