// What jsdom lacks for components with transitions: a Web Animations stand-in
// whose animations finish after their duration on the (possibly fake) clock.
// Component tests import this module before rendering.

interface ShimAnimation {
  onfinish: (() => void) | null;
  effect: unknown;
  cancel(): void;
  finished: Promise<void>;
}

if (typeof Element !== 'undefined' && !('animate' in Element.prototype)) {
  Object.assign(Element.prototype, {
    animate(this: Element, _keyframes: unknown, options?: number | { duration?: number; delay?: number }): ShimAnimation {
      const ms = typeof options === 'number' ? options : (options?.duration ?? 0) + (options?.delay ?? 0);
      let resolve = () => {};
      const animation: ShimAnimation = {
        onfinish: null,
        effect: null,
        finished: new Promise<void>((r) => (resolve = r)),
        cancel() {
          clearTimeout(timer);
        },
      };
      const timer = setTimeout(() => {
        animation.onfinish?.();
        resolve();
      }, ms);
      return animation;
    },
    getAnimations: () => [],
  });
}
