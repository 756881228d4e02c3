// Runs before the first paint so that a dark page never flashes light. The
// theme store applies the same rule once the page has started.
// The first script of the page: under the automation driver it marks the
// moment the page's markup is read, for the start's timings (src/lib/startTrace.ts).
if (navigator.webdriver) performance.mark('nb:html');
(function () {
  try {
    var preference = localStorage.getItem('theme.preference') || 'system';
    var dark = preference === 'dark' || (preference === 'system' && window.matchMedia('(prefers-color-scheme: dark)').matches);
    if (dark) document.documentElement.setAttribute('data-theme', 'dark');
  } catch {
    // Without storage or media queries the page starts light.
  }
})();
